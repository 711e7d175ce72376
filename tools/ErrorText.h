// Names and meanings of the library's error codes, for messages people read,
// and what a refused store most likely is, from what its first bytes show.
#pragma once

#include <cstdint>
#include <string>

namespace kvrtool {

const char* errorName(int32_t code);
const char* errorMeaning(int32_t code);
// "KVR_ERR_NO_MATCH (-60006): no enrolled finger matched the touch"
std::string describeError(int32_t code);

// What the bytes of a store file show without its key: whether it is there,
// its format version (0: nothing this build recognises as a store) and, for
// an authenticated store, the sensor model its header records.
struct StoreFileFacts {
    bool exists = false;
    bool empty = true;
    int32_t version = 0;
    std::string model;  // empty unless the store records its model
    bool authenticated() const;
};
StoreFileFacts probeStoreFile(const std::string& path);

// The call a store error came from, and how the store was opened.
enum class StoreCall { Enrol, Verify, Query };
struct StoreSituation {
    StoreCall call = StoreCall::Query;
    bool keyGiven = false;   // --key-file
    bool acceptOld = false;  // --accept-old-stores
};

// describeError and, for the codes a store gives, what to look at, told
// apart where the store's header allows:
// "...: nothing is stored that can be opened; there is no store at 'x.tpl' yet (enrol a finger first)"
std::string describeStoreError(int32_t code, const std::string& storePath, const StoreSituation& situation = {});

}  // namespace kvrtool
