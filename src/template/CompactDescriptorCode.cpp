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

}  // namespace

void encodeDescriptor(const uint8_t descriptor[kDescriptorBytes], uint8_t codes[kCompactParts]) {
    for (int p = 0; p < kCompactParts; ++p) {
        const uint8_t* part = descriptor + p * kCompactPartBytes;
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
