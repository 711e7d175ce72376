// Stores built around a fuzzed plaintext data section: the first byte picks
// the encryption mode (its low three bits) and whether a touch is verified
// and enrolled against the store (its top bit), the next four the seed, the
// rest is the plaintext (finger count, directory, samples). Sealing it (the
// library's cipher layers, then digest and CRC) lets mutations reach the
// directory and sample parsers.
#include "StoreCalls.h"
#include "TemplateFixtures.h"
#include "template/TemplateIo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const uint32_t mode = (data[0] & 7u) % 6;
    const int32_t seed = static_cast<int32_t>(kvr::getU32(data + 1));
    kvrtest::StoreShape shape;
    shape.dataMode = mode;
    shape.seed = seed;
    const std::vector<uint8_t> stored = kvrtest::craftStore(std::vector<uint8_t>(data + 5, data + size), shape);
    kvrfuzz::exerciseMemoryStore(stored.data(), stored.size(), (data[0] & 0x80) != 0);
    return 0;
}
