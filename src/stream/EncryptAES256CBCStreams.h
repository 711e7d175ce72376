// The AES-256-CBC layers of encryption modes 1 to 4: the plaintext is padded
// PKCS#7 style to whole 16-byte blocks (always 1 to 16 bytes), each cipher
// block optionally followed by its CRC-8, CRC-16/XMODEM or CRC-32 (little-
// endian), and the IV chains across the whole stream. Stored templates depend
// on this framing byte for byte. Built only by AESInputStream / AESOutputStream.
#pragma once

#include <cstdint>

#include "stream/BlockCipherStreams.h"

namespace kvr {

// The check stored after every cipher block.
enum BlockCheck : int32_t {
    kCheckNone = 0,
    kCheckCrc8 = 1,
    kCheckCrc16 = 2,
    kCheckCrc32 = 3,
};

// Stored bytes per block for a check kind: 16, 17, 18 or 20.
int32_t storedBlockLength(int32_t checkKind);

// A bad check gives -22 like a short block. available is -1 when the source
// does not hold whole stored blocks; otherwise it counts the last block whole,
// padding included. Each open restarts the chain from the construction IV.
class EncryptAES256CBCInputStream : public BlockCipherInputStream {
public:
    EncryptAES256CBCInputStream(InputStream* source, const uint8_t key[32], const uint8_t iv[16],
                                int32_t checkKind);
    ~EncryptAES256CBCInputStream() override;

private:
    int32_t startCipher() override;
    int32_t checkBytes() const override;
    void blockCheck(const uint8_t block[kCipherBlockBytes], uint8_t out[4]) const override;

    int32_t checkKind_;
    uint8_t key_[32] = {};  // kept to restart the chain when reopened
    uint8_t iv_[16] = {};
};

// The writing side; the sink is also closed by the destructor.
class EncryptAES256CBCOutputStream : public BlockCipherOutputStream {
public:
    EncryptAES256CBCOutputStream(OutputStream* sink, const uint8_t key[32], const uint8_t iv[16],
                                 int32_t checkKind);
    ~EncryptAES256CBCOutputStream() override;

private:
    int32_t checkBytes() const override;
    void blockCheck(const uint8_t block[kCipherBlockBytes], uint8_t out[4]) const override;

    int32_t checkKind_;
};

}  // namespace kvr
