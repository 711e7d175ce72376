// SavedStoreMark: what a context remembers of the memory store it last
// saved (the length and a digest of its bytes under a seed of its own), so
// that its next open of the store can tell the bytes are exactly those this
// library wrote. Their data digest then holds by construction and the open
// does not compute it again; every other check and the whole decoding run
// as always, and a store changed in any byte is checked in full.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvr {

class SavedStoreMark {
public:
    SavedStoreMark();

    void remember(const uint8_t* bytes, size_t size);
    void forget() { known_ = false; }
    // Whether `bytes` are the ones last remembered.
    bool matches(const uint8_t* bytes, size_t size) const;

private:
    uint64_t seed_;
    bool known_ = false;
    size_t size_ = 0;
    uint64_t digest_ = 0;
};

}  // namespace kvr
