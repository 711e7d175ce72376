// A seekable output stream into a growable scratch buffer bounded like the
// host's memory region: writes past `limit` fail as they would on the region
// itself. A memory store is saved into one and copied into the host's buffer
// only when the whole save succeeded, so a failed save leaves it untouched.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "stream/OutputStream.h"

namespace kvr {

class ScratchOutputStream : public OutputStream {
public:
    explicit ScratchOutputStream(int32_t limit) : limit_(limit < 0 ? 0 : limit) {}

    int32_t seek(int32_t position) override {
        if (position < 0 || position >= limit_) return kStreamOutOfRegion;
        position_ = position;
        return 0;
    }
    int32_t flush() override { return 0; }
    // The position, which is the stored length after a sequential write.
    int32_t size() override { return position_; }
    int32_t write(const uint8_t* data, int32_t length) override {
        if (!data) return kStreamNullRegion;
        if (length < 0 || static_cast<int64_t>(position_) + length > limit_) return kStreamOutOfRegion;
        const size_t end = static_cast<size_t>(position_) + static_cast<size_t>(length);
        if (static_cast<size_t>(position_) == bytes_.size()) {
            bytes_.insert(bytes_.end(), data, data + length);  // appended: no zero fill first
        } else {
            if (bytes_.size() < end) bytes_.resize(end);
            if (length > 0) std::memcpy(bytes_.data() + position_, data, static_cast<size_t>(length));
        }
        position_ += length;
        notifyObserver(data, length);
        return length;
    }
    int32_t open() override { return 0; }
    void close() override {}

    // Room for `size` bytes before the buffer grows (a save's expected size).
    void reserve(size_t size) { bytes_.reserve(std::min(size, static_cast<size_t>(limit_))); }

    // Everything written, up to the furthest position reached.
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int32_t position_ = 0;
    int32_t limit_;
};

}  // namespace kvr
