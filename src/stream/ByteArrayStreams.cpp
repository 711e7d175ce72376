/*
 * Reads from a borrowed byte range and collects writes in a vector. The input side keeps position_
 * at or below size_, and seeking, counting and reading refuse until open has run. There read
 * advances position_, while readAll copies the rest without moving it. The output side appends
 * first and then tells its observer.
 */
#include "stream/ByteArrayStreams.h"

#include <climits>
#include <cstring>

namespace kvr {

// --- ByteArrayInputStream ----------------------------------------------------

ByteArrayInputStream::ByteArrayInputStream(const uint8_t* data, uint32_t length)
    : data_(data), size_(data ? length : 0) {}

// A repeated open without a close keeps the position; after a close, reading starts again at 0.
int32_t ByteArrayInputStream::open() {
    if (open_) return 0;
    position_ = 0;
    open_ = true;
    return 0;
}

// The end itself is no valid target: with size 10, position 9 is accepted and 10 refused, so an
// empty stream refuses even 0.
int32_t ByteArrayInputStream::seek(int32_t position) {
    if (!open_) return kStreamNotOpen;
    if (position < 0 || static_cast<uint32_t>(position) >= size_) return kStreamOutOfRange;
    position_ = static_cast<uint32_t>(position);
    return 0;
}

int32_t ByteArrayInputStream::rewind() {
    if (!open_) return kStreamNotOpen;
    position_ = 0;
    return 0;
}

// position_ never passes size_, so the unsigned subtraction cannot wrap.
int32_t ByteArrayInputStream::remaining() const {
    const uint32_t left = size_ - position_;
    return left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
}

int32_t ByteArrayInputStream::available() {
    if (!open_) return kStreamNotOpen;
    return remaining();
}

int32_t ByteArrayInputStream::readAll(std::vector<uint8_t>& out) {
    if (!open_) return kStreamNotOpen;
    const int32_t n = remaining();
    out.assign(data_ + position_, data_ + position_ + n);
    return n;
}

int32_t ByteArrayInputStream::read(uint8_t* dst, int32_t length, int32_t offset) {
    if (!open_) return kStreamNotOpen;
    if (!dst) return kStreamNullRegion;
    if (offset < 0) return kStreamOutOfRange;
    const int32_t left = remaining();
    const int32_t n = length < left ? length : left;
    // Covers the end as well as a zero or negative length, so memcpy never gets a negative count
    // turned into a huge one.
    if (n < 1) return 0;
    std::memcpy(dst + offset, data_ + position_, static_cast<size_t>(n));
    position_ += static_cast<uint32_t>(n);
    return n;
}

// --- ByteArrayOutputStream ---------------------------------------------------

int32_t ByteArrayOutputStream::seek(int32_t) { return kStreamUnsupported; }

int32_t ByteArrayOutputStream::size() {
    return bytes_.size() > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes_.size());
}


int32_t ByteArrayOutputStream::write(const uint8_t* data, int32_t length) {
    if (!data) return kStreamNullRegion;
    if (length < 1) return kStreamOutOfRange;
    bytes_.insert(bytes_.end(), data, data + length);
    notifyObserver(data, length);
    return length;
}

}  // namespace kvr
