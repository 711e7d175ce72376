// Names and meanings of the library's error codes, for messages people read.
#pragma once

#include <cstdint>
#include <string>

namespace kvrtool {

const char* errorName(int32_t code);
const char* errorMeaning(int32_t code);
// "KVR_ERR_NO_MATCH (-60006): no enrolled finger matched the touch"
std::string describeError(int32_t code);
// describeError and, for the codes a store gives, what to look at:
// "...: nothing is stored that can be opened; there is no store at 'x.tpl' yet (enrol a finger first)"
std::string describeStoreError(int32_t code, const std::string& storePath);

}  // namespace kvrtool
