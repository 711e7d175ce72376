// Shared fixtures of the enrolment and verification tests: contexts, stores
// in a scratch folder, frames from the real prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "kvr.h"

namespace flowtest {

struct ContextDeleter {
    void operator()(SensorContext* c) const { KVR_ContextDeinit(c); }
};
using ContextPtr = std::unique_ptr<SensorContext, ContextDeleter>;

inline ContextPtr makeContext(const char* model) { return ContextPtr(KVR_ContextInit(model)); }

// A fresh scratch folder per test, removed afterwards.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<uint8_t> readFile(const std::string& path);
bool fileExists(const std::string& path);

// Frames of a model ("88x88") for one set and finger, in manifest order.
std::vector<kvrtest::FrameEntry> framesOf(const std::string& model, const std::string& db, int finger,
                                          int firstImpression, int lastImpression);

// A memory store over an owned buffer, with room for enrolments after the
// first (each needs KVR_MEMORY_CHUNK_SIZE free bytes).
struct MemoryStore {
    explicit MemoryStore(int32_t capacity = KVR_MEMORY_CHUNK_SIZE + 8000000) : buffer(static_cast<size_t>(capacity)) {
        desc.kind = KVR_STORE_MEMORY;
        desc.path = "ignored";
        desc.buffer = buffer.data();
        desc.usedSize = 0;
        desc.capacity = capacity;
    }
    std::vector<uint8_t> buffer;
    TemplateStoreDesc desc{};
};

// A file store record with its own copy of the path.
struct FileStore {
    explicit FileStore(std::string p) : path(std::move(p)) {
        desc.kind = KVR_STORE_FILE;
        desc.path = path.c_str();
    }
    FileStore(const FileStore&) = delete;
    std::string path;
    TemplateStoreDesc desc{};
};

// Enrols or verifies one real frame through the C interface.
int32_t enrolFrame(SensorContext* ctx, const kvrtest::FrameEntry& frame, int32_t finger, TemplateStoreDesc& store);
int32_t verifyFrame(SensorContext* ctx, const kvrtest::FrameEntry& frame, TemplateStoreDesc& store);

// The bytes a memory store holds now.
inline std::vector<uint8_t> usedBytes(const MemoryStore& store) {
    return std::vector<uint8_t>(store.buffer.begin(), store.buffer.begin() + store.desc.usedSize);
}

}  // namespace flowtest
