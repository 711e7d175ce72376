// The selectors every caller uses to read or write encrypted bytes: built with
// a source or sink, a 32-byte key, a 16-byte IV and an encryption mode, they
// create and own the matching layer and forward every operation to it. The
// template format and the message table read and write through them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "stream/InputStream.h"
#include "stream/OutputStream.h"

namespace kvr {

enum EncryptionMode : int32_t {
    kEncryptNone = 0,
    kEncryptAES256CBC = 1,
    kEncryptAES256CBCCrc8 = 2,
    kEncryptAES256CBCCrc16 = 3,
    kEncryptAES256CBCCrc32 = 4,
    kEncryptAES256GCM = 5,
};

// Stored size of n plaintext bytes in a mode; -1 for an unknown mode.
int64_t encryptedSize(int32_t mode, int64_t plainLength);

// A mode outside 0 to 5 leaves no layer: the operations then give -9 (isValid
// false, close does nothing). The source is not owned; closing or destroying
// the selector closes it, so it must outlive the selector.
class AESInputStream : public InputStream {
public:
    AESInputStream(InputStream* source, const uint8_t key[32], const uint8_t iv[16], int32_t mode);
    ~AESInputStream() override;
    AESInputStream(const AESInputStream&) = delete;
    AESInputStream& operator=(const AESInputStream&) = delete;

    int32_t seek(int32_t position) override;
    int32_t rewind() override;
    int32_t available() override;
    int32_t readAll(std::vector<uint8_t>& out) override;
    int32_t read(uint8_t* dst, int32_t length, int32_t offset) override;
    int32_t open() override;
    void close() override;
    bool isValid() override;

private:
    std::unique_ptr<InputStream> layer_;
};

// As AESInputStream for writing. An observer attached to the selector sees the
// caller's plaintext of every write the layer took at least one byte of; the
// sink's own observer sees the stored bytes. Destroying the selector closes the
// layer (writing the padded last block if finish was not called) and the sink.
class AESOutputStream : public OutputStream {
public:
    AESOutputStream(OutputStream* sink, const uint8_t key[32], const uint8_t iv[16], int32_t mode);
    ~AESOutputStream() override;
    AESOutputStream(const AESOutputStream&) = delete;
    AESOutputStream& operator=(const AESOutputStream&) = delete;

    int32_t seek(int32_t position) override;
    int32_t flush() override;
    int32_t size() override;
    int32_t write(const uint8_t* data, int32_t length) override;
    int32_t open() override;
    void close() override;
    void finish() override;

private:
    std::unique_ptr<OutputStream> layer_;
};

}  // namespace kvr
