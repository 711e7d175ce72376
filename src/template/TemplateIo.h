// Little-endian integers and exact-length transfers over the stream
// interfaces, shared by the template codec and the version probe.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "stream/InputStream.h"
#include "stream/OutputStream.h"

namespace kvr {

// Records are copied to and from storage as they lie in memory.
static_assert(std::endian::native == std::endian::little, "stored records are little-endian");

inline uint32_t getU32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void putU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Reads exactly `length` bytes (streams may hand out fewer per call).
inline bool readExact(InputStream& in, uint8_t* dst, int32_t length) {
    int32_t done = 0;
    while (done < length) {
        const int32_t n = in.read(dst, length - done, done);
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

inline bool readU32(InputStream& in, uint32_t& value) {
    uint8_t bytes[4];
    if (!readExact(in, bytes, 4)) return false;
    value = getU32(bytes);
    return true;
}
inline bool readI32(InputStream& in, int32_t& value) {
    uint32_t raw = 0;
    if (!readU32(in, raw)) return false;
    value = static_cast<int32_t>(raw);
    return true;
}

inline bool writeExact(OutputStream& out, const uint8_t* data, int32_t length) {
    return length == 0 || out.write(data, length) == length;
}
inline bool writeU32(OutputStream& out, uint32_t value) {
    uint8_t bytes[4];
    putU32(bytes, value);
    return writeExact(out, bytes, 4);
}
inline bool writeI32(OutputStream& out, int32_t value) { return writeU32(out, static_cast<uint32_t>(value)); }

// major * 1000000 + minor * 1000 + patch in 32-bit arithmetic, from the three
// words after the magic.
inline int32_t versionFromHeader(const uint8_t* header) {
    const uint32_t v = getU32(header + 4) * 1000000u + getU32(header + 8) * 1000u + getU32(header + 12);
    return static_cast<int32_t>(v);
}

inline constexpr uint8_t kTemplateMagic[4] = {'K', 'V', 'R', 'F'};
inline bool hasTemplateMagic(const uint8_t* bytes) { return std::memcmp(bytes, kTemplateMagic, 4) == 0; }

}  // namespace kvr
