// Keys and IVs of the encrypting stream layers. The prefixes, the default key
// and IV and the GCM key and IV are build settings (the key file named by the
// KVR_KEY_FILE CMake variable); stores can only be read with the values they
// were written with. Never print or log what these functions hand out.
#pragma once

#include <cstdint>
#include <string>

namespace kvr {

class SecurityKey {
public:
    SecurityKey() = default;
    virtual ~SecurityKey() = default;

    // key[0..15] = iv = MD5(prefixA || text), key[16..31] = MD5(prefixB || text).
    void deriveKey(const std::string& text, uint8_t key[32], uint8_t iv[16]) const;
    // The encrypted-header probe's key and IV.
    void defaultKey(uint8_t key[32], uint8_t iv[16]) const;
    // The GCM layers' own key and IV.
    void gcmKey(uint8_t key[32], uint8_t iv[16]) const;
};

}  // namespace kvr
