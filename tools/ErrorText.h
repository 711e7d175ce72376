// Names and meanings of the library's error codes, for messages people read.
#pragma once

#include <cstdint>
#include <string>

namespace kvrtool {

const char* errorName(int32_t code);
const char* errorMeaning(int32_t code);
// "KVR_ERR_NO_MATCH (-60006): no enrolled finger matched the touch"
std::string describeError(int32_t code);

}  // namespace kvrtool
