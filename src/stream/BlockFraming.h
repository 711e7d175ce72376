// Framing shared by the CBC and GCM layers: PKCS#7-padded 16-byte plain
// blocks, read from a source one stored block at a time. Internal to the
// encrypting layers.
#pragma once

#include <cstdint>
#include <vector>

#include "stream/InputStream.h"

namespace kvr {

inline constexpr int32_t kCipherBlockBytes = 16;

// Reads exactly `count` bytes: the source's negative result unchanged, or -22
// when fewer bytes come.
inline int32_t readExactly(InputStream& source, uint8_t* dst, int32_t count) {
    const int32_t r = source.read(dst, count, 0);
    if (r < 0) return r;
    return r < count ? kStreamUnsupported : count;
}

// Data bytes of a last plain block: 16 minus its padding count, or -22 when
// the count lies outside 1 to 16 (a damaged block must not be read past).
inline int32_t lastBlockDataLength(const uint8_t plain[kCipherBlockBytes]) {
    const int32_t padding = plain[kCipherBlockBytes - 1];
    if (padding < 1 || padding > kCipherBlockBytes) return kStreamUnsupported;
    return kCipherBlockBytes - padding;
}

// Appends every remaining byte of `stream` to `out`; the count or a negative code.
int32_t readRemaining(InputStream& stream, std::vector<uint8_t>& out);

}  // namespace kvr
