#include <array>
#include <cstring>

#include "template/CompactCodebook.h"

namespace kvr {
namespace {

int32_t partDistance(const uint8_t* a, const uint8_t* b) {
    int32_t sum = 0;
    for (int d = 0; d < kCompactPartBytes; ++d) {
        const int32_t diff = int32_t(a[d]) - int32_t(b[d]);
        sum += diff * diff;
    }
    return sum;
}

// The centres of each part by their first byte, lowest index first within a
// byte: a descriptor decoded from a store is found again at once, so saving
// a compact store does not search the codebook for what it read.
struct CentreBuckets {
    std::array<std::array<uint16_t, 257>, kCompactParts> start{};
    std::array<std::array<uint8_t, kCompactCentres>, kCompactParts> order{};
    CentreBuckets() {
        for (int p = 0; p < kCompactParts; ++p) {
            std::array<uint16_t, 257> counts{};
            for (int c = 0; c < kCompactCentres; ++c) ++counts[kCompactCodebook[p][c][0] + 1];
            for (int b = 0; b < 256; ++b) counts[b + 1] = static_cast<uint16_t>(counts[b + 1] + counts[b]);
            start[p] = counts;
            std::array<uint16_t, 257> next = counts;
            for (int c = 0; c < kCompactCentres; ++c) order[p][next[kCompactCodebook[p][c][0]]++] = static_cast<uint8_t>(c);
        }
    }
    // The lowest index of a centre equal to the part, or -1.
    int exact(int p, const uint8_t* part) const {
        for (int i = start[p][part[0]]; i < start[p][part[0] + 1]; ++i)
            if (std::memcmp(kCompactCodebook[p][order[p][i]], part, kCompactPartBytes) == 0) return order[p][i];
        return -1;
    }
};

}  // namespace

void encodeDescriptor(const uint8_t descriptor[kDescriptorBytes], uint8_t codes[kCompactParts]) {
    static const CentreBuckets buckets;
    for (int p = 0; p < kCompactParts; ++p) {
        const uint8_t* part = descriptor + p * kCompactPartBytes;
        if (const int found = buckets.exact(p, part); found >= 0) {
            codes[p] = static_cast<uint8_t>(found);
            continue;
        }
        const uint8_t(*centres)[kCompactPartBytes] = kCompactCodebook[p];
        int best = 0;
        int32_t bestDistance = partDistance(part, centres[0]);
        for (int c = 1; c < kCompactCentres && bestDistance > 0; ++c) {
            const int32_t d = partDistance(part, centres[c]);
            if (d < bestDistance) {
                bestDistance = d;
                best = c;
            }
        }
        codes[p] = static_cast<uint8_t>(best);
    }
}

void decodeDescriptor(const uint8_t codes[kCompactParts], uint8_t descriptor[kDescriptorBytes]) {
    for (int p = 0; p < kCompactParts; ++p)
        std::memcpy(descriptor + p * kCompactPartBytes, kCompactCodebook[p][codes[p]], kCompactPartBytes);
}

}  // namespace kvr
