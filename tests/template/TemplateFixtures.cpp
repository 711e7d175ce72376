/*
 * Builds the inputs of the template tests and reads back what the tests leave behind. PlainBuilder
 * assembles a plaintext data section, and craftStore encrypts it and puts a 48-byte header and an
 * encrypted seed block in front. The resulting bytes can go into a MemoryStore, or through
 * writeFile to a path that fileStore describes. Multi-byte numbers are written low byte first by
 * put32, and headerWord reads them back the same way. Random samples draw from a generator the
 * caller owns, so its state decides the data.
 */
#include "TemplateFixtures.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "stream/AESStreams.h"
#include "stream/ByteArrayStreams.h"
#include "stream/Crc.h"
#include "stream/MD5Extractor.h"
#include "stream/SecurityKey.h"

namespace kvrtest {
namespace {

// Shifting makes the byte order independent of the host: 0x01020304 is stored as 04 03 02 01.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Key and IV both come from keyText. If the stream does not open, the result is empty, and
// craftStore then builds a store with a section of length zero.
std::vector<uint8_t> encrypt(const std::vector<uint8_t>& plain, const std::string& keyText, int32_t mode) {
    uint8_t key[32], iv[16];
    kvr::SecurityKey().deriveKey(keyText, key, iv);
    kvr::ByteArrayOutputStream out;
    {
        // The inner scope ends the stream, which holds a pointer to out, before the bytes of out
        // are taken.
        kvr::AESOutputStream enc(&out, key, iv, mode);
        if (enc.open() != 0) return {};
        if (!plain.empty()) enc.write(plain.data(), static_cast<int32_t>(plain.size()));
        enc.close();
    }
    return out.bytes();
}

}  // namespace

kvr::FeatureSet randomSample(std::mt19937& rng, int keypoints) {
    kvr::FeatureSet sample(static_cast<size_t>(keypoints));
    // The draws are made as int and narrowed afterwards, because the standard does not allow
    // uniform_int_distribution over 8-bit types.
    std::uniform_int_distribution<int> pos(0, 159), byte(0, 255), count(1, 9);
    for (auto& r : sample) {
        r.x = static_cast<int16_t>(pos(rng));
        r.y = static_cast<int16_t>(pos(rng));
        r.count = count(rng);
        r.status = static_cast<uint8_t>(byte(rng) % 3);
        for (auto& d : r.descriptor) d = static_cast<uint8_t>(byte(rng));
    }
    // Sorting after the draws reorders the records without changing how many numbers are taken
    // from rng.
    kvr::sortByPosition(sample);
    return sample;
}

kvr::SampleList randomSamples(std::mt19937& rng, int samples, int keypoints) {
    kvr::SampleList list;
    for (int i = 0; i < samples; ++i) list.push_back(randomSample(rng, keypoints));
    return list;
}

PlainBuilder& PlainBuilder::u32(uint32_t v) {
    uint8_t b[4];
    put32(b, v);
    bytes_.insert(bytes_.end(), b, b + 4);
    return *this;
}
PlainBuilder& PlainBuilder::i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
PlainBuilder& PlainBuilder::text(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
}
// Copies the records as they lie in memory, so the bytes follow the struct's layout and the host's
// byte order.
PlainBuilder& PlainBuilder::records(const kvr::FeatureSet& sample) {
    const auto* p = reinterpret_cast<const uint8_t*>(sample.data());
    bytes_.insert(bytes_.end(), p, p + sample.size() * sizeof(kvr::KeypointRecord));
    return *this;
}
// The identifier has no terminator, so its length must come first: entry(1, 2, "ab") appends 4 + 4
// + 4 + 2 = 14 bytes.
PlainBuilder& PlainBuilder::entry(int32_t id, int32_t samples, const std::string& uuid) {
    return i32(id).i32(samples).u32(static_cast<uint32_t>(uuid.size())).text(uuid);
}

std::vector<uint8_t> craftStore(const std::vector<uint8_t>& plain, const StoreShape& shape) {
    // The default shape 1.1.9 gives 1000000 + 1000 + 9 = 1001009, and that decimal text is the key
    // text of the seed block.
    const int32_t version = static_cast<int32_t>(shape.major * 1000000u + shape.minor * 1000u + shape.patch);
    uint8_t seedBytes[4];
    put32(seedBytes, static_cast<uint32_t>(shape.seed));
    const std::vector<uint8_t> seedBlock =
        encrypt(std::vector<uint8_t>(seedBytes, seedBytes + 4), std::to_string(version), kvr::kEncryptAES256CBCCrc8);
    // The data section is keyed by the seed's decimal text, so a reader has to decrypt the seed
    // block before it can decrypt the data.
    const std::vector<uint8_t> data =
        encrypt(plain, std::to_string(shape.seed), static_cast<int32_t>(shape.dataMode));

    std::vector<uint8_t> store(48);
    std::memcpy(store.data(), "KVRF", 4);
    put32(&store[4], shape.major);
    put32(&store[8], shape.minor);
    put32(&store[12], shape.patch);
    // Counts the encrypted data alone; the seed block between header and data is not included.
    put32(&store[16], static_cast<uint32_t>(data.size()));
    put32(&store[20], shape.reserved);
    put32(&store[24], shape.dataMode);
    // The digest covers the encrypted bytes, not the plaintext. Empty data gets the digest of no
    // input.
    kvr::MD5Extractor md5;
    if (!data.empty()) md5.update(data.data(), static_cast<int32_t>(data.size()));
    md5.digest(&store[28]);
    // The checksum covers bytes 0 to 43, so it has to be written after the other header fields.
    // Changing one of them later makes it stale.
    put32(&store[44], kvr::crc32(store.data(), 44));
    store.insert(store.end(), seedBlock.begin(), seedBlock.end());
    store.insert(store.end(), data.begin(), data.end());
    return store;
}

// at() throws std::out_of_range when fewer than four bytes follow the offset.
uint32_t headerWord(const std::vector<uint8_t>& s, int offset) {
    return uint32_t(s.at(offset)) | (uint32_t(s.at(offset + 1)) << 8) | (uint32_t(s.at(offset + 2)) << 16) |
           (uint32_t(s.at(offset + 3)) << 24);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvr-template-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so path_ can be set only after the call.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

MemoryStore::MemoryStore(int32_t capacity) : buffer(static_cast<size_t>(capacity)) {
    desc.kind = KVR_STORE_MEMORY;
    desc.path = "not a path";
    // desc points into the vector, so resizing buffer afterwards would leave the pointer dangling.
    desc.buffer = buffer.data();
    desc.usedSize = 0;
    desc.capacity = capacity;
}

// The delegated constructor has already tied desc to the buffer, so what remains is the copy and
// the used size. Oversized input throws before anything is copied.
MemoryStore::MemoryStore(const std::vector<uint8_t>& stored, int32_t capacity) : MemoryStore(capacity) {
    if (stored.size() > buffer.size()) throw std::length_error("stored template larger than the buffer");
    std::copy(stored.begin(), stored.end(), buffer.begin());
    desc.usedSize = static_cast<int32_t>(stored.size());
}

// Uses the current desc.usedSize, which must lie between 0 and the buffer's size.
std::vector<uint8_t> MemoryStore::stored() const {
    return std::vector<uint8_t>(buffer.begin(), buffer.begin() + desc.usedSize);
}

TemplateStoreDesc fileStore(const std::string& path) {
    TemplateStoreDesc desc{};
    desc.kind = KVR_STORE_FILE;
    desc.path = path.c_str();
    return desc;
}

// A file that cannot be opened gives an empty vector, the same as an empty file; exists() tells
// the two apart.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

unsigned fileMode(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100600
    // becomes 0600. A failed stat also gives 0.
    return info.st_mode & 07777;
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        ::closedir(d);
    }
    // readdir promises no order, so sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kvrtest
