// The reading side of every byte stream: plain streams over files and memory,
// and the encrypting layers that sit on top of another input stream. The
// template readers and the message table read through it.
#pragma once

#include <cstdint>
#include <vector>

#include "stream/StreamCodes.h"

namespace kvr {

class InputStream {
public:
    virtual ~InputStream() = default;

    // Absolute position; 0 or a negative stream code.
    virtual int32_t seek(int32_t position) = 0;
    virtual int32_t rewind() = 0;
    // Bytes left from the position to the end, or a negative code.
    virtual int32_t available() = 0;
    // Every remaining byte; the count or a negative code.
    virtual int32_t readAll(std::vector<uint8_t>& out) = 0;
    // Up to `length` bytes into dst + offset; the count or a negative code.
    virtual int32_t read(uint8_t* dst, int32_t length, int32_t offset) = 0;
    // Opening an open stream does nothing and keeps its position.
    virtual int32_t open() = 0;
    virtual void close() = 0;
    virtual bool isValid() = 0;
};

}  // namespace kvr
