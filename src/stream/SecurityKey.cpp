/*
 * Fills key and IV buffers, either by hashing a text behind two fixed prefixes or by copying
 * configured values. A derived key is two MD5 digests side by side, so the same text and prefixes
 * give the same key and IV each time.
 */
#include "stream/SecurityKey.h"

#include <cstring>

#include "KeyMaterial.h"
#include "stream/MD5Extractor.h"

namespace kvr {
namespace {

void md5OfPrefixed(const uint8_t prefix[16], const std::string& text, uint8_t out[16]) {
    MD5Extractor md5;
    md5.update(prefix, 16);
    // Texts are short decimal numbers; a longer one is hashed piece by piece.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    size_t left = text.size();
    // The count of update is an int32_t, which a piece of 1 << 30 bytes still fits.
    constexpr size_t kChunk = 1 << 30;
    while (left > 0) {
        const size_t n = left < kChunk ? left : kChunk;
        md5.update(bytes, static_cast<int32_t>(n));
        bytes += n;
        left -= n;
    }
    md5.digest(out);
}

}  // namespace

void SecurityKey::deriveKey(const std::string& text, uint8_t key[32], uint8_t iv[16]) const {
    md5OfPrefixed(keymaterial::kKeyPrefixA, text, key);
    md5OfPrefixed(keymaterial::kKeyPrefixB, text, key + 16);
    // Has to follow the first digest, whose 16 bytes it copies.
    std::memcpy(iv, key, 16);
}

void SecurityKey::defaultKey(uint8_t key[32], uint8_t iv[16]) const {
    std::memcpy(key, keymaterial::kDefaultKey, 32);
    std::memcpy(iv, keymaterial::kDefaultIv, 16);
}

void SecurityKey::gcmKey(uint8_t key[32], uint8_t iv[16]) const {
    std::memcpy(key, keymaterial::kGcmKey, 32);
    std::memcpy(iv, keymaterial::kGcmIv, 16);
}

}  // namespace kvr
