// Foreground block map of a frame: which 8x8 blocks carry a usable ridge
// pattern. A block is usable when the direction map gives it a direction and
// it is not nearly white. The quality score (CSImageQuality) walks the result.
#pragma once

#include <cstdint>
#include <vector>

namespace kvr {

struct BlockMap {
    int32_t blockSize = 0;
    int32_t columns = 0;
    int32_t rows = 0;
    std::vector<int32_t> entries;  // columns * rows, row order: -1, or the ridge direction 0 ... 23
};

class ImageSegmentation {
public:
    virtual ~ImageSegmentation() = default;

    // Blocks of an 8-bit grey frame (rows without gaps). 0, or
    // KVR_ERR_BLOCK_MAPS when the maps cannot be computed (the direction
    // map's failures, an empty or oversized frame, no memory); `map` is
    // replaced only on success.
    int32_t segment(const uint8_t* image, int32_t width, int32_t height, BlockMap& map) const;
};

}  // namespace kvr
