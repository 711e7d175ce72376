// Raw stored bytes, as a host's memory store, through every export that
// reads a store.
#include "StoreCalls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kvrfuzz::exerciseMemoryStore(data, size, true);
    return 0;
}
