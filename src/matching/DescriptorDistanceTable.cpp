/*
 * Finds, for a probe keypoint, the template keypoints with the smallest squared descriptor
 * distance. prepare() must run first: it records both sets, chooses the AVX2 or the scalar path
 * and, for AVX2, fills the widened rows and squared lengths that the queries read. nearest() then
 * answers one probe keypoint and nearestAll() answers them all. On both paths candidates reach
 * offer() in ascending template index, which is what settles ties. The two sets are held by
 * pointer, so they must stay alive and unchanged until the last query.
 */
#include "matching/DescriptorDistanceTable.h"

#include <algorithm>
#include <cstring>

#include "matching/IPMatcher.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KVR_TABLE_X86 1
#endif

namespace kvr {
namespace {

// Equals the number of 32-bit lanes in a 256-bit register. eightDistances() writes out its eight
// sums by hand, so this cannot be changed alone.
constexpr size_t kLanes = 8;  // template keypoints per pass
// Sixteen widened values fill one 256-bit register, so 144 bytes make 9 blocks.
constexpr size_t kBlocks = kDescriptorBytes / 16;
static_assert(kDescriptorBytes % 16 == 0, "descriptors are walked in 16-byte blocks");

// Widens the descriptors to 16-bit values, one row of kDescriptorBytes each,
// padded with zero rows to `rows`, and keeps each one's squared length.
void widen(const FeatureSet& set, size_t rows, std::vector<int16_t>& wide, std::vector<int32_t>& length) {
    wide.resize(rows * kDescriptorBytes);
    length.resize(rows);
    // The vectors are reused and resize() keeps old elements, so rows left from a larger earlier
    // set must be zeroed here. `rows` must be at least set.size().
    std::fill(wide.begin() + static_cast<std::ptrdiff_t>(set.size() * kDescriptorBytes), wide.end(), int16_t{0});
    std::fill(length.begin() + static_cast<std::ptrdiff_t>(set.size()), length.end(), 0);
    for (size_t i = 0; i < set.size(); ++i) {
        int32_t s = 0;
        for (size_t b = 0; b < static_cast<size_t>(kDescriptorBytes); ++b) {
            const int16_t v = set[i].descriptor[b];
            wide[i * kDescriptorBytes + b] = v;
            // Cannot overflow: 144 squares of at most 255 * 255 add up to 9,363,600.
            s += v * v;
        }
        length[i] = s;
    }
}

using Neighbour = DescriptorDistanceTable::Neighbour;

// Keeps out[0 .. n) the `count` smallest (distance, index) seen, ascending;
// returns the new n. Indices arrive ascending, so an equal distance goes last.
inline size_t offer(Neighbour* out, size_t n, size_t count, int32_t d, int32_t index) {
    // Needs count > 0, since a full list of zero entries would read out[-1]; the public methods
    // return early for that case.
    if (n == count && d >= out[n - 1].distance) return n;
    // A full list gives up its last entry. With count 3 and distances 10, 20, 30, offering 20
    // starts at slot 2, stops behind the equal 20 and leaves 10, 20, 20.
    size_t at = n < count ? n : n - 1;
    while (at > 0 && out[at - 1].distance > d) {
        out[at] = out[at - 1];
        --at;
    }
    out[at] = {d, index};
    return n < count ? n + 1 : n;
}

#ifdef KVR_TABLE_X86
// The target attribute lets this function use AVX2 without building the whole file for it, so it
// may run only after the processor check in prepare(). The load is unaligned because a vector of
// int16_t promises no 32-byte alignment.
__attribute__((target("avx2"))) inline __m256i loadWide(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Squared distances of probe descriptor p to the eight template descriptors
// at t: |p - t|^2 = |p|^2 + |t|^2 - 2 p.t, exact in 32-bit integers. The
// block loop is kept rolled: unrolled, the compiler moved every product
// ahead of the sums and spilled them to the stack, which doubled the cost.
__attribute__((target("avx2"))) inline __m256i eightDistances(const int16_t* p, const int16_t* t, __m256i lengthT,
                                                              __m256i lengthP) {
    __m256i v = loadWide(p);
    // Block 0 seeds the sums, one per template row, which is why the loop below starts at 1. Each
    // madd multiplies 16 pairs and adds neighbouring products into eight 32-bit partial sums.
    __m256i s0 = _mm256_madd_epi16(v, loadWide(t)), s1 = _mm256_madd_epi16(v, loadWide(t + kDescriptorBytes)),
            s2 = _mm256_madd_epi16(v, loadWide(t + 2 * kDescriptorBytes)),
            s3 = _mm256_madd_epi16(v, loadWide(t + 3 * kDescriptorBytes)),
            s4 = _mm256_madd_epi16(v, loadWide(t + 4 * kDescriptorBytes)),
            s5 = _mm256_madd_epi16(v, loadWide(t + 5 * kDescriptorBytes)),
            s6 = _mm256_madd_epi16(v, loadWide(t + 6 * kDescriptorBytes)),
            s7 = _mm256_madd_epi16(v, loadWide(t + 7 * kDescriptorBytes));
#pragma GCC unroll 1
    for (size_t b = 1; b < kBlocks; ++b) {
        v = loadWide(p + 16 * b);
        const int16_t* tb = t + 16 * b;
        s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(v, loadWide(tb)));
        s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(v, loadWide(tb + kDescriptorBytes)));
        s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(v, loadWide(tb + 2 * kDescriptorBytes)));
        s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(v, loadWide(tb + 3 * kDescriptorBytes)));
        s4 = _mm256_add_epi32(s4, _mm256_madd_epi16(v, loadWide(tb + 4 * kDescriptorBytes)));
        s5 = _mm256_add_epi32(s5, _mm256_madd_epi16(v, loadWide(tb + 5 * kDescriptorBytes)));
        s6 = _mm256_add_epi32(s6, _mm256_madd_epi16(v, loadWide(tb + 6 * kDescriptorBytes)));
        s7 = _mm256_add_epi32(s7, _mm256_madd_epi16(v, loadWide(tb + 7 * kDescriptorBytes)));
    }
    // hadd works within 128-bit halves, so h0 holds partial sums of rows 0 to 3 in its low half
    // and again in its high half, and h1 the same for rows 4 to 7.
    const __m256i h0 = _mm256_hadd_epi32(_mm256_hadd_epi32(s0, s1), _mm256_hadd_epi32(s2, s3));
    const __m256i h1 = _mm256_hadd_epi32(_mm256_hadd_epi32(s4, s5), _mm256_hadd_epi32(s6, s7));
    // Selector 0x20 joins the two low halves and 0x31 the two high ones; their sum is the full dot
    // products in row order 0 to 7, matching the lanes of lengthT.
    const __m256i dot =
        _mm256_add_epi32(_mm256_permute2x128_si256(h0, h1, 0x20), _mm256_permute2x128_si256(h0, h1, 0x31));
    return _mm256_sub_epi32(_mm256_add_epi32(lengthT, lengthP), _mm256_slli_epi32(dot, 1));
}

// Offers the lanes of d that lie below the current n-th nearest (all of them
// while fewer than count are held), in lane order: any other lane would be
// refused by offer() anyway, so the kept neighbours are the same.
__attribute__((target("avx2"))) inline size_t offerLanes(Neighbour* out, size_t n, size_t count, __m256i d,
                                                         unsigned valid, size_t t0) {
    unsigned below = valid;
    if (n == count) {
        const __m256i limit = _mm256_set1_epi32(out[n - 1].distance);
        // The strict comparison mirrors offer(), which refuses a distance equal to the last one
        // kept.
        below &= static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(limit, d))));
        if (below == 0) return n;
    }
    alignas(32) int32_t lanes[kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), d);
    // Takes set bits from the lowest up, so indices stay ascending: 0b10100 yields lane 2, then
    // lane 4. The limit above is not refreshed after an insertion, so offer() tests each lane
    // again.
    while (below != 0) {
        const unsigned k = static_cast<unsigned>(__builtin_ctz(below));
        below &= below - 1;
        n = offer(out, n, count, lanes[k], static_cast<int32_t>(t0 + k));
    }
    return n;
}

// Bit k is set when template t0 + k exists: nT = 13 and t0 = 8 give 0b11111. Without the mask a
// zero padding row would pass as a neighbour at distance |p|^2. Needs t0 < nT, which holds for
// each multiple of 8 below the padded size.
inline unsigned validLanes(size_t nT, size_t t0) {
    const size_t valid = std::min(kLanes, nT - t0);  // the padding lanes are no keypoints
    return (1u << valid) - 1u;
}

__attribute__((target("avx2"))) size_t nearestAvx2(const int16_t* wideT, const int32_t* lengthT, size_t nT,
                                                 size_t paddedT, const int16_t* p, int32_t lengthP, size_t count,
                                                 Neighbour* out) {
    const __m256i lp = _mm256_set1_epi32(lengthP);
    size_t n = 0;
    for (size_t t0 = 0; t0 < paddedT; t0 += kLanes) {
        const int16_t* t = wideT + t0 * kDescriptorBytes;
        // Reads eight lengths at once, so lengthT must be padded to a multiple of eight just as
        // the rows are.
        const __m256i length = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lengthT + t0));
        const __m256i d = eightDistances(p, t, length, lp);
        n = offerLanes(out, n, count, d, validLanes(nT, t0), t0);
    }
    return n;
}
__attribute__((target("avx2"))) void nearestAllAvx2(const int16_t* wideT, const int32_t* lengthT, size_t nT,
                                                    size_t paddedT, const int16_t* wideP, const int32_t* lengthP,
                                                    size_t nP, size_t count, Neighbour* out, size_t* found) {
    // found[j] doubles as the running count of row j between template passes, so it has to start
    // at zero.
    for (size_t p = 0; p < nP; ++p) found[p] = 0;
    for (size_t t0 = 0; t0 < paddedT; t0 += kLanes) {
        const int16_t* t = wideT + t0 * kDescriptorBytes;
        const __m256i length = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lengthT + t0));
        const unsigned valid = validLanes(nT, t0);
        for (size_t j = 0; j < nP; ++j) {
            const __m256i d = eightDistances(wideP + j * kDescriptorBytes, t, length, _mm256_set1_epi32(lengthP[j]));
            found[j] = offerLanes(out + j * count, found[j], count, d, valid, t0);
        }
    }
}
#endif

}  // namespace

void DescriptorDistanceTable::nearestAll(size_t count, Neighbour* out, size_t* found) const {
    const size_t nP = probe_->size();
    // Must come before the vector path, where an empty list would count as full and its last entry
    // be read.
    if (count == 0) {
        for (size_t p = 0; p < nP; ++p) found[p] = 0;
        return;
    }
#ifdef KVR_TABLE_X86
    if (vector_) {
        nearestAllAvx2(wideTempl_.data(), lengthTempl_.data(), templ_->size(), padded_, wideProbe_.data(),
                       lengthProbe_.data(), nP, count, out, found);
        return;
    }
#endif
    // Row p starts at out + p * count even when fewer neighbours were found, so `out` needs room
    // for count entries per probe keypoint; those past found[p] are left unwritten.
    for (size_t p = 0; p < nP; ++p) found[p] = nearest(p, count, out + p * count);
}

void DescriptorDistanceTable::prepare(const FeatureSet& templ, const FeatureSet& probe, bool portable) {
    templ_ = &templ;
    probe_ = &probe;
    vector_ = false;
    padded_ = templ.size();
#ifdef KVR_TABLE_X86
    static const bool avx2 = __builtin_cpu_supports("avx2");
    vector_ = avx2 && !portable;
#endif
    (void)portable;
    // The scalar path reads the sets directly. The widened probe and keptProbe_ stay as they were,
    // still matching each other for a later vector call.
    if (!vector_) return;
    // Rounds up to whole passes of eight: 13 becomes 16, 16 stays 16 and 0 stays 0.
    padded_ = (templ.size() + kLanes - 1) / kLanes * kLanes;
    widen(templ, padded_, wideTempl_, lengthTempl_);
    // A call compares one probe with many templates: widen it once.
    const bool sameProbe = keptProbe_.size() == probe.size() &&
                           (probe.empty() || std::memcmp(keptProbe_.data(), probe.data(),
                                                         probe.size() * sizeof(KeypointRecord)) == 0);
    // The match is by content, not address, so another object with the same bytes also reuses
    // wideProbe_ and lengthProbe_.
    if (sameProbe) return;
    widen(probe, probe.size(), wideProbe_, lengthProbe_);
    keptProbe_ = probe;
}

// p is not checked and must be below the size of the prepared probe.
size_t DescriptorDistanceTable::nearest(size_t p, size_t count, Neighbour* out) const {
    if (count == 0) return 0;
#ifdef KVR_TABLE_X86
    if (vector_)
        return nearestAvx2(wideTempl_.data(), lengthTempl_.data(), templ_->size(), padded_,
                           wideProbe_.data() + p * kDescriptorBytes, lengthProbe_[p], count, out);
#endif
    const FeatureSet& templ = *templ_;
    size_t n = 0;
    for (size_t t = 0; t < templ.size(); ++t)
        n = offer(out, n, count, descriptorDistance((*probe_)[p].descriptor, templ[t].descriptor),
                  static_cast<int32_t>(t));
    return n;
}

}  // namespace kvr
