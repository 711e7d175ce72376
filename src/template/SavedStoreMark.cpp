#include "template/SavedStoreMark.h"

#include <random>

#include "template/OpenedTemplateCache.h"

namespace kvr {

SavedStoreMark::SavedStoreMark() {
    // A seed of its own, so nobody can prepare bytes that collide with the
    // digest of the saved ones.
    std::random_device device;
    seed_ = (static_cast<uint64_t>(device()) << 32) ^ device();
}

void SavedStoreMark::remember(const uint8_t* bytes, size_t size) {
    known_ = bytes != nullptr && size > 0;
    if (!known_) return;
    size_ = size;
    digest_ = storeDigest(bytes, size, seed_);
}

bool SavedStoreMark::matches(const uint8_t* bytes, size_t size) const {
    return known_ && bytes != nullptr && size == size_ && storeDigest(bytes, size, seed_) == digest_;
}

}  // namespace kvr
