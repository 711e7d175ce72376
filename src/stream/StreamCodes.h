// The small result codes shared by every stream and encrypting layer. The
// template code turns them into the library's error codes.
#pragma once

#include <cstdint>

namespace kvr {

inline constexpr int32_t kStreamNullRegion = -1;   // memory stream not open, or a null buffer
inline constexpr int32_t kStreamIoFailure = -5;    // open for writing, size query, read or write failed
inline constexpr int32_t kStreamNotOpen = -9;      // stream not open (or no layer behind a selector)
inline constexpr int32_t kStreamOutOfRegion = -12; // position or length outside a memory region
inline constexpr int32_t kStreamUnsupported = -22; // unsupported operation, or a malformed encrypted block
inline constexpr int32_t kStreamOutOfRange = -34;  // position out of range, or a refused file seek

}  // namespace kvr
