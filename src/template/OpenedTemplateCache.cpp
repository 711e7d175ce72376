#include "template/OpenedTemplateCache.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <random>

#include "template/Template.h"

namespace kvr {
namespace {

constexpr uint64_t kPrime1 = 0x9e3779b185ebca87ull;
constexpr uint64_t kPrime2 = 0xc2b2ae3d27d4eb4full;
constexpr uint64_t kPrime3 = 0x165667b19e3779f9ull;
constexpr uint64_t kPrime4 = 0x85ebca77c2b2ae63ull;

inline uint64_t rotl(uint64_t v, int n) { return (v << n) | (v >> (64 - n)); }
inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint64_t round64(uint64_t acc, uint64_t input) { return rotl(acc + input * kPrime2, 31) * kPrime1; }
inline uint64_t mergeLane(uint64_t acc, uint64_t lane) { return (acc ^ round64(0, lane)) * kPrime1 + kPrime4; }

// The whole file, or false when it cannot be opened or read.
bool readFile(const std::string& path, std::vector<uint8_t>& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    uint8_t chunk[1 << 16];
    size_t n;
    bool ok = true;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
    if (std::ferror(f)) ok = false;
    std::fclose(f);
    return ok;
}

}  // namespace

// Four independent lanes over 32-byte stripes, then the tail.
uint64_t storeDigest(const uint8_t* p, size_t size, uint64_t seed) {
    const uint8_t* end = p + size;
    uint64_t h;
    if (size >= 32) {
        uint64_t v1 = seed + kPrime1 + kPrime2, v2 = seed + kPrime2, v3 = seed, v4 = seed - kPrime1;
        for (; p + 32 <= end; p += 32) {
            v1 = round64(v1, load64(p));
            v2 = round64(v2, load64(p + 8));
            v3 = round64(v3, load64(p + 16));
            v4 = round64(v4, load64(p + 24));
        }
        h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
        h = mergeLane(h, v1);
        h = mergeLane(h, v2);
        h = mergeLane(h, v3);
        h = mergeLane(h, v4);
    } else {
        h = seed + kPrime3;
    }
    h += static_cast<uint64_t>(size);
    for (; p + 8 <= end; p += 8) h = rotl(h ^ round64(0, load64(p)), 27) * kPrime1 + kPrime4;
    for (; p < end; ++p) h = rotl(h ^ (*p * kPrime3), 11) * kPrime1;
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

OpenedTemplateCache::OpenedTemplateCache() {
    // A seed of its own per cache, so nobody can prepare bytes that collide
    // with a kept store's digest.
    std::random_device device;
    seed_ = (static_cast<uint64_t>(device()) << 32) ^ device();
}

OpenedTemplateCache::~OpenedTemplateCache() = default;

void OpenedTemplateCache::forget() {
    kept_ = false;
    template_.reset();
}

bool OpenedTemplateCache::currentKey(const TemplateStoreDesc& store, int32_t backupPolicy,
                                     uint32_t settingsGeneration, Key& key) {
    key = Key{};
    key.kind = store.kind;
    key.backupPolicy = backupPolicy;
    key.settingsGeneration = settingsGeneration;
    if (store.kind == KVR_STORE_MEMORY) {
        if (!store.buffer || store.usedSize < 1) return false;
        key.size = store.usedSize;
        key.digest = storeDigest(store.buffer, static_cast<size_t>(store.usedSize), seed_);
        return true;
    }
    if (!store.path) return false;
    key.path = store.path;
    if (!readFile(key.path, fileBytes_)) return false;
    key.size = static_cast<int64_t>(fileBytes_.size());
    key.digest = storeDigest(fileBytes_.data(), fileBytes_.size(), seed_);
    return true;
}

std::shared_ptr<Template> OpenedTemplateCache::open(TemplateStoreDesc& store, int32_t backupPolicy,
                                                    uint32_t settingsGeneration, int32_t& r) {
    Key before;
    const bool known = currentKey(store, backupPolicy, settingsGeneration, before);
    if (known && kept_ && before == key_) {
        template_->rebind(&store);
        r = 0;
        return template_;
    }
    forget();
    std::shared_ptr<Template> opened(new (std::nothrow) Template(backupPolicy, &store));
    if (!opened) {
        r = KVR_ERR_NO_MEMORY;
        return nullptr;
    }
    r = opened->open();
    if (r != 0 || !known) return opened;
    if (store.kind != KVR_STORE_MEMORY) {
        // Kept only when the main file was read, and its bytes are the same
        // after the open as before it.
        Key after;
        if (opened->loadState() != kLoadMain || !currentKey(store, backupPolicy, settingsGeneration, after) ||
            !(after == before))
            return opened;
    }
    key_ = before;
    template_ = opened;
    kept_ = true;
    return opened;
}

}  // namespace kvr
