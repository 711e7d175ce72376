/*
 * Drains a stream through a 4096-byte stack buffer until a read gives 0; a failure returns its
 * code but leaves bytes already appended in place.
 */
#include "stream/BlockFraming.h"

#include <vector>

namespace kvr {

int32_t readRemaining(InputStream& stream, std::vector<uint8_t>& out) {
    constexpr int32_t kChunk = 4096;
    uint8_t buffer[kChunk];
    int32_t total = 0;
    for (;;) {
        const int32_t r = stream.read(buffer, kChunk, 0);
        if (r < 0) return r;
        if (r == 0) return total;
        out.insert(out.end(), buffer, buffer + r);
        total += r;
    }
}

}  // namespace kvr
