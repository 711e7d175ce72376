// Building stored templates around a data section given as plaintext, with
// the library's own stream layers, digest and CRC, so that fuzzed plaintext
// reaches the record parser instead of dying at the digest; and reading the
// plaintext back out of a stored template (for seed inputs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvrfuzz {

// A stored template (current format version) whose data section is `plain`
// encrypted in `mode` (0 to 5) with the key of `seed`.
std::vector<uint8_t> sealStore(const uint8_t* plain, size_t length, int32_t seed, uint32_t mode);

// The plaintext data section of a sound stored template, and its seed and
// mode; false when it cannot be read.
bool unsealStore(const std::vector<uint8_t>& stored, std::vector<uint8_t>& plain, int32_t& seed, uint32_t& mode);

}  // namespace kvrfuzz
