/*
 * Runs an MD5 digest in an OpenSSL context and keeps the finished 16 bytes, so the result can be
 * fetched repeatedly. A context that cannot be created or initialised is held as null, and updates
 * then do nothing.
 */
#include "stream/MD5Extractor.h"

#include <openssl/evp.h>

#include <cstring>

namespace kvr {

MD5Extractor::MD5Extractor() : context_(EVP_MD_CTX_new()) {
    if (context_ && EVP_DigestInit_ex(context_, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(context_);
        context_ = nullptr;
    }
}

MD5Extractor::~MD5Extractor() { EVP_MD_CTX_free(context_); }

void MD5Extractor::update(const uint8_t* data, int32_t count) {
    if (finished_ || !context_ || !data || count <= 0) return;
    EVP_DigestUpdate(context_, data, static_cast<size_t>(count));
}

void MD5Extractor::digest(uint8_t out[16]) {
    if (!finished_) {
        // Set before finalising, so update ignores later data and the context is finalised only
        // once.
        finished_ = true;
        unsigned int length = 0;
        // Without a context (allocation failed) the digest stays all zero.
        if (!context_ || EVP_DigestFinal_ex(context_, digest_, &length) != 1 || length != sizeof digest_)
            std::memset(digest_, 0, sizeof digest_);
    }
    std::memcpy(out, digest_, sizeof digest_);
}

}  // namespace kvr
