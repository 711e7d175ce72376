// Identifier texts of stored fingers: a version-4 UUID (RFC 4122) in its
// 36-character text form, drawn when a finger is first stored and kept for
// the finger's lifetime. Template::setSamples makes up to five candidates per
// finger and keeps the first one the store does not hold yet.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kvr {

using UuidBytes = std::array<uint8_t, 16>;

// Fills `out` with 16 bytes from the cryptographic generator, each shifted by
// `attempt` (mod 256), with the version-4 and RFC 4122 variant bits set.
// False when the generator fails.
bool generateUuid(int32_t attempt, UuidBytes& out);

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower-case hexadecimal.
std::string formatUuid(const UuidBytes& bytes);

// formatUuid of generateUuid; empty when the generator fails.
std::string makeFingerUuid(int32_t attempt);

// A random int32 from the cryptographic generator in 0 to INT32_MAX (never
// -1, which marks "no seed yet"). False when the generator fails.
bool randomDataSeed(int32_t& seed);

}  // namespace kvr
