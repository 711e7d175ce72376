/*
 * Reads and writes files through C stdio, using int32 positions and the stream codes. The input
 * side measures the file once in open and then answers from size_ and position_, so later growth
 * is not seen; read keeps position_ and the FILE offset in step. The output side takes a non-null
 * file_ as its open state and counts accepted bytes in written_. Both sides close in their
 * destructors.
 */
#include "stream/FileStreams.h"

#include <cerrno>
#include <climits>

namespace kvr {
namespace {

// fwrite calls in a row that take nothing before a write gives up.
constexpr int kMaxIdleWrites = 5;

}  // namespace

// --- FileInputStream ---------------------------------------------------------

FileInputStream::FileInputStream(const char* path) : path_(path ? path : ""), hasPath_(path != nullptr) {}

FileInputStream::FileInputStream(const std::string& path) : path_(path), hasPath_(true) {}

FileInputStream::~FileInputStream() { close(); }

int32_t FileInputStream::open() {
    if (open_) return 0;
    if (!hasPath_) return kStreamNotOpen;
    file_ = std::fopen(path_.c_str(), "rb");
    if (!file_) return kStreamNotOpen;
    // end stays -1 when the seek fails, and ftell also gives -1 on failure, so the one test below
    // catches both.
    long end = -1;
    if (std::fseek(file_, 0, SEEK_END) == 0) end = std::ftell(file_);
    // Sizes beyond int32 cannot be addressed by the stream positions.
    if (end < 0 || end > INT32_MAX || std::fseek(file_, 0, SEEK_SET) != 0) {
        std::fclose(file_);
        file_ = nullptr;
        return kStreamIoFailure;
    }
    size_ = static_cast<int32_t>(end);
    position_ = 0;
    open_ = true;
    return 0;
}

// size_ keeps its value after a close: for a closed 10-byte file, seek(3) gives kStreamNotOpen but
// seek(10) gives kStreamOutOfRange.
void FileInputStream::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    open_ = false;
}

int32_t FileInputStream::seek(int32_t position) {
    // The range is tested first, so a closed stream also answers -34.
    if (position < 0 || position >= size_) return kStreamOutOfRange;
    if (!open_) return kStreamNotOpen;
    if (std::fseek(file_, position, SEEK_SET) != 0) return kStreamOutOfRange;
    position_ = position;
    return 0;
}

int32_t FileInputStream::rewind() {
    if (!open_) return kStreamNotOpen;
    if (std::fseek(file_, 0, SEEK_SET) != 0) return kStreamOutOfRange;
    position_ = 0;
    return 0;
}

int32_t FileInputStream::available() {
    if (!open_) return kStreamNotOpen;
    return size_ - position_;
}

// Goes through read, so a success moves position_ to the end, and a second call gives 0 and an
// empty vector.
int32_t FileInputStream::readAll(std::vector<uint8_t>& out) {
    if (!open_) return kStreamNotOpen;
    const int32_t n = size_ - position_;
    out.clear();
    // The end must be answered here, because read reports a failure when nothing is left.
    if (n <= 0) return 0;
    out.resize(static_cast<size_t>(n));
    const int32_t r = read(out.data(), n, 0);
    if (r < 0) out.clear();
    return r;
}

int32_t FileInputStream::read(uint8_t* dst, int32_t length, int32_t offset) {
    if (!open_) return kStreamNotOpen;
    if (!dst) return kStreamNullRegion;
    if (offset < 0) return kStreamOutOfRange;
    const int32_t left = size_ - position_;
    // A request past the end is shortened, not refused: with size_ 100, position_ 90 and length
    // 25, n is 10.
    const int32_t n = length < left ? length : left;
    // One item of n bytes: a read at the end (n is 0) fails instead of giving 0.
    if (n <= 0 || std::fread(dst + offset, static_cast<size_t>(n), 1, file_) != 1) {
        // position_ advances only on success, so it still holds the offset from before the failed
        // read.
        std::clearerr(file_);
        std::fseek(file_, position_, SEEK_SET);  // keep the file where the stream thinks it is
        return kStreamIoFailure;
    }
    position_ += n;
    return n;
}

// --- FileOutputStream --------------------------------------------------------

FileOutputStream::FileOutputStream(const char* path) : path_(path ? path : ""), hasPath_(path != nullptr) {}

FileOutputStream::FileOutputStream(const std::string& path) : path_(path), hasPath_(true) {}

FileOutputStream::~FileOutputStream() { close(); }

// Mode "wb" empties an existing file. A repeated open returns before that, so bytes already
// written are kept.
int32_t FileOutputStream::open() {
    if (file_) return 0;
    if (!hasPath_) return kStreamIoFailure;
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) return kStreamIoFailure;
    written_ = 0;
    return 0;
}

// Clearing file_ makes a later close, the destructor's included, do nothing; closing one FILE
// twice is undefined.
void FileOutputStream::close() {
    if (!file_) return;
    flush();
    std::fclose(file_);
    file_ = nullptr;
}

int32_t FileOutputStream::seek(int32_t position) {
    if (!file_) return kStreamNotOpen;
    if (position < 0 || std::fseek(file_, position, SEEK_SET) != 0) return kStreamOutOfRange;
    return 0;
}

int32_t FileOutputStream::flush() {
    if (!file_) return kStreamNotOpen;
    // Cleared first so that a positive errno after a failed fflush stems from this call. That
    // value is returned as it is, so a failure here can be a positive number.
    errno = 0;
    if (std::fflush(file_) != 0) return errno > 0 ? errno : kStreamIoFailure;
    return 0;
}

// Counts the bytes written since open, not the file's length: writing 10 bytes, seeking to 0 and
// writing 4 more gives 14.
int32_t FileOutputStream::size() {
    if (!file_) return kStreamNotOpen;
    return written_;
}

int32_t FileOutputStream::write(const uint8_t* data, int32_t length) {
    if (!file_) return kStreamNotOpen;
    if (length < 0) return kStreamOutOfRange;
    if (length == 0) return 0;
    if (!data) return kStreamNullRegion;
    int32_t taken = 0;
    int idleCalls = 0;
    while (taken < length) {
        const size_t want = static_cast<size_t>(length - taken);
        const size_t got = std::fwrite(data + taken, 1, want, file_);
        // Pieces taken by earlier rounds may already be in the file, but written_ and the observer
        // learn only of complete writes.
        if (got < want && std::ferror(file_)) {
            std::clearerr(file_);
            return kStreamIoFailure;
        }
        // A call that takes nothing without an error is tried again. Progress resets the count,
        // and the fifth idle call in a row ends the loop.
        if (got == 0) {
            if (++idleCalls >= kMaxIdleWrites) return kStreamIoFailure;
            continue;
        }
        idleCalls = 0;
        taken += static_cast<int32_t>(got);
    }
    // Stops at INT32_MAX; the test subtracts because adding first could overflow. With written_ at
    // INT32_MAX - 5 and length 10, the result is INT32_MAX.
    written_ = written_ > INT32_MAX - length ? INT32_MAX : written_ + length;
    notifyObserver(data, length);
    return length;
}

}  // namespace kvr
