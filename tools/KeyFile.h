// The store key file of the kvr tool (--key-file): 32 raw bytes, or 64 hex
// digits with optional surrounding white space. A file that its group or
// other users may read is refused, as is anything but a regular file. The
// key bytes are never printed; the caller wipes them after use.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kvrtool {

using StoreKeyBytes = std::array<uint8_t, 32>;

// True with `key` filled; false with a message in `error` (which never holds
// key material).
bool readKeyFile(const std::string& path, StoreKeyBytes& key, std::string& error);

}  // namespace kvrtool
