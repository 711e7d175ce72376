// Ridge-flow direction map: one quantised ridge direction (0 ... 23, covering
// half a turn) per 8x8 block of a grey image, or -1 where the block shows no
// reliable flow. Each block is analysed in a 24x24 window: the window is
// sampled along 24 rotated grids, the grid rows are summed and a small DFT over
// the row sums finds the dominant orientation; the raw map is then cleaned by
// neighbourhood tests, smoothing and interpolation.
//
// ImageSegmentation is the only caller of computeDirectionMap; the step
// functions in namespace dirmap are exposed so that tests can pin them down.
// Every failure prints one line to stderr and returns its own negative code.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kvr {

// The parameters of the map. Only these fields are read. The fields that
// shape the tables (directionCount, windowSize, waveCount, firstDirectionAngle)
// must keep their values, blockSize must be positive, padValue a grey value and
// contrastPercentile a percentage; computeDirectionMap refuses other blocks.
struct DirectionMapParameters {
    int32_t padValue = 128;               // grey value of the padding around the image
    int32_t blockSize = 8;                // side of a map block in pixels
    int32_t windowSize = 24;              // side of the analysis window and of the rotated grids
    int32_t windowOffset = 8;             // window origin lies this far up and left of the block
    int32_t directionCount = 24;          // quantised ridge directions
    double firstDirectionAngle = 1.5707963267948966;  // pi/2: direction 0
    int32_t minValidNeighbours = 3;       // fewer valid neighbours: a direction is removed
    double minDirectionStrength = 0.2;    // least trusted neighbourhood strength
    int32_t maxDirectionDistance = 3;     // greatest distance to the neighbourhood average
    int32_t minSmoothNeighbours = 7;      // valid neighbours to give an empty block a direction
    int32_t minInterpolationNeighbours = 2;
    int32_t contrastPercentile = 10;
    int32_t minContrastSpread = 5;
    int32_t waveCount = 4;
    double minPeakPower = 100000.0;
    double minNormPower = 3.8;
    double maxFirstWavePower = 50000000.0;
    int32_t forkStep = 2;
    double forkPeakFraction = 0.7;
    double forkNormFraction = 0.75;
};

inline constexpr DirectionMapParameters kLibraryMapParameters{};

// Failure codes; each comes with its own line on stderr.
enum DirectionMapStatus : int32_t {
    kMapOk = 0,
    kMapPadTooSmall = -32,
    kMapNoGridList = -33,
    kMapNoGrid = -34,
    kMapImageTooSmall = -80,
    kMapNoBlockOffsets = -81,
    kMapNoPaddedImage = -160,
    kMapNoLowPercentile = -510,
    kMapNoHighPercentile = -511,
    kMapNoInterpolationCopy = -520,
    kMapGridsNotSquare = -540,
    kMapNoDirectionMap = -550,
    kMapNoLowContrastMap = -551,
    kMapNoLowFlowMap = -552,
    kMapParametersDoNotFit = -560,
};

struct DirectionMap {
    int32_t blockSize = 0;
    int32_t width = 0;   // blocks per row
    int32_t height = 0;  // block rows
    std::vector<int32_t> directions;  // width * height, row order; -1 or 0 ... 23
};

// Computes the map of an 8-bit grey image of width x height pixels (rows
// without gaps). On success (0) `map` is replaced; on failure it is untouched.
int32_t computeDirectionMap(const uint8_t* image, int32_t width, int32_t height,
                            const DirectionMapParameters& parameters, DirectionMap& map);

namespace dirmap {

inline constexpr int32_t kDirections = 24;
inline constexpr int32_t kGridSize = 24;     // also the wave length
inline constexpr int32_t kWaves = 4;
inline constexpr int32_t kStatWaves = kWaves - 1;  // the first wave is not ranked
inline constexpr int32_t kGridPad = 13;      // padding around the image for the rotated grids
inline constexpr double kTruncScale = 16384.0;

// Rounds half away from zero.
int32_t roundHalfAway(double x);
// x replaced by round(x * 16384) / 16384 (half away from zero), so that later
// comparisons and roundings do not depend on the last bits of a double.
double truncatePrecision(double x);
// Rounded to 6 decimal places, half away from zero.
double roundSixDecimals(double x);

// Direction i as the doubled angle 2*pi*i/24, so that opposite orientations
// coincide when directions are averaged.
struct DirectionTable {
    std::array<double, kDirections> cos{};
    std::array<double, kDirections> sin{};
};
const DirectionTable& directionTable();

// Waves k = 1 ... 4 (index 0 ... 3) over j = 0 ... 23.
struct WaveTable {
    std::array<std::array<double, kGridSize>, kWaves> cos{};
    std::array<std::array<double, kGridSize>, kWaves> sin{};
};
const WaveTable& waveTable();

// Rotated sampling grids as pixel offsets from a window origin, for images of
// a given padded row length.
struct RotatedGrids {
    int32_t pad = 0;
    int32_t gridWidth = 0;
    int32_t gridHeight = 0;
    std::vector<std::vector<int32_t>> grids;  // [direction][row * gridWidth + column]
};
// Grid (column, row) positions relative to the window origin, independent of
// the image: [direction][row * 24 + column] = {x, y}.
const std::vector<std::array<int16_t, 2>>& gridPositions(int32_t direction);
int32_t initRotGrids(RotatedGrids& grids, int32_t paddedWidth, int32_t pad);

// Spread test of one window (6-bit pixels, row length `stride`): 1 low
// contrast, 0 contrasted, or a negative failure code.
int32_t lowContrastBlock(const uint8_t* window, int32_t stride, int32_t size,
                         const DirectionMapParameters& parameters);

// powers[wave][direction].
using DirectionPowers = std::array<std::array<double, kDirections>, kWaves>;
// Sums of the pixels along each grid row: [direction][grid row].
using GridRowSums = std::array<std::array<int32_t, kGridSize>, kDirections>;
void gridRowSums(const uint8_t* window, const RotatedGrids& grids, GridRowSums& sums);
// The DFT powers of the row sums of every direction.
void rowSumPowers(const GridRowSums& sums, DirectionPowers& powers);
// gridRowSums followed by rowSumPowers.
void dftDirPowers(const uint8_t* window, const RotatedGrids& grids, DirectionPowers& powers);

// The padded image seen through eight lanes: lane k of entry i holds pixel
// i + 8k (0 beyond the image). One vector load then samples the same grid
// point of eight windows lying 8 pixels apart, which is how neighbouring
// blocks of a map row are laid out; the sums are the same integers as the
// window-by-window ones.
inline constexpr int32_t kLanes = 8;
inline constexpr int32_t kLaneStep = 8;
using LaneVector = uint16_t __attribute__((vector_size(2 * kLanes)));
struct LaneImage {
    std::vector<LaneVector> entries;
    std::vector<int32_t> gridBytes;  // the grids' offsets in bytes of `entries`
};
// False when the lane image cannot be allocated.
bool buildLaneImage(const std::vector<uint8_t>& padded, const RotatedGrids& grids, LaneImage& image);
// [direction][grid row], lane k for the window at origin + 8k.
using LaneRowSums = std::array<std::array<LaneVector, kGridSize>, kDirections>;
// Row sums of the windows at origin + 8k, k = 0 ... 7; origin must be a valid
// window origin (the other lanes may be junk and are for the caller to ignore).
void laneRowSums(const LaneImage& image, int32_t origin, LaneRowSums& sums);
// rowSumPowers of one lane.
void laneRowSumPowers(const LaneRowSums& sums, int32_t lane, DirectionPowers& powers);

// Statistics of waves index 1 ... 3; order[] ranks them by powmax * pownorm.
struct PowerStats {
    std::array<int32_t, kStatWaves> order{};
    std::array<double, kStatWaves> powmax{};
    std::array<int32_t, kStatWaves> powmaxDir{};
    std::array<double, kStatWaves> pownorm{};
};
PowerStats powerStats(const DirectionPowers& powers, int32_t waveCount);
int32_t primaryDirTest(const DirectionPowers& powers, const PowerStats& stats, int32_t statCount,
                       const DirectionMapParameters& parameters);
int32_t forkTest(const DirectionPowers& powers, const PowerStats& stats,
                 const DirectionMapParameters& parameters);
// The block's direction from its powers, or -1 (low flow).
int32_t blockDirection(const DirectionPowers& powers, const DirectionMapParameters& parameters);

struct NeighbourAverage {
    int32_t direction = -1;  // -1 when there is no trusted average
    double strength = 0.0;
    int32_t validCount = 0;
};
NeighbourAverage averageNeighbourDirection(const std::vector<int32_t>& map, int32_t mw, int32_t mh,
                                           int32_t x, int32_t y, const DirectionMapParameters& parameters);
void removeInconsistentDirections(std::vector<int32_t>& map, int32_t mw, int32_t mh,
                                  const DirectionMapParameters& parameters);
void smoothDirectionMap(std::vector<int32_t>& map, const std::vector<int32_t>& lowContrast, int32_t mw,
                        int32_t mh, const DirectionMapParameters& parameters);
int32_t interpolateDirectionMap(std::vector<int32_t>& map, const std::vector<int32_t>& lowContrast,
                                int32_t mw, int32_t mh, const DirectionMapParameters& parameters);

}  // namespace dirmap
}  // namespace kvr
