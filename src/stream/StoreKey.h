// StoreKey: the host's secret for authenticated template stores, set through
// KVR_SetStoreKey and kept only inside the context that received it. It never
// leaves this object: callers get keys derived from it for one store (HKDF-
// SHA256 with the store's random identifier as salt, and the host's store
// binding, when one is set, in the label). The key bytes are wiped when the
// key changes, is removed or the context is destroyed. Never print or log
// anything this class holds or hands out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvr {

inline constexpr int32_t kStoreKeySize = 32;
// The longest store binding a host may set.
inline constexpr int32_t kMaxStoreBindingSize = 256;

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

    // The host's store binding (a user or slot identifier, 1 to 256 bytes;
    // empty: none). It outlives changes of the key itself: set and clear
    // leave it alone.
    void setBinding(const uint8_t* bytes, size_t size);
    const std::vector<uint8_t>& binding() const { return binding_; }
    bool isBound() const { return !binding_.empty(); }

    // The 32-byte key of one store: HKDF-SHA256 of the host key with `salt`
    // (the store's identifier) and a fixed label, followed by the binding's
    // length and bytes when `bound` and a binding is set. False without a key
    // or when the derivation fails (`out` is then wiped).
    bool deriveStoreKey(const uint8_t* salt, size_t saltLength, uint8_t out[kStoreKeySize], bool bound = true) const;

private:
    std::array<uint8_t, kStoreKeySize> key_{};
    bool set_ = false;
    bool acceptOldStores_ = false;
    std::vector<uint8_t> binding_;
};

}  // namespace kvr
