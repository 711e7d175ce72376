// OpenedTemplateCache: keeps the template a verification opened, so the next
// verification of an unchanged store skips reading, decrypting and checking
// it again. An entry is served only when the store's current bytes have the
// digest of the bytes that were opened and checked, the store is the same
// kind (and file path), and no setting changed since (the context's settings
// generation): a store changed or damaged by anyone is opened afresh and
// reports what it reports. A template the flow changes is dropped, never
// served from memory: its saved bytes are checked by the next open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kvr.h"
#include "template/TemplateLoader.h"

namespace kvr {

class Template;

class OpenedTemplateCache {
public:
    OpenedTemplateCache();
    ~OpenedTemplateCache();
    OpenedTemplateCache(const OpenedTemplateCache&) = delete;
    OpenedTemplateCache& operator=(const OpenedTemplateCache&) = delete;

    // The opened template of the store: the kept one when the store is
    // unchanged, else a freshly opened one (kept when the open succeeded and
    // its bytes are known). r gets the open's result; the template is null
    // only when it could not be allocated.
    std::shared_ptr<Template> open(TemplateStoreDesc& store, int32_t backupPolicy, const StoreAccess& access,
                                   uint64_t settingsGeneration, int32_t& r);
    // Drops the kept template (after the flow changed it).
    void forget();

private:
    struct Key {
        uint32_t kind = 0;
        std::string path;
        int32_t backupPolicy = 0;
        uint64_t settingsGeneration = 0;
        int64_t size = -1;
        uint64_t digest = 0;
        bool operator==(const Key&) const = default;
    };
    // The key of the store's current bytes; false when they cannot be read.
    bool currentKey(const TemplateStoreDesc& store, int32_t backupPolicy, uint64_t settingsGeneration, Key& key);

    uint64_t seed_;
    bool kept_ = false;
    Key key_;
    std::shared_ptr<Template> template_;
};

// A 64-bit digest of bytes under a seed, fast enough to run over a whole
// store on every call; bytes may come in pieces of any size.
class StoreDigest {
public:
    explicit StoreDigest(uint64_t seed);
    void update(const uint8_t* data, size_t size);
    uint64_t value() const;
    uint64_t length() const { return total_; }

private:
    void stripe(const uint8_t* p);

    uint64_t lanes_[4];
    uint64_t seed_;
    uint64_t total_ = 0;
    uint8_t pending_[32] = {};
    size_t held_ = 0;
};
uint64_t storeDigest(const uint8_t* data, size_t size, uint64_t seed);
bool digestFile(const std::string& path, uint64_t seed, uint64_t& digest, int64_t& size);

}  // namespace kvr
