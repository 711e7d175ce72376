// Streams over a caller-owned memory region of fixed size: the host's buffer
// of a memory template store. Reads and writes are all or nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "stream/InputStream.h"
#include "stream/OutputStream.h"

namespace kvr {

class MemoryInputStream : public InputStream {
public:
    MemoryInputStream(const uint8_t* start, int32_t size);

    int32_t seek(int32_t position) override;
    int32_t rewind() override;
    int32_t available() override;
    // Replaces the vector's contents; the position stays.
    int32_t readAll(std::vector<uint8_t>& out) override;
    // -12 and nothing copied when fewer than `length` bytes remain.
    int32_t read(uint8_t* dst, int32_t length, int32_t offset) override;
    // A region of size 0 (or a null start) fails with -5.
    int32_t open() override;
    void close() override { open_ = false; }
    bool isValid() override { return true; }

private:
    int32_t remaining() const;

    const uint8_t* start_;
    const uint8_t* current_;
    int32_t size_;
    bool open_ = false;
};

// Accepts writes at once; open only checks the region pointer.
class MemoryOutputStream : public OutputStream {
public:
    MemoryOutputStream(uint8_t* start, int32_t capacity);

    int32_t seek(int32_t position) override;
    int32_t flush() override { return 0; }
    // The position, which is the stored length after a sequential write.
    int32_t size() override;
    int32_t write(const uint8_t* data, int32_t length) override;
    int32_t open() override;
    void close() override {}

private:
    int32_t position() const;

    uint8_t* start_;
    uint8_t* current_;
    int32_t capacity_;
};

}  // namespace kvr
