// Reading the plaintext data section back out of a stored template, for the
// seeds of the fuzz target that seals fuzzed plaintext into stores, and
// sealing plaintext into the authenticated format for that target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvrfuzz {

// The plaintext data section of a sound stored template, and its seed and
// mode; false when it cannot be read.
bool unsealStore(const std::vector<uint8_t>& stored, std::vector<uint8_t>& plain, int32_t& seed, uint32_t& mode);

// The plaintext sealed by the library's authenticated writer under the fuzz
// store key, for the fuzz model, with a fixed identifier and nonce; empty
// when it cannot be sealed.
// `compact` seals it as the compact generation's authenticated form.
std::vector<uint8_t> sealAuthenticated(const uint8_t* plain, size_t length, bool compact = false);

}  // namespace kvrfuzz
