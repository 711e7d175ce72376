// One-shot AES-256-GCM with associated data and a 16-byte tag, for the
// authenticated template format: a whole data section is sealed at once, and
// opened only when its tag (over the header given as associated data and the
// cipher text) is sound, so no byte of it is parsed before it is known to be
// the one the key's holder wrote.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvr {

inline constexpr int32_t kGcmNonceSize = 12;
inline constexpr int32_t kGcmTagSize = 16;

struct GcmInput {
    const uint8_t* key;    // 32 bytes
    const uint8_t* nonce;  // kGcmNonceSize bytes, never reused under one key
    const uint8_t* aad;
    size_t aadLength;
};

// Encrypts `length` bytes of `plain` into `cipher` (same length) and writes
// the tag. False when the cipher cannot be set up.
bool sealAes256Gcm(const GcmInput& input, const uint8_t* plain, size_t length, uint8_t* cipher,
                   uint8_t tag[kGcmTagSize]);

// Decrypts into `plain` and checks the tag. False (with `plain` wiped) when
// the tag does not match or the cipher cannot be set up.
bool openAes256Gcm(const GcmInput& input, const uint8_t* cipher, size_t length, const uint8_t tag[kGcmTagSize],
                   uint8_t* plain);

}  // namespace kvr
