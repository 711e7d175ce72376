// The AES-256-CBC layers of encryption modes 1 to 4: the plaintext is padded
// PKCS#7 style to whole 16-byte blocks (always 1 to 16 bytes), each cipher
// block optionally followed by its CRC-8, CRC-16/XMODEM or CRC-32 (little-
// endian), and the IV chains across the whole stream. Stored templates depend
// on this framing byte for byte. Built only by AESInputStream / AESOutputStream.
#pragma once

#include <cstdint>
#include <vector>

#include "stream/InputStream.h"
#include "stream/OutputStream.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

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

// Reads from the source's current position; a last block whose padding count
// lies outside 1 to 16, a short block and a bad check give -22. seek and
// rewind are not supported (-22). close also closes the source.
class EncryptAES256CBCInputStream : public InputStream {
public:
    EncryptAES256CBCInputStream(InputStream* source, const uint8_t key[32], const uint8_t iv[16],
                                int32_t checkKind);
    ~EncryptAES256CBCInputStream() override;
    EncryptAES256CBCInputStream(const EncryptAES256CBCInputStream&) = delete;
    EncryptAES256CBCInputStream& operator=(const EncryptAES256CBCInputStream&) = delete;

    int32_t seek(int32_t position) override;
    int32_t rewind() override;
    // -1 when the source does not hold whole stored blocks; otherwise counts
    // the last block whole, padding included.
    int32_t available() override;
    // Appends to the vector.
    int32_t readAll(std::vector<uint8_t>& out) override;
    int32_t read(uint8_t* dst, int32_t length, int32_t offset) override;
    int32_t open() override;
    void close() override;
    bool isValid() override;

private:
    int32_t readBlock();

    InputStream* source_;
    int32_t nextBlock_ = 0;
    int32_t storedLength_;
    int32_t lastBlock_ = -1;
    int32_t bytesUsed_ = 16;
    int32_t blockLength_ = 0;  // data bytes of the current plain block
    bool wholeBlocks_ = false;
    bool opened_ = false;
    int32_t checkKind_;
    EVP_CIPHER_CTX* cipher_ = nullptr;
    uint8_t key_[32] = {};  // kept to restart the chain when reopened
    uint8_t iv_[16] = {};
    uint8_t cipherBlock_[16] = {};
    uint8_t plainBlock_[16] = {};
};

// Pads and emits the last block once, on the first finish or close. Bytes
// written after that are refused (-22) rather than dropped. seek is not
// supported (-22); open, flush and size go to the sink (size counts stored
// bytes, checks included). The sink is not owned but is closed by close and by
// the destructor, so it must outlive the layer.
class EncryptAES256CBCOutputStream : public OutputStream {
public:
    EncryptAES256CBCOutputStream(OutputStream* sink, const uint8_t key[32], const uint8_t iv[16],
                                 int32_t checkKind);
    ~EncryptAES256CBCOutputStream() override;
    EncryptAES256CBCOutputStream(const EncryptAES256CBCOutputStream&) = delete;
    EncryptAES256CBCOutputStream& operator=(const EncryptAES256CBCOutputStream&) = delete;

    int32_t seek(int32_t position) override;
    int32_t flush() override;
    int32_t size() override;
    int32_t write(const uint8_t* data, int32_t length) override;
    int32_t open() override;
    void close() override;
    void finish() override;

private:
    int32_t emitBlock();

    OutputStream* sink_;
    int32_t pending_ = 0;
    bool finished_ = false;
    int32_t checkKind_;
    EVP_CIPHER_CTX* cipher_ = nullptr;
    uint8_t plainBlock_[16] = {};
    uint8_t cipherBlock_[16] = {};
};

}  // namespace kvr
