/*
 * Hands out an already opened template again while the store's bytes and the settings still give
 * the same key. The digest reads the whole store on each call, so a hit saves the opening work,
 * not the reading. Caller and cache share one Template object, so a caller that changes it must
 * call forget. The members are updated without a lock, so calls on one cache must not overlap.
 */
#include "template/OpenedTemplateCache.h"

#include <algorithm>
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

// n has to be 1 to 63, since 0 would shift right by 64, which is undefined.
inline uint64_t rotl(uint64_t v, int n) { return (v << n) | (v >> (64 - n)); }
inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    // memcpy permits any alignment of p. The word has the machine's byte order, so digests compare
    // only between machines that share it.
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint64_t round64(uint64_t acc, uint64_t input) { return rotl(acc + input * kPrime2, 31) * kPrime1; }
inline uint64_t mergeLane(uint64_t acc, uint64_t lane) { return (acc ^ round64(0, lane)) * kPrime1 + kPrime4; }

}  // namespace

StoreDigest::StoreDigest(uint64_t seed)
    : lanes_{seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1}, seed_(seed) {}

void StoreDigest::stripe(const uint8_t* p) {
    lanes_[0] = round64(lanes_[0], load64(p));
    lanes_[1] = round64(lanes_[1], load64(p + 8));
    lanes_[2] = round64(lanes_[2], load64(p + 16));
    lanes_[3] = round64(lanes_[3], load64(p + 24));
}

void StoreDigest::update(const uint8_t* p, size_t size) {
    total_ += size;
    // Leaves before any memcpy, so a null pointer with size 0 does no harm.
    if (size == 0) return;
    if (held_ > 0) {
        // Completes a partly filled stripe first. With 20 bytes held and 50 arriving, 12 fill the
        // stripe, the next 32 are hashed directly and 6 stay pending, so the digest doesn't depend
        // on how the bytes were split.
        const size_t take = std::min(size, sizeof pending_ - held_);
        std::memcpy(pending_ + held_, p, take);
        held_ += take;
        p += take;
        size -= take;
        // Still short of a stripe: going on would reset held_ and lose the collected bytes.
        if (held_ < sizeof pending_) return;
        stripe(pending_);
        held_ = 0;
    }
    for (; size >= 32; p += 32, size -= 32) stripe(p);
    if (size > 0) std::memcpy(pending_, p, size);
    held_ = size;
}

// Four independent lanes over 32-byte stripes, then the tail.
uint64_t StoreDigest::value() const {
    uint64_t h;
    // Below 32 bytes no stripe has run and the lanes hold nothing but the seed, so the seed is
    // used directly. No member is changed, so more bytes may be added afterwards.
    if (total_ >= 32) {
        h = rotl(lanes_[0], 1) + rotl(lanes_[1], 7) + rotl(lanes_[2], 12) + rotl(lanes_[3], 18);
        for (uint64_t lane : lanes_) h = mergeLane(h, lane);
    } else {
        h = seed_ + kPrime3;
    }
    h += total_;
    const uint8_t* p = pending_;
    const uint8_t* end = pending_ + held_;
    // The tail goes in as 8-byte words, then single bytes: 13 held bytes make one word and five
    // bytes.
    for (; p + 8 <= end; p += 8) h = rotl(h ^ round64(0, load64(p)), 27) * kPrime1 + kPrime4;
    for (; p < end; ++p) h = rotl(h ^ (*p * kPrime3), 11) * kPrime1;
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

uint64_t storeDigest(const uint8_t* data, size_t size, uint64_t seed) {
    StoreDigest d(seed);
    d.update(data, size);
    return d.value();
}

// The digest and length of a whole file, read in chunks; false when it cannot
// be opened or read.
bool digestFile(const std::string& path, uint64_t seed, uint64_t& digest, int64_t& size) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    StoreDigest d(seed);
    std::vector<uint8_t> chunk(1 << 16);
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) d.update(chunk.data(), n);
    // fread returns 0 both at the end and on an error, and ferror tells them apart. An empty file
    // succeeds with size 0.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    digest = d.value();
    size = static_cast<int64_t>(d.length());
    return ok;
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
                                     uint64_t settingsGeneration, Key& key) {
    key = Key{};
    key.kind = store.kind;
    key.backupPolicy = backupPolicy;
    key.settingsGeneration = settingsGeneration;
    if (store.kind == KVR_STORE_MEMORY) {
        // An empty memory store gets no key, so its template is never kept.
        if (!store.buffer || store.usedSize < 1) return false;
        key.size = store.usedSize;
        key.digest = storeDigest(store.buffer, static_cast<size_t>(store.usedSize), seed_);
        return true;
    }
    if (!store.path) return false;
    key.path = store.path;
    return digestFile(key.path, seed_, key.digest, key.size);
}

std::shared_ptr<Template> OpenedTemplateCache::open(TemplateStoreDesc& store, int32_t backupPolicy,
                                                    const StoreAccess& access, uint64_t settingsGeneration,
                                                    int32_t& r) {
    Key before;
    const bool known = currentKey(store, backupPolicy, settingsGeneration, before);
    if (known && kept_ && before == key_) {
        // The caller's descriptor may be another object than the one the template was opened with,
        // though its contents match.
        template_->rebind(&store);
        r = 0;
        return template_;
    }
    forget();
    std::shared_ptr<Template> opened(new (std::nothrow) Template(backupPolicy, &store, access));
    if (!opened) {
        r = KVR_ERR_NO_MEMORY;
        return nullptr;
    }
    r = opened->open();
    // A failed open still returns its template, with the error in r, but isn't kept.
    if (r != 0 || !known) return opened;
    // A file can change between the digest and the open; before would then vouch for bytes the
    // template was not built from. Such a template is returned but not kept.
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
