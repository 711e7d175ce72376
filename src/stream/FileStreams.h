// Streams over a file, through the C library's buffered binary file calls.
// File template stores and their backups are read and written with them.
// The path is copied, so the caller's text need not outlive the stream; a
// null path gives a stream that never opens.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "stream/InputStream.h"
#include "stream/OutputStream.h"

namespace kvr {

class FileInputStream : public InputStream {
public:
    explicit FileInputStream(const char* path);
    explicit FileInputStream(const std::string& path);
    ~FileInputStream() override;
    FileInputStream(const FileInputStream&) = delete;
    FileInputStream& operator=(const FileInputStream&) = delete;

    int32_t seek(int32_t position) override;
    int32_t rewind() override;
    int32_t available() override;
    // Replaces the vector's contents and advances to the end.
    int32_t readAll(std::vector<uint8_t>& out) override;
    // Fails with -5 at the end of the file instead of returning 0.
    int32_t read(uint8_t* dst, int32_t length, int32_t offset) override;
    int32_t open() override;
    void close() override;
    bool isValid() override { return open_; }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    bool hasPath_ = false;
    int32_t size_ = 0;
    int32_t position_ = 0;
    bool open_ = false;
};

class FileOutputStream : public OutputStream {
public:
    explicit FileOutputStream(const char* path);
    explicit FileOutputStream(const std::string& path);
    ~FileOutputStream() override;
    FileOutputStream(const FileOutputStream&) = delete;
    FileOutputStream& operator=(const FileOutputStream&) = delete;

    int32_t seek(int32_t position) override;
    // 0, or the C library's (positive) error number when the flush fails.
    int32_t flush() override;
    // Bytes written since open; seeking back does not lower it.
    int32_t size() override;
    int32_t write(const uint8_t* data, int32_t length) override;
    // Truncates the file ("wb").
    int32_t open() override;
    void close() override;

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    bool hasPath_ = false;
    int32_t written_ = 0;
};

}  // namespace kvr
