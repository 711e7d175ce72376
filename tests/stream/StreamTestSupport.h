// Helpers of the stream tests: encrypting a buffer in a mode, reading it back,
// an input stream that misreports its size, and scratch files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "stream/AESStreams.h"
#include "stream/ByteArrayStreams.h"

namespace kvrtest {

using Bytes = std::vector<uint8_t>;

inline const uint8_t kTestKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                     0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                     0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
inline const uint8_t kTestIv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                    0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

inline Bytes patternBytes(size_t n, uint32_t seed = 1) {
    Bytes out(n);
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

// Writes `plain` through a selector into a byte array and closes it.
inline Bytes encryptBytes(int32_t mode, const Bytes& plain) {
    kvr::ByteArrayOutputStream sink;
    {
        kvr::AESOutputStream out(&sink, kTestKey, kTestIv, mode);
        EXPECT_EQ(out.open(), 0);
        if (!plain.empty()) {
            EXPECT_EQ(out.write(plain.data(), static_cast<int32_t>(plain.size())), static_cast<int32_t>(plain.size()));
        }
        out.close();
    }
    return sink.bytes();
}

struct ReadResult {
    int32_t code = 0;  // last read result: 0 at the end, or a negative code
    Bytes bytes;
};

// Reads `stored` back through a selector in chunks of `chunk` bytes until the
// end or an error.
inline ReadResult decryptBytes(int32_t mode, const Bytes& stored, int32_t chunk = 4096) {
    ReadResult result;
    kvr::ByteArrayInputStream source(stored.data(), static_cast<uint32_t>(stored.size()));
    kvr::AESInputStream in(&source, kTestKey, kTestIv, mode);
    result.code = in.open();
    if (result.code < 0) return result;
    Bytes buffer(static_cast<size_t>(chunk) + 8);
    for (int guard = 0; guard < 1000000; ++guard) {
        const int32_t r = in.read(buffer.data(), chunk, 4);
        if (r <= 0) {
            result.code = r;
            return result;
        }
        EXPECT_LE(r, chunk);
        result.bytes.insert(result.bytes.end(), buffer.begin() + 4, buffer.begin() + 4 + r);
    }
    ADD_FAILURE() << "read never reached the end";
    return result;
}

// A byte-array source whose available() claims more bytes than it holds.
class OverstatingInputStream : public kvr::ByteArrayInputStream {
public:
    OverstatingInputStream(const uint8_t* data, uint32_t length, int32_t claimed)
        : ByteArrayInputStream(data, length), claimed_(claimed) {}
    int32_t available() override { return claimed_; }

private:
    int32_t claimed_;
};

// A fresh scratch directory, removed with the object.
class ScratchDir {
public:
    ScratchDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info ? info->name() : "none";
        for (char& c : name)
            if (c == '/') c = '_';
        path_ = std::filesystem::temp_directory_path() / ("kvr_stream_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace kvrtest
