// The block framing shared by the CBC and GCM layers: PKCS#7-padded 16-byte
// plain blocks, each stored as its cipher block and an optional check. The
// subclasses own the cipher choice and set the context up; these bases do the
// buffering, padding and end-of-stream rules. Runs of whole blocks go through
// the cipher in one call each (up to kCipherBatchBlocks), which gives the very
// bytes of one call per block at a fraction of the cost. Internal to the
// encrypting layers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "stream/InputStream.h"
#include "stream/OutputStream.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace kvr {

inline constexpr int32_t kCipherBlockBytes = 16;
// Whole blocks passed to the cipher in one call.
inline constexpr int32_t kCipherBatchBlocks = 1024;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const;
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Reads from the source's current position; a short block, a bad check or a
// last block whose padding count lies outside 1 to 16 gives -22. seek and
// rewind are not supported (-22). close also closes the source.
class BlockCipherInputStream : public InputStream {
public:
    // Does not close: the hooks close uses are gone by then, so each derived
    // destructor calls close() itself.
    ~BlockCipherInputStream() override;
    BlockCipherInputStream(const BlockCipherInputStream&) = delete;
    BlockCipherInputStream& operator=(const BlockCipherInputStream&) = delete;

    int32_t seek(int32_t position) override;
    int32_t rewind() override;
    int32_t available() override;
    // Appends to the vector.
    int32_t readAll(std::vector<uint8_t>& out) override;
    int32_t read(uint8_t* dst, int32_t length, int32_t offset) override;
    int32_t open() override;
    void close() override;
    bool isValid() override;

protected:
    explicit BlockCipherInputStream(InputStream* source);

    // Readies cipher_ for the first block on every open; 0, or -5.
    virtual int32_t startCipher() = 0;
    virtual void releaseCipher() {}
    // Bytes of the check stored after each cipher block (0 to 4), and that
    // check over a cipher block, little-endian.
    virtual int32_t checkBytes() const { return 0; }
    virtual void blockCheck(const uint8_t[kCipherBlockBytes], uint8_t[4]) const {}
    // available once open; by default the plain bytes left, counting the last
    // block whole, or -1 when the source does not hold whole stored blocks.
    virtual int32_t availableWhenOpen();

    InputStream* source() const { return source_; }

    CipherContext cipher_;  // set up by the derived layer

private:
    int32_t readBlock();
    // Decrypts whole data blocks (never the last, which carries the padding)
    // straight into dst, at most `blocks`; the bytes given, or a negative code.
    int32_t readWholeBlocks(uint8_t* dst, int32_t blocks);

    InputStream* source_;
    int32_t nextBlock_ = 0;
    int32_t lastBlock_ = -1;
    int32_t bytesUsed_ = kCipherBlockBytes;
    int32_t blockLength_ = 0;  // data bytes of the current plain block
    bool wholeBlocks_ = false;
    bool opened_ = false;
    uint8_t cipherBlock_[kCipherBlockBytes] = {};
    uint8_t plainBlock_[kCipherBlockBytes] = {};
    std::vector<uint8_t> stored_;  // stored blocks of a batch, checks included
};

// Pads and emits the last block once, on the first finish or close; bytes
// written after that are refused (-22) rather than dropped. A cipher failure
// gives -5. seek is not supported (-22); open, flush and size go to the sink
// (size counts stored bytes, checks included). The sink is not owned but is
// closed by close, so it must outlive the layer.
class BlockCipherOutputStream : public OutputStream {
public:
    // Does not close, as for the reading side.
    ~BlockCipherOutputStream() override;
    BlockCipherOutputStream(const BlockCipherOutputStream&) = delete;
    BlockCipherOutputStream& operator=(const BlockCipherOutputStream&) = delete;

    int32_t seek(int32_t position) override;
    int32_t flush() override;
    int32_t size() override;
    int32_t write(const uint8_t* data, int32_t length) override;
    int32_t open() override;
    void close() override;
    void finish() override;

protected:
    explicit BlockCipherOutputStream(OutputStream* sink);

    virtual int32_t checkBytes() const { return 0; }
    virtual void blockCheck(const uint8_t[kCipherBlockBytes], uint8_t[4]) const {}
    // Called by close after the sink is closed. A layer that frees its context
    // here returns true: the stream is then over, later writes are refused and
    // a later close does nothing.
    virtual bool releaseCipherOnClose() { return false; }

    CipherContext cipher_;  // set up by the derived layer

private:
    int32_t emitBlock();
    // Encrypts `blocks` whole plain blocks from data and writes them with
    // their checks to the sink in one write; 0 or a negative code.
    int32_t emitBlocks(const uint8_t* data, int32_t blocks);

    OutputStream* sink_;
    int32_t pending_ = 0;
    bool finished_ = false;
    bool closed_ = false;
    uint8_t plainBlock_[kCipherBlockBytes] = {};
    uint8_t cipherBlock_[kCipherBlockBytes] = {};
    std::vector<uint8_t> stored_;  // cipher blocks of a batch with their checks
};

}  // namespace kvr
