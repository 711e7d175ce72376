// computeDirectionMap: padding, block layout, the raw per-block directions and
// the cleaning steps, in that order.
#include "image/DirectionMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kvr {
namespace {

using namespace dirmap;

// The analysis window must fit between the paddings of both sides.
constexpr int32_t kLeastImageSide = kGridSize + 1;

// Turns the exceptions of a failed vector allocation into false, so that callers can report a
// status code of their own for the buffer that could not be had.
template <class T>
bool allocate(std::vector<T>& v, size_t n, T fill) {
    try {
        v.assign(n, fill);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The direction, window, wave and angle values must equal the constants the tables are built for.
// The other checks protect the arithmetic here: blockSize is a divisor, and padValue must fit a
// byte before it is reduced to 6 bits.
bool parametersFitTables(const DirectionMapParameters& p) {
    return p.directionCount == kDirections && p.windowSize == kGridSize && p.waveCount == kWaves &&
           p.firstDirectionAngle == kLibraryMapParameters.firstDirectionAngle && p.blockSize >= 1 &&
           p.padValue >= 0 && p.padValue <= 255 && p.contrastPercentile >= 0 && p.contrastPercentile <= 100;
}

// pad_uchar_image and the reduction to 6 bits in one pass.
int32_t padSixBitImage(const uint8_t* image, int32_t width, int32_t height, int32_t padValue,
                       std::vector<uint8_t>& padded) {
    const int32_t pw = width + 2 * kGridPad;
    const int32_t ph = height + 2 * kGridPad;
    // The border value is shifted like the pixels, so both share the 0 to 63 scale: a padValue of
    // 128 is stored as 32.
    if (!allocate(padded, static_cast<size_t>(pw) * ph, static_cast<uint8_t>(padValue >> 2))) {
        std::fputs("ERROR : pad_uchar_image : malloc : pdata\n", stderr);
        return kMapNoPaddedImage;
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = image + static_cast<size_t>(y) * width;
        uint8_t* dst = padded.data() + static_cast<size_t>(y + kGridPad) * pw + kGridPad;
        for (int32_t x = 0; x < width; ++x) dst[x] = static_cast<uint8_t>(src[x] >> 2);
    }
    return kMapOk;
}

// Offsets of the blocks' top-left pixels in the padded image; the last block
// of each row and column is moved inwards so that no block reaches the pad.
int32_t blockOffsets(int32_t width, int32_t height, int32_t blockSize, std::vector<int32_t>& offsets,
                     int32_t& mw, int32_t& mh) {
    if (width < blockSize || height < blockSize) {
        std::fprintf(stderr, "ERROR : block_offsets : image must be at least %d by %d in size\n", blockSize,
                     blockSize);
        return kMapImageTooSmall;
    }
    const int32_t pw = width + 2 * kGridPad;
    // Rounds up, so a partial block at the edge still counts: width 100 with blocks of 8 gives 107
    // / 8 = 13 columns. The last one then starts at 92 instead of 96 and overlaps its neighbour by
    // four pixels.
    mw = (width + blockSize - 1) / blockSize;
    mh = (height + blockSize - 1) / blockSize;
    if (!allocate(offsets, static_cast<size_t>(mw) * mh, 0)) {
        std::fputs("ERROR : block_offsets : malloc : blkoffs\n", stderr);
        return kMapNoBlockOffsets;
    }
    for (int32_t by = 0; by < mh; ++by) {
        const int32_t row = kGridPad + (by == mh - 1 ? height - blockSize : by * blockSize);
        for (int32_t bx = 0; bx < mw; ++bx) {
            const int32_t column = kGridPad + (bx == mw - 1 ? width - blockSize : bx * blockSize);
            // Row and column are packed into one offset with the padded width as the stride;
            // genInitialMaps takes them apart again with / pw and % pw, so both must use the same
            // pw.
            offsets[static_cast<size_t>(by) * mw + bx] = row * pw + column;
        }
    }
    return kMapOk;
}

// Three row-major maps with one entry per block. A direction of -1 means none was found; the other
// two hold 0 or 1.
struct WorkingMaps {
    std::vector<int32_t> direction;
    std::vector<int32_t> lowContrast;
    std::vector<int32_t> lowFlow;
};

// The outcome of one block from its DFT powers.
void decideBlock(const DirectionPowers& powers, const DirectionMapParameters& parameters, WorkingMaps& maps,
                 size_t bi) {
    // A negative result marks low flow and leaves the direction at the -1 it was initialised with.
    const int32_t dir = blockDirection(powers, parameters);
    if (dir < 0) maps.lowFlow[bi] = 1;
    else maps.direction[bi] = dir;
}

void copyBlock(WorkingMaps& maps, size_t to, size_t from) {
    maps.direction[to] = maps.direction[from];
    maps.lowContrast[to] = maps.lowContrast[from];
    maps.lowFlow[to] = maps.lowFlow[from];
}

// Fills the three maps one block row at a time: place the windows, sort out those of low contrast,
// analyse the rest in batches, then copy the results to blocks that share a window. Returns the
// first error status it meets.
int32_t genInitialMaps(const std::vector<uint8_t>& padded, int32_t pw, int32_t ph,
                       const std::vector<int32_t>& offsets, int32_t mw, int32_t mh, const RotatedGrids& grids,
                       const DirectionMapParameters& parameters, WorkingMaps& maps) {
    const size_t blocks = static_cast<size_t>(mw) * mh;
    if (!allocate(maps.direction, blocks, -1)) {
        std::fputs("ERROR : gen_initial_maps : malloc : direction_map\n", stderr);
        return kMapNoDirectionMap;
    }
    if (!allocate(maps.lowContrast, blocks, 0)) {
        std::fputs("ERROR : gen_initial_maps : malloc : low_contrast_map\n", stderr);
        return kMapNoLowContrastMap;
    }
    if (!allocate(maps.lowFlow, blocks, 0)) {
        std::fputs("ERROR : gen_initial_maps : malloc : low_flow_map\n", stderr);
        return kMapNoLowFlowMap;
    }
    std::vector<int32_t> windowX;
    std::vector<int32_t> pending;
    if (!allocate(windowX, static_cast<size_t>(mw), 0) || !allocate(pending, static_cast<size_t>(mw), 0)) {
        std::fputs("ERROR : gen_initial_maps : malloc : direction_map\n", stderr);
        return kMapNoDirectionMap;
    }
    // Without the lane image every window is summed on its own, with the same result.
    LaneImage lanes;
    const bool batched = buildLaneImage(padded, grids, lanes);

    const int64_t xMin = grids.pad;
    const int64_t yMin = grids.pad;
    // The last origin at which the window still ends inside the image, with one pixel to spare. It
    // is not below xMin as long as the image is at least windowSize + 1 wide, which
    // computeDirectionMap checks beforehand.
    const int64_t xMax = pw - grids.pad - parameters.windowSize - 1;
    const int64_t yMax = ph - grids.pad - parameters.windowSize - 1;
    auto clampedOrigin = [&](int64_t v, int64_t lo, int64_t hi) {
        // Moves from the block's corner to the corner of the larger window around it. The 64-bit
        // arithmetic keeps the subtraction from overflowing for a large windowOffset.
        return static_cast<int32_t>(std::max(lo, std::min(hi, v - parameters.windowOffset)));
    };

    DirectionPowers powers;
    LaneRowSums laneSums;
    // Lies below any clamped y, so the first block row is computed and never looks for a row above
    // it.
    int32_t previousY = -1;
    for (int32_t by = 0; by < mh; ++by) {
        const size_t rowStart = static_cast<size_t>(by) * mw;
        const int32_t y = clampedOrigin(offsets[rowStart] / pw, yMin, yMax);
        // Near the edges the clamp gives neighbouring blocks the same window,
        // and so the same outcome.
        if (y == previousY) {
            // A whole row can be copied because the column offsets, and hence the window x
            // positions, are the same in all block rows.
            for (int32_t bx = 0; bx < mw; ++bx) copyBlock(maps, rowStart + bx, rowStart - mw + bx);
            continue;
        }
        previousY = y;

        int32_t pendingCount = 0;
        for (int32_t bx = 0; bx < mw; ++bx) {
            const size_t bi = rowStart + bx;
            windowX[bx] = clampedOrigin(offsets[bi] % pw, xMin, xMax);
            if (bx > 0 && windowX[bx] == windowX[bx - 1]) continue;  // copied below
            const uint8_t* window = padded.data() + static_cast<size_t>(y) * pw + windowX[bx];
            // Negative is an error status and ends the whole computation; positive means low
            // contrast, and such a block keeps direction -1 without a DFT; zero sends it on to the
            // analysis.
            const int32_t low = lowContrastBlock(window, pw, parameters.windowSize, parameters);
            if (low < 0) return low;
            if (low) {
                maps.lowContrast[bi] = 1;
            } else if (batched) {
                pending[pendingCount++] = bx;
            } else {
                dftDirPowers(window, grids, powers);
                decideBlock(powers, parameters, maps, bi);
            }
        }

        // Contrasted windows in batches of up to eight lying 8 pixels apart.
        while (pendingCount > 0) {
            const int32_t x0 = windowX[pending[0]];
            // The row sums are prepared once for the batch starting at x0; laneRowSumPowers then
            // takes the powers of one lane from them.
            laneRowSums(lanes, y * pw + x0, laneSums);
            int32_t rest = 0;  // windows left for a later batch (the first one is always taken)
            for (int32_t p = 0; p < pendingCount; ++p) {
                const int32_t bx = pending[p];
                const int32_t gap = windowX[bx] - x0;
                // Windows ascend in x, so the gap is never negative. With eight lanes 8 pixels
                // apart, origins 10, 18 and 26 are lanes 0, 1 and 2, while a gap of 64, or of 60
                // from a last block moved inwards, waits for a later batch.
                if (gap % kLaneStep == 0 && gap / kLaneStep < kLanes) {
                    laneRowSumPowers(laneSums, gap / kLaneStep, powers);
                    decideBlock(powers, parameters, maps, rowStart + bx);
                } else {
                    // Compacts the list in place: rest never passes p, so no unread entry is
                    // overwritten. The first window has gap 0 and is always taken, so the list
                    // shrinks in each round and the loop ends.
                    pending[rest++] = bx;
                }
            }
            pendingCount = rest;
        }

        // Runs after the batches, since a source block may have been pending until then. Going
        // left to right carries one result through a whole run of equal windows.
        for (int32_t bx = 1; bx < mw; ++bx)
            if (windowX[bx] == windowX[bx - 1]) copyBlock(maps, rowStart + bx, rowStart + bx - 1);
    }
    return kMapOk;
}

// Works out the block layout, makes the raw maps and cleans them. result is filled after the last
// step that can fail, so an error leaves it as it was.
int32_t genImageMaps(const std::vector<uint8_t>& padded, int32_t pw, int32_t ph, const RotatedGrids& grids,
                     const DirectionMapParameters& parameters, DirectionMap& result) {
    if (grids.gridWidth != grids.gridHeight) {
        std::fputs("ERROR : gen_image_maps : DFT grids must be square\n", stderr);
        return kMapGridsNotSquare;
    }
    const int32_t iw = pw - 2 * grids.pad;
    const int32_t ih = ph - 2 * grids.pad;
    std::vector<int32_t> offsets;
    int32_t mw = 0;
    int32_t mh = 0;
    int32_t status = blockOffsets(iw, ih, parameters.blockSize, offsets, mw, mh);
    if (status != kMapOk) return status;

    WorkingMaps maps;
    status = genInitialMaps(padded, pw, ph, offsets, mw, mh, grids, parameters, maps);
    if (status != kMapOk) return status;
    // Each step edits the direction map in place and works on what the step before left, so their
    // order affects the result. Smoothing and interpolation also consult the low-contrast flags.
    removeInconsistentDirections(maps.direction, mw, mh, parameters);
    smoothDirectionMap(maps.direction, maps.lowContrast, mw, mh, parameters);
    status = interpolateDirectionMap(maps.direction, maps.lowContrast, mw, mh, parameters);
    if (status != kMapOk) return status;

    // The outermost ring of blocks is never trusted.
    for (int32_t x = 0; x < mw; ++x) {
        // Comes after interpolation, so that no later step can put directions back into the
        // border. A map at most two blocks wide or high ends up with no directions at all.
        maps.direction[x] = -1;
        maps.direction[static_cast<size_t>(mh - 1) * mw + x] = -1;
    }
    for (int32_t y = 0; y < mh; ++y) {
        maps.direction[static_cast<size_t>(y) * mw] = -1;
        maps.direction[static_cast<size_t>(y) * mw + mw - 1] = -1;
    }

    result.blockSize = parameters.blockSize;
    result.width = mw;
    result.height = mh;
    result.directions = std::move(maps.direction);
    return kMapOk;
}

}  // namespace

// Checks the input, pads the image and builds the maps. Returns kMapOk or the status of the first
// failure, and writes to map on success alone.
int32_t computeDirectionMap(const uint8_t* image, int32_t width, int32_t height,
                            const DirectionMapParameters& parameters, DirectionMap& map) {
    // Must come first: the size checks below rely on blockSize being at least 1 and the window
    // having the table's size.
    if (!parametersFitTables(parameters)) {
        std::fputs("ERROR : gen_image_maps : parameters do not fit the direction tables\n", stderr);
        return kMapParametersDoNotFit;
    }
    if (!image || width < parameters.blockSize || height < parameters.blockSize) {
        const int32_t side = parameters.blockSize;
        std::fprintf(stderr, "ERROR : block_offsets : image must be at least %d by %d in size\n", side, side);
        return kMapImageTooSmall;
    }
    // Below this the analysis window cannot be placed inside the padded image.
    if (width < kLeastImageSide || height < kLeastImageSide) {
        std::fprintf(stderr, "ERROR : block_offsets : image must be at least %d by %d in size\n", kLeastImageSide,
                     kLeastImageSide);
        return kMapImageTooSmall;
    }
    // Pixel offsets of the padded image are int32.
    constexpr int64_t kMaxPaddedPixels = std::numeric_limits<int32_t>::max();
    // Divides instead of multiplying to compare the padded area with the int32 limit: a padded
    // 46340 by 46340 image passes, 46341 by 46341 does not. Passing also means that pw and ph
    // below fit int32.
    if (static_cast<int64_t>(width) + 2 * kGridPad > kMaxPaddedPixels / (static_cast<int64_t>(height) + 2 * kGridPad)) {
        std::fputs("ERROR : pad_uchar_image : malloc : pdata\n", stderr);
        return kMapNoPaddedImage;
    }

    const int32_t pw = width + 2 * kGridPad;
    const int32_t ph = height + 2 * kGridPad;
    RotatedGrids grids;
    int32_t status = initRotGrids(grids, pw, kGridPad);
    if (status != kMapOk) return status;
    std::vector<uint8_t> padded;
    status = padSixBitImage(image, width, height, parameters.padValue, padded);
    if (status != kMapOk) return status;

    DirectionMap result;
    status = genImageMaps(padded, pw, ph, grids, parameters, result);
    if (status != kMapOk) return status;
    map = std::move(result);
    return kMapOk;
}

}  // namespace kvr
