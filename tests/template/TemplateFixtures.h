// Fixtures of the template tests: random samples, stores built in code (an
// encoder written apart from the library's codec, so crafted and damaged
// stores can be made), memory and file store records, temporary folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "features/FeatureSet.h"
#include "kvr.h"

namespace kvrtest {

kvr::FeatureSet randomSample(std::mt19937& rng, int keypoints);
kvr::SampleList randomSamples(std::mt19937& rng, int samples, int keypoints);

// Plaintext of a data section, field by field.
class PlainBuilder {
public:
    PlainBuilder& i32(int32_t v);
    PlainBuilder& u32(uint32_t v);
    PlainBuilder& text(const std::string& s);
    PlainBuilder& records(const kvr::FeatureSet& sample);
    // A directory record: id, sample count, identifier length and bytes.
    PlainBuilder& entry(int32_t id, int32_t samples, const std::string& uuid);
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

struct StoreShape {
    uint32_t major = 1, minor = 1, patch = 9;
    uint32_t dataMode = 1;
    uint32_t reserved = 0;
    int32_t seed = 1234;
};

// A complete stored template around a plaintext data section.
std::vector<uint8_t> craftStore(const std::vector<uint8_t>& plain, const StoreShape& shape = {});

// Header fields of stored bytes.
uint32_t headerWord(const std::vector<uint8_t>& store, int offset);

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A memory store record over its own buffer.
struct MemoryStore {
    explicit MemoryStore(int32_t capacity = KVR_MEMORY_CHUNK_SIZE);
    MemoryStore(const std::vector<uint8_t>& stored, int32_t capacity);
    MemoryStore(const MemoryStore&) = delete;
    MemoryStore& operator=(const MemoryStore&) = delete;
    std::vector<uint8_t> stored() const;  // the used bytes
    std::vector<uint8_t> buffer;
    TemplateStoreDesc desc{};
};

// The record points into `path`, which must outlive it.
TemplateStoreDesc fileStore(const std::string& path);

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool exists(const std::string& path);
unsigned fileMode(const std::string& path);
// The names in a folder, sorted, without "." and "..".
std::vector<std::string> folderEntries(const std::string& folder);

}  // namespace kvrtest
