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

void StoreKey::setBinding(const uint8_t* bytes, size_t size) {
    if (!bytes || size == 0) {
        binding_.clear();
        return;
    }
    binding_.assign(bytes, bytes + size);
}

bool StoreKey::deriveStoreKey(const uint8_t* salt, size_t saltLength, uint8_t out[kStoreKeySize], bool bound) const {
    OPENSSL_cleanse(out, kStoreKeySize);
    if (!set_ || !salt) return false;
    // An unbound store keeps the label alone, as stores have always been
    // derived; a bound one appends the binding's length (two bytes, big
    // endian) and bytes, so no binding's key is another's.
    std::vector<uint8_t> info(kStoreKeyLabel, kStoreKeyLabel + sizeof kStoreKeyLabel - 1);
    if (bound && !binding_.empty()) {
        info.push_back(static_cast<uint8_t>(binding_.size() >> 8));
        info.push_back(static_cast<uint8_t>(binding_.size() & 0xff));
        info.insert(info.end(), binding_.begin(), binding_.end());
    }
    const std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    if (!kdf) return false;
    const std::unique_ptr<EVP_KDF_CTX, KdfDeleter> context(EVP_KDF_CTX_new(kdf.get()));
    if (!context) return false;
    char digest[] = OSSL_DIGEST_NAME_SHA2_256;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(key_.data()), key_.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt), saltLength),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_KDF_derive(context.get(), out, kStoreKeySize, params) != 1) {
        OPENSSL_cleanse(out, kStoreKeySize);
        return false;
    }
    return true;
}

}  // namespace kvr
