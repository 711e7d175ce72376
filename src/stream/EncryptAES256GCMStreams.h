// The AES-256-GCM layers of encryption mode 5: GCM used as a stream cipher
// over PKCS#7-padded 16-byte blocks, with no additional data and no tag. The
// layers use their own key and IV from the key material (16-byte IV, so the
// initial counter is the GHASH of the IV), whatever the selector was given.
// Built only by AESInputStream / AESOutputStream.
#pragma once

#include <cstdint>

#include "stream/BlockCipherStreams.h"

namespace kvr {

// available is the source's: stored bytes left. close releases the mode
// context; a later open builds a fresh one.
class EncryptAES256GCMInputStream : public BlockCipherInputStream {
public:
    explicit EncryptAES256GCMInputStream(InputStream* source);
    ~EncryptAES256GCMInputStream() override;

private:
    int32_t startCipher() override;
    void releaseCipher() override;
    int32_t availableWhenOpen() override;

    uint8_t key_[32] = {};
    uint8_t iv_[16] = {};
};

// The writing side; close releases the mode context, so a later close does
// nothing and later writes are refused. The sink is also closed by the
// destructor.
class EncryptAES256GCMOutputStream : public BlockCipherOutputStream {
public:
    explicit EncryptAES256GCMOutputStream(OutputStream* sink);
    ~EncryptAES256GCMOutputStream() override;

private:
    bool releaseCipherOnClose() override;

    uint8_t key_[32] = {};
    uint8_t iv_[16] = {};
};

}  // namespace kvr
