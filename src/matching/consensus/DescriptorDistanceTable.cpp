#include "matching/consensus/DescriptorDistanceTable.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "image/VectorUnits.h"
#include "matching/IPMatcher.h"
#include "matching/consensus/DescriptorDistanceTable_neon.h"
#include "matching/consensus/NeighbourList.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KVR_TABLE_X86 1
#endif
#if defined(__aarch64__) || defined(__arm__)
#define KVR_TABLE_NEON 1
#endif

namespace kvr {
namespace {

constexpr size_t kLanes = 8;  // template keypoints per pass
constexpr size_t kBlocks = kDescriptorBytes / 16;
static_assert(kDescriptorBytes % 16 == 0, "descriptors are walked in 16-byte blocks");
// The byte kernel walks five 32-byte chunks; its rows are zero-padded.
constexpr size_t kNarrowBytes = 160;
static_assert(kNarrowBytes >= static_cast<size_t>(kDescriptorBytes) && kNarrowBytes % 32 == 0);
static_assert(kNarrowBytes == neon::kTableRowBytes, "the NEON kernel reads the same byte rows");
constexpr uint8_t kNarrowTop = 127;  // largest byte of a row the byte kernel takes
// Probe keypoints whose distances to the whole template are held at once.
constexpr size_t kProbeGroup = 16;
constexpr int32_t kNoDistance = INT32_MAX;  // above every distance of two descriptors

// The byte kernel sums ten byte products in each 16-bit lane: bytes 2k and
// 2k + 1 of each 32-byte chunk. The largest squared length of such ten bytes
// of a row bounds, with the other side's, every lane sum (Cauchy-Schwarz).
int32_t laneEnergy(const uint8_t* row) {
    int32_t most = 0;
    for (size_t k = 0; k < 16; ++k) {
        int32_t e = 0;
        for (size_t c = 0; c < kNarrowBytes; c += 32) e += row[c + 2 * k] * row[c + 2 * k] + row[c + 2 * k + 1] * row[c + 2 * k + 1];
        most = std::max(most, e);
    }
    return most;
}

using RowMeasure = DescriptorRows::Measure;

RowMeasure measureRowPortable(const uint8_t* d) {
    uint8_t row[kNarrowBytes] = {};
    std::memcpy(row, d, kDescriptorBytes);
    RowMeasure m{true, 0, laneEnergy(row)};
    for (size_t b = 0; b < kNarrowBytes; ++b) {
        m.small = m.small && row[b] <= kNarrowTop;
        m.length += row[b] * row[b];
    }
    return m;
}

#ifdef KVR_TABLE_X86
// Adds the pair energies of chunk c to the lane sums (low: lanes 0-7).
__attribute__((target("avx2"))) inline void energy(__m256i c, __m256i& low, __m256i& high) {
    const __m256i e = _mm256_maddubs_epi16(c, c);
    low = _mm256_add_epi32(low, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(e)));
    high = _mm256_add_epi32(high, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(e, 1)));
}

// The same with one multiply-add per chunk: for bytes below 128 each 16-bit
// lane of maddubs(v, v) is exactly the energy of bytes 2k and 2k + 1, so the
// lane energies are the sums of those lanes over the chunks, and the length
// their total. A row with a larger byte is measured by the portable code.
// The descriptor is read in place, its last chunk zero-extended as the
// padded row is.
__attribute__((target("avx2"))) RowMeasure measureRow(const uint8_t* d) {
    static_assert(kNarrowBytes == 160 && kDescriptorBytes == 144);
    // Named chunks, not an array: GCC moved an array of them through the
    // stack in halves, and every reload then waited on two stores.
    const auto at = [d](size_t offset) { return reinterpret_cast<const __m256i*>(d + offset); };
    const __m256i c0 = _mm256_loadu_si256(at(0)), c1 = _mm256_loadu_si256(at(32)), c2 = _mm256_loadu_si256(at(64)),
                  c3 = _mm256_loadu_si256(at(96));
    const __m256i c4 = _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 128)));
    const __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(c0, c1), _mm256_or_si256(c2, c3)), c4);
    if (_mm256_movemask_epi8(any) != 0) return measureRowPortable(d);  // a byte of 128 or more
    __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
    energy(c0, low, high);
    energy(c1, low, high);
    energy(c2, low, high);
    energy(c3, low, high);
    energy(c4, low, high);
    // The length is the sum of the sixteen lane energies, the lane energy
    // their largest.
    const __m256i sum8 = _mm256_add_epi32(low, high), max8 = _mm256_max_epi32(low, high);
    __m128i sum4 = _mm_add_epi32(_mm256_castsi256_si128(sum8), _mm256_extracti128_si256(sum8, 1));
    __m128i max4 = _mm_max_epi32(_mm256_castsi256_si128(max8), _mm256_extracti128_si256(max8, 1));
    sum4 = _mm_add_epi32(sum4, _mm_shuffle_epi32(sum4, 0x4E));
    max4 = _mm_max_epi32(max4, _mm_shuffle_epi32(max4, 0x4E));
    sum4 = _mm_add_epi32(sum4, _mm_shuffle_epi32(sum4, 0xB1));
    max4 = _mm_max_epi32(max4, _mm_shuffle_epi32(max4, 0xB1));
    return RowMeasure{true, _mm_cvtsi128_si32(sum4), _mm_cvtsi128_si32(max4)};
}
#else
RowMeasure measureRow(const uint8_t* d) { return measureRowPortable(d); }
#endif

// Lays the descriptors out for the kernels, padded with zero rows to `rows`:
// bytes in rows of kNarrowBytes (zero past kDescriptorBytes), whether each
// row's bytes are all at most 127 (the ones the byte kernel can take), the
// squared lengths, and, when `wide`, 16-bit values in rows of
// kDescriptorBytes (the probe side of the 16-bit kernel). With `grouped`,
// the rows the byte kernel can take come first, each part in keypoint
// order, and order[row] names the keypoint of each row: a block of eight
// takes the byte kernel only when all of its rows can, and the few rows with
// a larger byte, scattered, would send a sixth of the blocks to the dearer
// kernel.
void layOut(const FeatureSet& set, size_t rows, bool wide, bool grouped, DescriptorRows& out) {
    out.narrow.assign(rows * kNarrowBytes, 0);
    out.small.assign(rows, 1);
    out.length.assign(rows, 0);
    out.lane.assign(rows, 0);
    if (wide) out.wide.assign(rows * kDescriptorBytes, 0);
    // Each row measured once, in keypoint order.
    std::vector<RowMeasure>& measures = out.measures;
    measures.resize(set.size());
    for (size_t i = 0; i < set.size(); ++i) measures[i] = measureRow(set[i].descriptor);
    out.order.clear();
    for (size_t i = 0; i < set.size(); ++i)
        if (!grouped || measures[i].small) out.order.push_back(static_cast<int32_t>(i));
    if (grouped)
        for (size_t i = 0; i < set.size(); ++i)
            if (!measures[i].small) out.order.push_back(static_cast<int32_t>(i));
    for (size_t row = 0; row < set.size(); ++row) {
        const size_t i = static_cast<size_t>(out.order[row]);
        const RowMeasure& m = measures[i];
        const uint8_t* d = set[i].descriptor;
        std::memcpy(out.narrow.data() + row * kNarrowBytes, d, kDescriptorBytes);
        out.small[row] = m.small ? 1 : 0;
        out.length[row] = m.length;
        out.lane[row] = m.lane;
        if (wide)
            std::copy(d, d + kDescriptorBytes, out.wide.begin() + static_cast<std::ptrdiff_t>(row * kDescriptorBytes));
    }
}

using Neighbour = DescriptorDistanceTable::Neighbour;

using neighbours::nearer;
using neighbours::offer;

#ifdef KVR_TABLE_X86
__attribute__((target("avx2"))) inline __m256i loadWide(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Sixteen template bytes widened to 16-bit values.
__attribute__((target("avx2"))) inline __m256i loadByteRow(const uint8_t* t) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

// Squared distances of probe descriptor p (16-bit values) to the eight
// template descriptors at t (byte rows of kNarrowBytes): |p - t|^2 =
// |p|^2 + |t|^2 - 2 p.t, exact in 32-bit integers for any bytes. The block
// loop is kept rolled: unrolled, the compiler moved every product ahead of
// the sums and spilled them to the stack, which doubled the cost.
__attribute__((target("avx2"))) inline __m256i eightDistances(const int16_t* p, const uint8_t* t, __m256i lengthT,
                                                              __m256i lengthP) {
    __m256i v = loadWide(p);
    __m256i s0 = _mm256_madd_epi16(v, loadByteRow(t)), s1 = _mm256_madd_epi16(v, loadByteRow(t + kNarrowBytes)),
            s2 = _mm256_madd_epi16(v, loadByteRow(t + 2 * kNarrowBytes)),
            s3 = _mm256_madd_epi16(v, loadByteRow(t + 3 * kNarrowBytes)),
            s4 = _mm256_madd_epi16(v, loadByteRow(t + 4 * kNarrowBytes)),
            s5 = _mm256_madd_epi16(v, loadByteRow(t + 5 * kNarrowBytes)),
            s6 = _mm256_madd_epi16(v, loadByteRow(t + 6 * kNarrowBytes)),
            s7 = _mm256_madd_epi16(v, loadByteRow(t + 7 * kNarrowBytes));
#pragma GCC unroll 1
    for (size_t b = 1; b < kBlocks; ++b) {
        v = loadWide(p + 16 * b);
        const uint8_t* tb = t + 16 * b;
        s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(v, loadByteRow(tb)));
        s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(v, loadByteRow(tb + kNarrowBytes)));
        s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(v, loadByteRow(tb + 2 * kNarrowBytes)));
        s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(v, loadByteRow(tb + 3 * kNarrowBytes)));
        s4 = _mm256_add_epi32(s4, _mm256_madd_epi16(v, loadByteRow(tb + 4 * kNarrowBytes)));
        s5 = _mm256_add_epi32(s5, _mm256_madd_epi16(v, loadByteRow(tb + 5 * kNarrowBytes)));
        s6 = _mm256_add_epi32(s6, _mm256_madd_epi16(v, loadByteRow(tb + 6 * kNarrowBytes)));
        s7 = _mm256_add_epi32(s7, _mm256_madd_epi16(v, loadByteRow(tb + 7 * kNarrowBytes)));
    }
    const __m256i h0 = _mm256_hadd_epi32(_mm256_hadd_epi32(s0, s1), _mm256_hadd_epi32(s2, s3));
    const __m256i h1 = _mm256_hadd_epi32(_mm256_hadd_epi32(s4, s5), _mm256_hadd_epi32(s6, s7));
    const __m256i dot =
        _mm256_add_epi32(_mm256_permute2x128_si256(h0, h1, 0x20), _mm256_permute2x128_si256(h0, h1, 0x31));
    return _mm256_sub_epi32(_mm256_add_epi32(lengthT, lengthP), _mm256_slli_epi32(dot, 1));
}

__attribute__((target("avx2"))) inline __m256i loadBytes(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The dot products of the probe chunks v0..v4 with one template row, in
// eight 32-bit lanes to be summed. Each 16-bit lane of the byte products
// collects ten products; see eightDistancesNarrow for why that sum is exact.
__attribute__((target("avx2"))) inline __m256i rowDot(__m256i v0, __m256i v1, __m256i v2, __m256i v3, __m256i v4,
                                                      const uint8_t* row) {
    __m256i s = _mm256_add_epi16(_mm256_maddubs_epi16(v0, loadBytes(row)), _mm256_maddubs_epi16(v1, loadBytes(row + 32)));
    s = _mm256_add_epi16(s, _mm256_maddubs_epi16(v2, loadBytes(row + 64)));
    s = _mm256_add_epi16(s, _mm256_maddubs_epi16(v3, loadBytes(row + 96)));
    s = _mm256_add_epi16(s, _mm256_maddubs_epi16(v4, loadBytes(row + 128)));
    return _mm256_madd_epi16(s, _mm256_set1_epi16(1));
}

// The same distances as eightDistances from the byte rows, with half the
// multiplications. Exact when every byte of the probe and of the eight rows
// is at most 127 and the lane energies (laneEnergy) of the probe and of each
// row multiply to less than 2^30: a byte product pair p_a t_a + p_b t_b is
// then at most 2 * 127 * 127 < 2^15, so it never saturates, and the ten
// products of a 16-bit lane sum to less than 2^15 (Cauchy-Schwarz over those
// ten bytes), so the 16-bit sums neither wrap nor change sign. Descriptors
// spread over many bins, so this holds for nearly all of them.
__attribute__((target("avx2"))) inline __m256i eightDistancesNarrow(const uint8_t* p, const uint8_t* t,
                                                                    __m256i lengthT, __m256i lengthP) {
    const __m256i v0 = loadBytes(p), v1 = loadBytes(p + 32), v2 = loadBytes(p + 64), v3 = loadBytes(p + 96),
                  v4 = loadBytes(p + 128);
    const __m256i s0 = rowDot(v0, v1, v2, v3, v4, t), s1 = rowDot(v0, v1, v2, v3, v4, t + kNarrowBytes),
                  s2 = rowDot(v0, v1, v2, v3, v4, t + 2 * kNarrowBytes),
                  s3 = rowDot(v0, v1, v2, v3, v4, t + 3 * kNarrowBytes),
                  s4 = rowDot(v0, v1, v2, v3, v4, t + 4 * kNarrowBytes),
                  s5 = rowDot(v0, v1, v2, v3, v4, t + 5 * kNarrowBytes),
                  s6 = rowDot(v0, v1, v2, v3, v4, t + 6 * kNarrowBytes),
                  s7 = rowDot(v0, v1, v2, v3, v4, t + 7 * kNarrowBytes);
    const __m256i h0 = _mm256_hadd_epi32(_mm256_hadd_epi32(s0, s1), _mm256_hadd_epi32(s2, s3));
    const __m256i h1 = _mm256_hadd_epi32(_mm256_hadd_epi32(s4, s5), _mm256_hadd_epi32(s6, s7));
    const __m256i dot =
        _mm256_add_epi32(_mm256_permute2x128_si256(h0, h1, 0x20), _mm256_permute2x128_si256(h0, h1, 0x31));
    return _mm256_sub_epi32(_mm256_add_epi32(lengthT, lengthP), _mm256_slli_epi32(dot, 1));
}

// Offers the lanes of d that lie at or below the current n-th nearest (all
// of them while fewer than count are held); rows t0.. hold the keypoints
// order[t0..]. Any other lane would be refused by offer() anyway, so the
// kept neighbours are the same.
__attribute__((target("avx2"))) inline size_t offerLanes(Neighbour* out, size_t n, size_t count, __m256i d,
                                                         unsigned valid, size_t t0, const int32_t* order) {
    unsigned below = valid;
    if (n == count) {
        const __m256i limit = _mm256_set1_epi32(out[n - 1].distance);
        below &= ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(d, limit))));
        if (below == 0) return n;
    }
    alignas(32) int32_t lanes[kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), d);
    while (below != 0) {
        const unsigned k = static_cast<unsigned>(__builtin_ctz(below));
        below &= below - 1;
        n = offer(out, n, count, lanes[k], order[t0 + k]);
    }
    return n;
}

inline unsigned validLanes(size_t nT, size_t t0) {
    const size_t valid = std::min(kLanes, nT - t0);  // the padding lanes are no keypoints
    return (1u << valid) - 1u;
}

__attribute__((target("avx2"))) size_t nearestAvx2(const uint8_t* bytesT, const int32_t* lengthT,
                                                 const int32_t* order, size_t nT, size_t paddedT, const int16_t* p,
                                                 int32_t lengthP, size_t count, Neighbour* out) {
    const __m256i lp = _mm256_set1_epi32(lengthP);
    size_t n = 0;
    for (size_t t0 = 0; t0 < paddedT; t0 += kLanes) {
        const uint8_t* t = bytesT + t0 * kNarrowBytes;
        const __m256i length = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lengthT + t0));
        const __m256i d = eightDistances(p, t, length, lp);
        n = offerLanes(out, n, count, d, validLanes(nT, t0), t0, order);
    }
    return n;
}
// The fourth smallest of eight values: each half sorted by a network, then
// the fourth of their union, without a branch.
inline int32_t fourthOfEight(const int32_t* v) {
    const auto order = [](int32_t& a, int32_t& b) {
        const int32_t low = std::min(a, b), high = std::max(a, b);
        a = low;
        b = high;
    };
    int32_t a0 = v[0], a1 = v[1], a2 = v[2], a3 = v[3], b0 = v[4], b1 = v[5], b2 = v[6], b3 = v[7];
    order(a0, a1), order(a2, a3), order(a0, a2), order(a1, a3), order(a1, a2);
    order(b0, b1), order(b2, b3), order(b0, b2), order(b1, b3), order(b1, b2);
    return std::min(std::min(std::min(a3, b3), std::max(a0, b2)), std::min(std::max(a1, b1), std::max(a2, b0)));
}

// Rows of distances are searched 32 at a time; a probe's row is padded to a
// multiple of that with kNoDistance.
constexpr size_t kMaskRows = 32;

// Bit r of the result is set where row[r] is at most `bound`, for the 32
// entries at row. The four comparisons are packed to bytes in one pass; the
// packs work within 128-bit halves, so a dword permutation restores the row
// order.
__attribute__((target("avx2"))) inline uint32_t rowsWithin(const int32_t* row, __m256i above) {
    const __m256i* at = reinterpret_cast<const __m256i*>(row);
    // above = bound + 1 > d, that is d <= bound (bound < kNoDistance here).
    const __m256i a = _mm256_cmpgt_epi32(above, _mm256_loadu_si256(at)),
                  b = _mm256_cmpgt_epi32(above, _mm256_loadu_si256(at + 1)),
                  c = _mm256_cmpgt_epi32(above, _mm256_loadu_si256(at + 2)),
                  d = _mm256_cmpgt_epi32(above, _mm256_loadu_si256(at + 3));
    const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    return static_cast<uint32_t>(_mm256_movemask_epi8(ordered));
}

// The `count` nearest of one probe keypoint from its row of distances to
// every template row (padding holds kNoDistance; row r is keypoint
// order[r]) and `least`, the least distance of each of the eight lane
// columns. Those are distinct keypoints, so the count-th smallest of them
// bounds the count-th nearest from above: only the few distances up to that
// bound (about five) are offered, which keeps the same neighbours as
// offering every one. The rows within the bound are marked in a word per 32
// rows first, so that finding them branches once per row found rather than
// once per block.
__attribute__((target("avx2"))) size_t nearestOfRow(const int32_t* row, __m256i least, const int32_t* order,
                                                  size_t stride, size_t nT, size_t count, Neighbour* out) {
    alignas(32) int32_t columns[kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(columns), least);
    int32_t bound = kNoDistance;
    if (count == 4) {
        bound = fourthOfEight(columns);
    } else if (count <= kLanes) {
        std::sort(columns, columns + kLanes);
        bound = columns[count - 1];
    }
    size_t n = 0;
    if (bound == kNoDistance) {  // fewer template keypoints than count, or more kept than lanes: offer all
        for (size_t r = 0; r < nT; ++r) n = offer(out, n, count, row[r], order[r]);
        return n;
    }
    const __m256i above = _mm256_set1_epi32(bound + 1);
    for (size_t w0 = 0; w0 < stride; w0 += kMaskRows) {
        uint32_t within = rowsWithin(row + w0, above);
        while (within != 0) {
            const size_t r = w0 + static_cast<size_t>(__builtin_ctz(within));
            within &= within - 1;
            n = offer(out, n, count, row[r], order[r]);
        }
    }
    return n;
}

// Distances of kProbeGroup probe keypoints at a time to the whole template
// into `rows`, eight template keypoints held while the group passes them,
// then the nearest of each from its row. Whether a probe keypoint and a block
// may take the byte kernel is one comparison: the probe's lane energy turned
// into the largest block energy it admits.
__attribute__((target("avx2"))) void nearestAllAvx2(const DescriptorRows& t, size_t nT, const DescriptorRows& p,
                                                    size_t nP, size_t count, Neighbour* out, size_t* found,
                                                    const std::vector<int64_t>& energy, std::vector<int32_t>& rows) {
    const size_t padded = t.length.size();
    const size_t stride = (padded + kMaskRows - 1) / kMaskRows * kMaskRows;
    rows.assign(kProbeGroup * stride, kNoDistance);
    int32_t* const rowData = rows.data();
    const uint8_t* const narrowT = t.narrow.data();
    const int32_t* const lengthT = t.length.data();
    const int64_t* const blockEnergy = energy.data();
    const uint8_t* const narrowP = p.narrow.data();
    const int16_t* const wideP = p.wide.data();
    const int32_t* const lengthP = p.length.data();
    // The largest block energy each probe keypoint of the group admits:
    // block * lane < 2^30 exactly when block <= (2^30 - 1) / lane; -1 where
    // the keypoint has a byte over 127. A block with such a byte has energy
    // -1, so it is refused by block >= 0.
    int64_t admits[kProbeGroup];
    alignas(32) int32_t least[kProbeGroup * kLanes];
    for (size_t g0 = 0; g0 < nP; g0 += kProbeGroup) {
        const size_t g1 = std::min(nP, g0 + kProbeGroup);
        for (size_t j = g0; j < g1; ++j) {
            const int64_t lane = p.lane[j];
            admits[j - g0] = p.small[j] == 0 ? -1 : lane > 0 ? ((int64_t{1} << 30) - 1) / lane : INT64_MAX;
            _mm256_store_si256(reinterpret_cast<__m256i*>(least + (j - g0) * kLanes), _mm256_set1_epi32(kNoDistance));
        }
        for (size_t t0 = 0; t0 < padded; t0 += kLanes) {
            const uint8_t* narrow = narrowT + t0 * kNarrowBytes;
            const __m256i length = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lengthT + t0));
            const int64_t block = blockEnergy[t0 / kLanes];
            const bool last = nT - t0 < kLanes;
            const __m256i padding = _mm256_cmpgt_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                                       _mm256_set1_epi32(static_cast<int32_t>(nT - t0) - 1));
            for (size_t j = g0; j < g1; ++j) {
                const __m256i lp = _mm256_set1_epi32(lengthP[j]);
                const bool bytes = block >= 0 && block <= admits[j - g0];
                __m256i d = bytes ? eightDistancesNarrow(narrowP + j * kNarrowBytes, narrow, length, lp)
                                  : eightDistances(wideP + j * kDescriptorBytes, narrow, length, lp);
                if (last) d = _mm256_blendv_epi8(d, _mm256_set1_epi32(kNoDistance), padding);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(rowData + (j - g0) * stride + t0), d);
                __m256i* column = reinterpret_cast<__m256i*>(least + (j - g0) * kLanes);
                _mm256_store_si256(column, _mm256_min_epi32(_mm256_load_si256(column), d));
            }
        }
        for (size_t j = g0; j < g1; ++j)
            found[j] = nearestOfRow(rowData + (j - g0) * stride,
                                    _mm256_load_si256(reinterpret_cast<const __m256i*>(least + (j - g0) * kLanes)),
                                    t.order.data(), stride, nT, count, out + j * count);
    }
}
#endif

}  // namespace

void DescriptorDistanceTable::nearestAll(size_t count, Neighbour* out, size_t* found) const {
    const size_t nP = probe_->size();
    if (count == 0) {
        for (size_t p = 0; p < nP; ++p) found[p] = 0;
        return;
    }
#ifdef KVR_TABLE_X86
    if (vector_) {
        nearestAllAvx2(templRows_->rows, templ_->size(), probeRows_, nP, count, out, found, templRows_->blockEnergy,
                       distances_);
        return;
    }
#endif
#ifdef KVR_TABLE_NEON
    if (vector_) {
        neon::tableNearestAll(templRows_->rows, templ_->size(), probeRows_, nP, count, out, found);
        return;
    }
#endif
    for (size_t p = 0; p < nP; ++p) found[p] = nearest(p, count, out + p * count);
}

namespace {

bool useVector(bool portable) {
    bool vector = false;
#ifdef KVR_TABLE_X86
    vector = haveAvx2() && !portable;
#endif
#ifdef KVR_TABLE_NEON
    vector = haveNeon() && !portable;
#endif
    (void)portable;
    return vector;
}

}  // namespace

void TemplateRows::layOut(const FeatureSet& templ, bool portable) {
    vector = useVector(portable);
    if (!vector) {
        rows = DescriptorRows{};
        blockEnergy.clear();
        return;
    }
    const size_t padded = (templ.size() + kLanes - 1) / kLanes * kLanes;
    kvr::layOut(templ, padded, false, true, rows);
    blockEnergy.assign(padded / kLanes, 0);
    for (size_t b = 0; b < blockEnergy.size(); ++b) {
        bool small = true;
        for (size_t k = 0; k < kLanes; ++k) {
            small = small && rows.small[b * kLanes + k] != 0;
            blockEnergy[b] = std::max<int64_t>(blockEnergy[b], rows.lane[b * kLanes + k]);
        }
        if (!small) blockEnergy[b] = -1;
    }
}

void DescriptorDistanceTable::prepare(const FeatureSet& templ, const FeatureSet& probe, bool portable,
                                      const TemplateRows* kept) {
    templ_ = &templ;
    probe_ = &probe;
    vector_ = useVector(portable);
    padded_ = templ.size();
    if (!vector_) return;
    padded_ = (templ.size() + kLanes - 1) / kLanes * kLanes;
    if (kept && kept->vector) {
        templRows_ = kept;
    } else {
        ownTempl_.layOut(templ, portable);
        templRows_ = &ownTempl_;
    }
    // A call compares one probe with many templates: lay it out once.
    const bool sameProbe = keptProbe_.size() == probe.size() &&
                           (probe.empty() || std::memcmp(keptProbe_.data(), probe.data(),
                                                         probe.size() * sizeof(KeypointRecord)) == 0);
    if (sameProbe) return;
    kvr::layOut(probe, probe.size(), true, false, probeRows_);
    keptProbe_ = probe;
}

size_t DescriptorDistanceTable::nearest(size_t p, size_t count, Neighbour* out) const {
    if (count == 0) return 0;
#ifdef KVR_TABLE_X86
    if (vector_)
        return nearestAvx2(templRows_->rows.narrow.data(), templRows_->rows.length.data(), templRows_->rows.order.data(),
                           templ_->size(), padded_,
                           probeRows_.wide.data() + p * kDescriptorBytes, probeRows_.length[p], count, out);
#endif
#ifdef KVR_TABLE_NEON
    if (vector_) return neon::tableNearest(templRows_->rows, templ_->size(), probeRows_.narrow.data() + p * kNarrowBytes, count, out);
#endif
    const FeatureSet& templ = *templ_;
    size_t n = 0;
    for (size_t t = 0; t < templ.size(); ++t)
        n = offer(out, n, count, descriptorDistance((*probe_)[p].descriptor, templ[t].descriptor),
                  static_cast<int32_t>(t));
    return n;
}

}  // namespace kvr
