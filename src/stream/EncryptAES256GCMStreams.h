// The AES-256-GCM layers of encryption mode 5: GCM used as a stream cipher
// over PKCS#7-padded 16-byte blocks, with no additional data and no tag. The
// layers use their own key and IV from the key material (16-byte IV, so the
// initial counter is the GHASH of the IV), whatever the selector was given.
// Built only by AESInputStream / AESOutputStream.
#pragma once

#include <cstdint>
#include <vector>

#include "stream/InputStream.h"
#include "stream/OutputStream.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace kvr {

// Reads from the source's current position; a short block or a last block
// whose padding count lies outside 1 to 16 gives -22. seek and rewind are not
// supported (-22). close closes the source and releases the mode context; a
// later open builds a fresh one.
class EncryptAES256GCMInputStream : public InputStream {
public:
    explicit EncryptAES256GCMInputStream(InputStream* source);
    ~EncryptAES256GCMInputStream() override;
    EncryptAES256GCMInputStream(const EncryptAES256GCMInputStream&) = delete;
    EncryptAES256GCMInputStream& operator=(const EncryptAES256GCMInputStream&) = delete;

    int32_t seek(int32_t position) override;
    int32_t rewind() override;
    // The source's available: stored bytes left.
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
    int32_t bytesUsed_ = 16;
    int32_t blockLength_ = 0;  // data bytes of the current plain block
    int32_t lastBlock_ = -1;
    bool opened_ = false;
    bool wholeBlocks_ = false;
    EVP_CIPHER_CTX* cipher_ = nullptr;
    uint8_t cipherBlock_[16] = {};
    uint8_t plainBlock_[16] = {};
    uint8_t key_[32] = {};
    uint8_t iv_[16] = {};
};

// Pads and emits the last block once, on the first finish or close; bytes
// written after that are refused (-22). A cipher failure gives -5. seek is not
// supported (-22); open, flush and size go to the sink. The sink is not owned
// but is closed by close and by the destructor, so it must outlive the layer.
class EncryptAES256GCMOutputStream : public OutputStream {
public:
    explicit EncryptAES256GCMOutputStream(OutputStream* sink);
    ~EncryptAES256GCMOutputStream() override;
    EncryptAES256GCMOutputStream(const EncryptAES256GCMOutputStream&) = delete;
    EncryptAES256GCMOutputStream& operator=(const EncryptAES256GCMOutputStream&) = delete;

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
    bool closed_ = false;
    EVP_CIPHER_CTX* cipher_ = nullptr;
    uint8_t plainBlock_[16] = {};
    uint8_t cipherBlock_[16] = {};
    uint8_t key_[32] = {};
    uint8_t iv_[16] = {};
};

}  // namespace kvr
