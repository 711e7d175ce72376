/*
 * Loads a store key in three steps: the opened file is checked, its bytes are read into a buffer
 * that wipes itself, and decode turns them into the key by their count. Each refusal closes the
 * descriptor and names the path, not the content. On success the caller holds the only copy that
 * this code leaves behind.
 */
#include "KeyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cctype>

namespace kvrtool {
namespace {

constexpr size_t kRawSize = 32;
constexpr size_t kHexDigits = 64;
// Enough for the hex form with generous white space; anything longer is not
// a key file.
constexpr size_t kMaxFileSize = 256;

int hexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The file's bytes, wiped when they go.
struct Contents {
    // The extra byte tells a file of exactly 256 bytes from a longer one: a size of 257 means too
    // long.
    uint8_t bytes[kMaxFileSize + 1] = {};
    size_t size = 0;
    ~Contents() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

bool decode(const Contents& file, StoreKeyBytes& key) {
    // Tested before trimming, because a raw key may begin or end with a byte that counts as white
    // space.
    if (file.size == kRawSize) {
        for (size_t i = 0; i < kRawSize; ++i) key[i] = file.bytes[i];
        return true;
    }
    size_t begin = 0, end = file.size;
    while (begin < end && std::isspace(file.bytes[begin])) ++begin;
    while (end > begin && std::isspace(file.bytes[end - 1])) --end;
    if (end - begin != kHexDigits) return false;
    for (size_t i = 0; i < kRawSize; ++i) {
        const int high = hexValue(file.bytes[begin + 2 * i]);
        const int low = hexValue(file.bytes[begin + 2 * i + 1]);
        if (high < 0 || low < 0) {
            // Pairs before the bad digit are already in `key`, so a refused file must not leave
            // them there.
            OPENSSL_cleanse(key.data(), key.size());
            return false;
        }
        // The digits "a7" give 10 * 16 + 7 = 167.
        key[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

}  // namespace

bool readKeyFile(const std::string& path, StoreKeyBytes& key, std::string& error) {
    // The checks are made on the opened file, so they judge what is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the key file '" + path + "'";
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = "the key file '" + path + "' is not a regular file";
        return false;
    }
    if (info.st_mode & (S_IRGRP | S_IROTH)) {
        ::close(fd);
        error = "the key file '" + path + "' may be read by other users; make it private (chmod 600)";
        return false;
    }
    Contents file;
    for (;;) {
        const ssize_t n = ::read(fd, file.bytes + file.size, sizeof file.bytes - file.size);
        if (n < 0) {
            ::close(fd);
            error = "cannot read the key file '" + path + "'";
            return false;
        }
        // One read may return only part of the file, so reading goes on until the end or a full
        // buffer.
        if (n == 0 || (file.size += static_cast<size_t>(n)) == sizeof file.bytes) break;
    }
    ::close(fd);
    if (file.size > kMaxFileSize || !decode(file, key)) {
        error = "the key file '" + path + "' must hold 32 raw bytes or 64 hex digits";
        return false;
    }
    return true;
}

}  // namespace kvrtool
