// Reading the plaintext data section back out of a stored template, for the
// seeds of the fuzz target that seals fuzzed plaintext into stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvrfuzz {

// The plaintext data section of a sound stored template, and its seed and
// mode; false when it cannot be read.
bool unsealStore(const std::vector<uint8_t>& stored, std::vector<uint8_t>& plain, int32_t& seed, uint32_t& mode);

}  // namespace kvrfuzz
