// The pass-through layers of encryption mode 0: the stored bytes are the
// plaintext. Built only by AESInputStream / AESOutputStream.
#pragma once

#include <cstdint>
#include <vector>

#include "stream/InputStream.h"
#include "stream/OutputStream.h"

namespace kvr {

// Forwards to the source once its own open has opened it; before that every
// operation gives -9 and isValid is false. The source is not owned, but close
// closes it (once).
class EncryptNoneInputStream : public InputStream {
public:
    explicit EncryptNoneInputStream(InputStream* source);
    ~EncryptNoneInputStream() override = default;

    int32_t seek(int32_t position) override;
    int32_t rewind() override;
    int32_t available() override;
    int32_t readAll(std::vector<uint8_t>& out) override;
    int32_t read(uint8_t* dst, int32_t length, int32_t offset) override;
    int32_t open() override;
    void close() override;
    bool isValid() override;

private:
    InputStream* source_;
    bool opened_ = false;
};

// Forwards every operation to the sink (finish included) and never notifies
// its own observer; the destructor closes the sink, which must outlive it.
class EncryptNoneOutputStream : public OutputStream {
public:
    explicit EncryptNoneOutputStream(OutputStream* sink);
    ~EncryptNoneOutputStream() override;
    EncryptNoneOutputStream(const EncryptNoneOutputStream&) = delete;
    EncryptNoneOutputStream& operator=(const EncryptNoneOutputStream&) = delete;

    int32_t seek(int32_t position) override;
    int32_t flush() override;
    int32_t size() override;
    int32_t write(const uint8_t* data, int32_t length) override;
    int32_t writeByte(uint8_t value) override;
    int32_t open() override;
    void close() override;
    void finish() override;

private:
    OutputStream* sink_;
};

}  // namespace kvr
