#include "stream/StoreKey.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstring>
#include <memory>

namespace kvr {
namespace {

// Binds derived keys to their use: a key derived for another purpose from the
// same host key differs.
constexpr char kStoreKeyLabel[] = "kvr authenticated template store 2.0.0";

struct KdfDeleter {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

}  // namespace

StoreKey::~StoreKey() { clear(); }

void StoreKey::set(const uint8_t key[kStoreKeySize], bool acceptOldStores) {
    OPENSSL_cleanse(key_.data(), key_.size());
    std::memcpy(key_.data(), key, key_.size());
    set_ = true;
    acceptOldStores_ = acceptOldStores;
}

void StoreKey::clear() {
    OPENSSL_cleanse(key_.data(), key_.size());
    set_ = false;
    acceptOldStores_ = false;
}

bool StoreKey::deriveStoreKey(const uint8_t* salt, size_t saltLength, uint8_t out[kStoreKeySize]) const {
    OPENSSL_cleanse(out, kStoreKeySize);
    if (!set_ || !salt) return false;
    const std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    if (!kdf) return false;
    const std::unique_ptr<EVP_KDF_CTX, KdfDeleter> context(EVP_KDF_CTX_new(kdf.get()));
    if (!context) return false;
    char digest[] = OSSL_DIGEST_NAME_SHA2_256;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(key_.data()), key_.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt), saltLength),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kStoreKeyLabel),
                                          sizeof kStoreKeyLabel - 1),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_KDF_derive(context.get(), out, kStoreKeySize, params) != 1) {
        OPENSSL_cleanse(out, kStoreKeySize);
        return false;
    }
    return true;
}

}  // namespace kvr
