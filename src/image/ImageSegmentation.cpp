#include "image/ImageSegmentation.h"

#include <cstring>
#include <limits>

#include "image/DirectionMap.h"
#include "kvr.h"

namespace kvr {
namespace {

// The direction map never trusts its outer ring of blocks, so the frame is
// framed in white first and those blocks fall on the border.
constexpr int32_t kBorder = 16;
constexpr uint8_t kBorderValue = 255;
// Brightness windows: 7x7 pixels at a step of 7 (not the block size).
constexpr int32_t kBrightnessWindow = 7;
constexpr int32_t kBrightnessStep = 7;
constexpr int32_t kWhiteWindowSum = 9849;  // a mean of at least 201

}  // namespace

int32_t ImageSegmentation::segment(const uint8_t* image, int32_t width, int32_t height, BlockMap& map) const {
    constexpr int32_t kMaxSide = std::numeric_limits<int32_t>::max() - 2 * kBorder;
    if (!image || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return KVR_ERR_BLOCK_MAPS;
    try {
        const int32_t bw = width + 2 * kBorder;
        const int32_t bh = height + 2 * kBorder;
        std::vector<uint8_t> bordered(static_cast<size_t>(bw) * bh, kBorderValue);
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(bordered.data() + static_cast<size_t>(y + kBorder) * bw + kBorder,
                        image + static_cast<size_t>(y) * width, static_cast<size_t>(width));

        DirectionMap directions;
        if (computeDirectionMap(bordered.data(), bw, bh, kLibraryMapParameters, directions) != 0)
            return KVR_ERR_BLOCK_MAPS;

        const int32_t b = directions.blockSize;
        const int32_t k = kBorder / b;
        BlockMap result;
        result.blockSize = b;
        result.columns = directions.width - 2 * k;
        result.rows = directions.height - 2 * k;
        if (result.columns < 1 || result.rows < 1) return KVR_ERR_BLOCK_MAPS;
        result.entries.resize(static_cast<size_t>(result.columns) * result.rows);
        for (int32_t r = 0; r < result.rows; ++r)
            for (int32_t c = 0; c < result.columns; ++c)
                result.entries[static_cast<size_t>(r) * result.columns + c] =
                    directions.directions[static_cast<size_t>(r + k) * directions.width + c + k];

        // Brightness windows are placed in frame coordinates. They lie inside
        // the frame for every sensor model; on a frame so small that one does
        // not, it is read from the bordered copy, whose pixels outside the
        // frame are white.
        for (int32_t r = 0; r < result.rows; ++r) {
            for (int32_t c = 0; c < result.columns; ++c) {
                int32_t& entry = result.entries[static_cast<size_t>(r) * result.columns + c];
                if (entry < 0) continue;
                const int32_t x0 = kBrightnessStep * c + kBorder;
                const int32_t y0 = kBrightnessStep * r + kBorder;
                int32_t sum = 0;
                for (int32_t y = y0; y < y0 + kBrightnessWindow && y < bh; ++y)
                    for (int32_t x = x0; x < x0 + kBrightnessWindow && x < bw; ++x)
                        sum += bordered[static_cast<size_t>(y) * bw + x];
                if (sum >= kWhiteWindowSum) entry = -1;
            }
        }
        map = std::move(result);
        return 0;
    } catch (const std::exception&) {
        return KVR_ERR_BLOCK_MAPS;
    }
}

}  // namespace kvr
