/*
 * Serves reads and writes straight from a fixed region through a moving pointer. The reader must
 * be opened before it is positioned or read, and opening it again after a close starts at the
 * region's beginning; the writer needs only a non-null region. Requests that do not fit are
 * refused before the pointer moves.
 */
#include "stream/MemoryStreams.h"

#include <cstring>

namespace kvr {

// --- MemoryInputStream -------------------------------------------------------

MemoryInputStream::MemoryInputStream(const uint8_t* start, int32_t size)
    : start_(start), current_(start), size_(size) {}

int32_t MemoryInputStream::open() {
    if (open_) return 0;
    if (size_ < 1) return kStreamIoFailure;
    if (!start_) return kStreamNullRegion;
    current_ = start_;
    open_ = true;
    return 0;
}

int32_t MemoryInputStream::seek(int32_t position) {
    if (!open_) return kStreamNullRegion;
    // The end itself is refused: in a region of 10 bytes, 9 is the last position accepted here,
    // though reading can leave the position at 10.
    if (position < 0 || position >= size_) return kStreamOutOfRegion;
    current_ = start_ + position;
    return 0;
}

int32_t MemoryInputStream::rewind() {
    if (!open_) return kStreamNullRegion;
    current_ = start_;
    return 0;
}

int32_t MemoryInputStream::remaining() const { return size_ - static_cast<int32_t>(current_ - start_); }

int32_t MemoryInputStream::available() {
    if (!open_) return kStreamNullRegion;
    return remaining();
}

int32_t MemoryInputStream::readAll(std::vector<uint8_t>& out) {
    if (!open_) return kStreamNullRegion;
    out.assign(current_, start_ + size_);
    return static_cast<int32_t>(out.size());
}

int32_t MemoryInputStream::read(uint8_t* dst, int32_t length, int32_t offset) {
    if (!open_ || !dst) return kStreamNullRegion;
    if (offset < 0) return kStreamOutOfRange;
    if (length < 0 || length > remaining()) return kStreamOutOfRegion;
    if (length > 0) std::memcpy(dst + offset, current_, static_cast<size_t>(length));
    current_ += length;
    return length;
}

// --- MemoryOutputStream ------------------------------------------------------

MemoryOutputStream::MemoryOutputStream(uint8_t* start, int32_t capacity)
    : start_(start), current_(start), capacity_(capacity < 0 ? 0 : capacity) {}

int32_t MemoryOutputStream::open() { return start_ ? 0 : kStreamIoFailure; }

int32_t MemoryOutputStream::seek(int32_t position) {
    if (!start_) return kStreamNullRegion;
    if (position < 0 || position >= capacity_) return kStreamOutOfRegion;
    current_ = start_ + position;
    return 0;
}

int32_t MemoryOutputStream::position() const { return static_cast<int32_t>(current_ - start_); }

int32_t MemoryOutputStream::size() { return position(); }

int32_t MemoryOutputStream::write(const uint8_t* data, int32_t length) {
    if (!data || !start_) return kStreamNullRegion;
    // Compares with the room left instead of adding to the position, so a huge length cannot
    // overflow. With capacity 10 and position 7, a write of 4 is refused whole.
    if (length < 0 || length > capacity_ - position()) return kStreamOutOfRegion;
    if (length == 0) return 0;
    std::memcpy(current_, data, static_cast<size_t>(length));
    current_ += length;
    // Empty writes have returned by now, so the observer sees only bytes that were stored.
    notifyObserver(data, length);
    return length;
}

}  // namespace kvr
