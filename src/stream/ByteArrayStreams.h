// Streams over byte arrays: reading bytes owned elsewhere, and collecting
// written bytes into a growable vector (the template writer's seed block and
// the message table use them).
#pragma once

#include <cstdint>
#include <vector>

#include "stream/InputStream.h"
#include "stream/OutputStream.h"

namespace kvr {

class ByteArrayInputStream : public InputStream {
public:
    // The bytes are not owned; a null pointer gives an empty stream.
    ByteArrayInputStream(const uint8_t* data, uint32_t length);

    int32_t seek(int32_t position) override;
    int32_t rewind() override;
    int32_t available() override;
    // Replaces the vector's contents; the position stays.
    int32_t readAll(std::vector<uint8_t>& out) override;
    // Returns 0 at the end.
    int32_t read(uint8_t* dst, int32_t length, int32_t offset) override;
    int32_t open() override;
    void close() override { open_ = false; }
    bool isValid() override { return true; }

private:
    int32_t remaining() const;

    const uint8_t* data_;
    uint32_t size_;
    uint32_t position_ = 0;
    bool open_ = false;
};

// Accepts writes at once; open does nothing, seek is not supported.
class ByteArrayOutputStream : public OutputStream {
public:
    ByteArrayOutputStream() = default;

    int32_t seek(int32_t position) override;
    int32_t flush() override { return 0; }
    int32_t size() override;
    // A length below 1 gives -34.
    int32_t write(const uint8_t* data, int32_t length) override;
    int32_t open() override { return 0; }
    void close() override {}

    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace kvr
