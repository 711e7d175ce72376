// StoreKey: the host's secret for authenticated template stores, set through
// KVR_SetStoreKey and kept only inside the context that received it. It never
// leaves this object: callers get keys derived from it for one store (HKDF-
// SHA256 with the store's random identifier as salt). The bytes are wiped when
// the key changes, is removed or the context is destroyed. Never print or log
// anything this class holds or hands out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kvr {

inline constexpr int32_t kStoreKeySize = 32;

class StoreKey {
public:
    StoreKey() = default;
    ~StoreKey();
    StoreKey(const StoreKey&) = delete;
    StoreKey& operator=(const StoreKey&) = delete;

    // Replaces the key (the old bytes are wiped first).
    void set(const uint8_t key[kStoreKeySize], bool acceptOldStores);
    // Wipes the key; stores are then read and written as without a key.
    void clear();

    bool isSet() const { return set_; }
    // Whether stores of the unauthenticated generation are read (and
    // rewritten authenticated at their next save) while the key is set.
    bool acceptsOldStores() const { return acceptOldStores_; }

    // The 32-byte key of one store: HKDF-SHA256 of the host key with `salt`
    // (the store's identifier) and a fixed label. False without a key or when
    // the derivation fails (`out` is then wiped).
    bool deriveStoreKey(const uint8_t* salt, size_t saltLength, uint8_t out[kStoreKeySize]) const;

private:
    std::array<uint8_t, kStoreKeySize> key_{};
    bool set_ = false;
    bool acceptOldStores_ = false;
};

}  // namespace kvr
