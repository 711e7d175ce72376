// Stores built around a fuzzed plaintext data section: the first byte picks
// the encryption mode (its low three bits), the compact generation (bit 5:
// compact samples in either container), the authenticated format instead
// (bit 6) and whether a touch is verified and enrolled against the store (its
// top bit), the next four the seed (unused by the authenticated format), the
// rest is the plaintext (finger count, directory, samples). Sealing it (the
// library's cipher layers, then digest and CRC, or the authenticated writer
// under the keyed context's key) lets mutations reach the directory and
// sample parsers behind either format's checks.
#include <cstdlib>

#include "SealedStore.h"
#include "StoreCalls.h"
#include "TemplateFixtures.h"
#include "template/TemplateIo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const bool touch = (data[0] & 0x80) != 0;
    const bool compact = (data[0] & 0x20) != 0;
    if ((data[0] & 0x40) != 0) {
        const std::vector<uint8_t> stored = kvrfuzz::sealAuthenticated(data + 5, size - 5, compact);
        if (stored.empty()) std::abort();  // any plaintext of the allowed length seals
        kvrfuzz::exerciseMemoryStore(stored.data(), stored.size(), touch, true);
        return 0;
    }
    const uint32_t mode = (data[0] & 7u) % 6;
    const int32_t seed = static_cast<int32_t>(kvr::getU32(data + 1));
    kvrtest::StoreShape shape;
    shape.dataMode = mode;
    shape.seed = seed;
    if (compact) {
        shape.major = 3;
        shape.minor = 0;
        shape.patch = 0;
    }
    const std::vector<uint8_t> stored = kvrtest::craftStore(std::vector<uint8_t>(data + 5, data + size), shape);
    kvrfuzz::exerciseMemoryStore(stored.data(), stored.size(), touch);
    return 0;
}
