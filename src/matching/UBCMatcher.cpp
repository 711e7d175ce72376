/*
 * Pairs the keypoints of two feature sets by their descriptors. match() has the nearest and second
 * nearest probe keypoint found for each template keypoint, keeps those whose nearest is clearly
 * closer, then settles the cases where several template keypoints chose the same probe keypoint.
 * Beneath it are interchangeable distance and nearest-neighbour kernels, picked once for the
 * running processor and held in two constant function pointers. The kernels must agree exactly,
 * ties included, so that the pairs do not depend on the processor.
 */
#include <algorithm>
#include <iterator>
#include <limits>
#include <new>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Only says that the x86 kernels are compiled in. Whether the AVX2 ones may run is asked of
// haveAvx2() at run time.
#define KVR_MATCHING_X86 1
#endif
#if defined(__aarch64__) || defined(__arm__)
// Set for 32-bit ARM as well, where a processor may lack NEON, so each use still asks haveNeon()
// first.
#define KVR_MATCHING_NEON 1
#endif

#include "image/VectorUnits.h"
#include "matching/IPMatcher.h"
#include "matching/UBCMatcher_neon.h"
#include "matching/NearestSearch.h"
#include "sensor/SensorContext.h"

namespace kvr {
namespace {

// Distances from one descriptor to the descriptors of `count` records. The
// whole distance is always computed: a distance that early abandonment would
// stop at the running second best is at least that second best, so it
// changes nothing either way, and the full sums vectorise.
void distancesScalar(const uint8_t* a, const KeypointRecord* records, size_t count, int32_t* out) {
    for (size_t j = 0; j < count; ++j) out[j] = descriptorDistance(a, records[j].descriptor);
}

#ifdef KVR_MATCHING_X86
// The kernels below have the nine blocks written into their loops and arrays. A longer descriptor
// would be compared only in part, and a shorter one read past its end.
static_assert(kDescriptorBytes == 9 * 16, "the vector kernels walk nine 16-byte blocks");

// Adds the four 32-bit lanes by folding twice: (1, 2, 3, 4) plus its swapped halves gives (4, 6,
// 4, 6), and adding the swapped neighbours leaves 10 in the lowest lane.
inline int32_t horizontalSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

// SSE2 is part of every x86-64 processor.
void distancesSse2(const uint8_t* a, const KeypointRecord* records, size_t count, int32_t* out) {
    const __m128i zero = _mm_setzero_si128();
    // The fixed descriptor is widened to 16 bits once here, then reused for every record.
    __m128i lo[9], hi[9];
    for (int b = 0; b < 9; ++b) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * b));
        lo[b] = _mm_unpacklo_epi8(va, zero);
        hi[b] = _mm_unpackhi_epi8(va, zero);
    }
    for (size_t j = 0; j < count; ++j) {
        const uint8_t* d = records[j].descriptor;
        __m128i sum = zero;
        for (int b = 0; b < 9; ++b) {
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 16 * b));
            // Differences of bytes lie in -255..255, so they need signed 16-bit lanes. The
            // multiply-add below squares them and sums neighbours into 32 bits, at most 2 * 65025
            // = 130050 per lane.
            const __m128i dl = _mm_sub_epi16(lo[b], _mm_unpacklo_epi8(vb, zero));
            const __m128i dh = _mm_sub_epi16(hi[b], _mm_unpackhi_epi8(vb, zero));
            sum = _mm_add_epi32(sum, _mm_madd_epi16(dl, dl));
            sum = _mm_add_epi32(sum, _mm_madd_epi16(dh, dh));
        }
        out[j] = horizontalSum(sum);
    }
}

// The target attribute allows AVX2 instructions in this function alone, so the rest of the file
// still runs on older processors. Call it only once haveAvx2() has said yes.
__attribute__((target("avx2"))) void distancesAvx2(const uint8_t* a, const KeypointRecord* records, size_t count,
                                                   int32_t* out) {
    __m256i wa[9];
    for (int b = 0; b < 9; ++b)
        wa[b] = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * b)));
    size_t j = 0;
    // Two records at a time share the horizontal sums.
    for (; j + 1 < count; j += 2) {
        const uint8_t* d0 = records[j].descriptor;
        const uint8_t* d1 = records[j + 1].descriptor;
        __m256i s0 = _mm256_setzero_si256(), s1 = _mm256_setzero_si256();
        for (int b = 0; b < 9; ++b) {
            const __m256i x0 = _mm256_sub_epi16(
                wa[b], _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d0 + 16 * b))));
            const __m256i x1 = _mm256_sub_epi16(
                wa[b], _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d1 + 16 * b))));
            s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(x0, x0));
            s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(x1, x1));
        }
        // Lanes: s0 halves and s1 halves folded, then one shared reduction.
        const __m128i f0 = _mm_add_epi32(_mm256_castsi256_si128(s0), _mm256_extracti128_si256(s0, 1));
        const __m128i f1 = _mm_add_epi32(_mm256_castsi256_si128(s1), _mm256_extracti128_si256(s1, 1));
        const __m128i h = _mm_hadd_epi32(f0, f1);  // (f0 01, f0 23, f1 01, f1 23)
        const __m128i g = _mm_hadd_epi32(h, h);    // (f0, f1, f0, f1)
        out[j] = _mm_cvtsi128_si32(g);
        out[j + 1] = _mm_extract_epi32(g, 1);
    }
    // The last record of an odd count: with 5 records the paired loop takes 0 to 3 and this one
    // takes 4.
    for (; j < count; ++j) {
        const uint8_t* d = records[j].descriptor;
        __m256i s = _mm256_setzero_si256();
        for (int b = 0; b < 9; ++b) {
            const __m256i x = _mm256_sub_epi16(
                wa[b], _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 16 * b))));
            s = _mm256_add_epi32(s, _mm256_madd_epi16(x, x));
        }
        out[j] = horizontalSum(_mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1)));
    }
}
#endif

// Defining KVR_PORTABLE_KERNELS on x86 leads to the scalar kernel, because the NEON branch is not
// compiled there.
DistanceKernel chooseKernel() {
#if defined(KVR_MATCHING_X86) && !defined(KVR_PORTABLE_KERNELS)
    if (haveAvx2()) return distancesAvx2;
    return distancesSse2;
#else
#ifdef KVR_MATCHING_NEON
    if (haveNeon()) return neon::distances;
#endif
    return distancesScalar;
#endif
}

// Set during static initialisation. A static initialiser in another source file may run earlier,
// so it must not compute distances through this pointer.
const DistanceKernel kDistances = chooseKernel();

// One template keypoint at a time through the distance kernel, then the two
// smallest distances.
void nearestByDistances(const FeatureSet& templ, const FeatureSet& probe, NearestProbe* out) {
    const size_t nP = probe.size();
    // One buffer serves all template keypoints; each kernel call overwrites all nP entries.
    std::vector<int32_t> distances(nP);
    for (size_t a = 0; a < templ.size(); ++a) {
        kDistances(templ[a].descriptor, probe.data(), nP, distances.data());
        int32_t best, second;
        size_t bestIndex;
        // Reads two distances without a check, so the probe needs at least two keypoints. On a tie
        // the lower index stays best, a rule the vector kernels must keep.
        if (distances[0] > distances[1]) {
            best = distances[1];
            second = distances[0];
            bestIndex = 1;
        } else {
            best = distances[0];
            second = distances[1];
            bestIndex = 0;
        }
        // For distances 50, 30, 40, 20 the start is best 30, second 50. Then 40 becomes second,
        // and 20 becomes best at index 3 while 30 moves down to second.
        for (size_t j = 2; j < nP; ++j) {
            const int32_t d = distances[j];
            if (d >= second) continue;  // where early abandonment would stop
            if (d < best) {
                second = best;
                best = d;
                bestIndex = j;
            } else {
                second = d;
            }
        }
        out[a] = {best, second, static_cast<int32_t>(bestIndex)};
    }
}

#ifdef KVR_MATCHING_X86
// A descriptor widened to 16 bits: nine blocks of 16 values.
struct alignas(32) WideBlock {
    // Byte values 0..255 stay positive in signed 16 bits, which the signed multiply-add needs for
    // exact products.
    int16_t v[16];
};
constexpr int kWideBlocks = kDescriptorBytes / 16;
// Eight 32-bit sums fill one 256-bit register. nearestAvx2() has its eight accumulators written
// out by hand, so this number cannot be changed alone.
constexpr size_t kTemplateLanes = 8;

// An aligned load, which faults on an address that is not a multiple of 32. The alignment of
// WideBlock guarantees that, also inside a std::vector since C++17.
__attribute__((target("avx2"))) inline __m256i loadBlock(const WideBlock& b) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(b.v));
}

// Widens one descriptor into `wide` and returns its squared length.
__attribute__((target("avx2"))) int32_t widen(const uint8_t* d, WideBlock* wide) {
    __m256i s = _mm256_setzero_si256();
    for (int b = 0; b < kWideBlocks; ++b) {
        const __m256i w = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 16 * b)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(wide[b].v), w);
        s = _mm256_add_epi32(s, _mm256_madd_epi16(w, w));
    }
    return horizontalSum(_mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1)));
}

// Eight template keypoints (one per 32-bit lane) against every probe
// keypoint: |a - b|^2 = |a|^2 + |b|^2 - 2 a.b, exact in 32 bits, needs only
// the dot products, and each probe block loaded serves all eight. The running
// best / second best per lane follow the scalar selection step for step.
__attribute__((target("avx2"))) void nearestAvx2(const FeatureSet& templ, const FeatureSet& probe,
                                                 NearestProbe* out) {
    // The probe is widened once, up front, since every group of eight template keypoints walks all
    // of it again.
    const size_t nT = templ.size(), nP = probe.size();
    std::vector<WideBlock> probeWide(nP * kWideBlocks);
    std::vector<int32_t> probeLength(nP);
    for (size_t j = 0; j < nP; ++j) probeLength[j] = widen(probe[j].descriptor, &probeWide[j * kWideBlocks]);

    WideBlock tw[kTemplateLanes][kWideBlocks];
    alignas(32) int32_t lengths[kTemplateLanes];
    alignas(32) int32_t bests[kTemplateLanes], seconds[kTemplateLanes], indices[kTemplateLanes];
    for (size_t a0 = 0; a0 < nT; a0 += kTemplateLanes) {
        // With 10 template keypoints the groups start at 0 and 8, and the second group uses 2
        // lanes.
        const size_t lanes = std::min(kTemplateLanes, nT - a0);
        for (size_t t = 0; t < kTemplateLanes; ++t) {
            if (t < lanes) {
                lengths[t] = widen(templ[a0 + t].descriptor, tw[t]);
            } else {
                // Unused lanes: any descriptor will do, their results are dropped.
                std::fill(std::begin(tw[t]), std::end(tw[t]), WideBlock{});
                lengths[t] = 0;
            }
        }
        const __m256i length = _mm256_load_si256(reinterpret_cast<const __m256i*>(lengths));
        // Any real distance is below this start value, so probe 0 always becomes best and hands
        // the start value to second; probe 1 then replaces it. That ends in the same state as the
        // scalar code's first comparison.
        __m256i best = _mm256_set1_epi32(std::numeric_limits<int32_t>::max());
        __m256i second = best;
        __m256i index = _mm256_set1_epi32(-1);
        for (size_t j = 0; j < nP; ++j) {
            const WideBlock* p = &probeWide[j * kWideBlocks];
            __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
            for (int b = 0; b < kWideBlocks; ++b) {
                const __m256i v = loadBlock(p[b]);
                s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(v, loadBlock(tw[0][b])));
                s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(v, loadBlock(tw[1][b])));
                s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(v, loadBlock(tw[2][b])));
                s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(v, loadBlock(tw[3][b])));
                s4 = _mm256_add_epi32(s4, _mm256_madd_epi16(v, loadBlock(tw[4][b])));
                s5 = _mm256_add_epi32(s5, _mm256_madd_epi16(v, loadBlock(tw[5][b])));
                s6 = _mm256_add_epi32(s6, _mm256_madd_epi16(v, loadBlock(tw[6][b])));
                s7 = _mm256_add_epi32(s7, _mm256_madd_epi16(v, loadBlock(tw[7][b])));
            }
            // (s0..s3 of the low halves | s0..s3 of the high halves), the same
            // for s4..s7, then the halves added: lane t holds template t's sum.
            const __m256i h0 = _mm256_hadd_epi32(_mm256_hadd_epi32(s0, s1), _mm256_hadd_epi32(s2, s3));
            const __m256i h1 = _mm256_hadd_epi32(_mm256_hadd_epi32(s4, s5), _mm256_hadd_epi32(s6, s7));
            const __m256i dot = _mm256_add_epi32(_mm256_permute2x128_si256(h0, h1, 0x20),
                                                 _mm256_permute2x128_si256(h0, h1, 0x31));
            // In two dimensions, (3, 4) and (1, 2) give 25 + 5 - 2 * 11 = 8, the same as 4 + 4.
            // The two lengths sum to at most 2 * 9363600, well inside 32 bits.
            const __m256i d = _mm256_sub_epi32(
                _mm256_add_epi32(length, _mm256_set1_epi32(probeLength[j])), _mm256_slli_epi32(dot, 1));
            // Strictly smaller: the first probe at the smallest distance stays best.
            const __m256i smaller = _mm256_cmpgt_epi32(best, d);
            // Must come before best is updated: where the new distance wins, second takes the old
            // best. Elsewhere it takes the smaller of itself and the new distance.
            second = _mm256_blendv_epi8(_mm256_min_epi32(second, d), best, smaller);
            best = _mm256_min_epi32(best, d);
            index = _mm256_blendv_epi8(index, _mm256_set1_epi32(static_cast<int32_t>(j)), smaller);
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(bests), best);
        _mm256_store_si256(reinterpret_cast<__m256i*>(seconds), second);
        _mm256_store_si256(reinterpret_cast<__m256i*>(indices), index);
        // Copies the used lanes only, as out has room for just nT entries.
        for (size_t t = 0; t < lanes; ++t) out[a0 + t] = {bests[t], seconds[t], indices[t]};
    }
}
#endif

// Without AVX2 or NEON the portable selection is used, which still gets its distances from
// kDistances and so from SSE2 where that was chosen.
NearestKernel chooseNearestKernel() {
#ifdef KVR_MATCHING_X86
    if (haveAvx2()) return nearestAvx2;
#endif
#ifdef KVR_MATCHING_NEON
    if (haveNeon()) return neon::nearestProbes;
#endif
    return nearestByDistances;
}

const NearestKernel kNearest = chooseNearestKernel();

// The two best candidates of one probe keypoint, ascending by ratio; equal
// ratios keep arrival order (ascending template index).
struct ProbeCandidates {
    // Counts every arrival, also those beyond the two kept. match() only asks whether it is 0 or
    // at least 2.
    int32_t count = 0;
    float ratio[2] = {0, 0};
    int32_t templateIndex[2] = {-1, -1};

    // Ratios 0.5, 0.3, 0.4 arriving in turn leave (0.3, 0.4) with count 3. Strict comparisons let
    // the earlier of two equal ratios keep its place.
    void add(float r, int32_t a) {
        if (count == 0) {
            ratio[0] = r;
            templateIndex[0] = a;
        } else if (r < ratio[0]) {
            ratio[1] = ratio[0];
            templateIndex[1] = templateIndex[0];
            ratio[0] = r;
            templateIndex[0] = a;
        } else if (count == 1 || r < ratio[1]) {
            ratio[1] = r;
            templateIndex[1] = a;
        }
        ++count;
    }
};

}  // namespace

// The squared Euclidean distance, with no root taken, which the other kernels must reproduce. Its
// largest value, 144 * 255 * 255 = 9363600, fits easily in 32 bits.
int32_t descriptorDistance(const uint8_t* a, const uint8_t* b) {
    int32_t sum = 0;
    for (int i = 0; i < kDescriptorBytes; ++i) {
        const int32_t d = static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
        sum += d * d;
    }
    return sum;
}

void descriptorDistances(const uint8_t* a, const KeypointRecord* records, size_t count, int32_t* out) {
    kDistances(a, records, count, out);
}

// Lists the kernels this processor can run, the portable selection first, so that the others can
// be compared with it.
std::vector<NearestKernel> nearestKernels() {
    std::vector<NearestKernel> kernels{nearestByDistances};
#ifdef KVR_MATCHING_X86
    if (haveAvx2()) kernels.push_back(nearestAvx2);
#endif
#ifdef KVR_MATCHING_NEON
    if (haveNeon()) kernels.push_back(neon::nearestProbes);
#endif
    return kernels;
}

// Needs one entry in out per template keypoint and, like the kernels, at least two probe
// keypoints.
void searchNearest(const FeatureSet& templ, const FeatureSet& probe, NearestProbe* out) { kNearest(templ, probe, out); }

std::vector<DistanceKernel> distanceKernels() {
    std::vector<DistanceKernel> kernels{distancesScalar};
#ifdef KVR_MATCHING_X86
    kernels.push_back(distancesSse2);
    if (haveAvx2()) kernels.push_back(distancesAvx2);
#endif
#ifdef KVR_MATCHING_NEON
    if (haveNeon()) kernels.push_back(neon::distances);
#endif
    return kernels;
}

IPMatcher::~IPMatcher() = default;

// Takes its settings over from the context once. The merge radius is stored squared, so it must be
// compared with squared distances.
UBCMatcher::UBCMatcher(const SensorContext& context)
    : neighbourhoodSize(context.neighbourhoodSize),
      minGroupSize(context.minGroupSize),
      acceptScore(context.acceptScore),
      mergeScore(context.mergeScore),
      mergeRadiusSq(context.mergeRadius * context.mergeRadius),
      maxSampleKeypoints(context.maxSampleKeypoints),
      reprojTolerance(context.reprojTolerance),
      maxLogScaleDiff(context.maxLogScaleDiff),
      ratioThreshold(context.ratioThreshold) {}

UBCMatcher::UBCMatcher() = default;
// Defined here, where the NearestSearch that search_ holds is a complete type.
UBCMatcher::~UBCMatcher() = default;

// Entry i of templateOut pairs with entry i of probeOut, in ascending probe order, and the return
// value is the number of pairs.
int32_t UBCMatcher::match(const FeatureSet& templ, const FeatureSet& probe, FeatureSet& templateOut,
                          FeatureSet& probeOut) const {
    const size_t nT = templ.size(), nP = probe.size();
    // Returns before the outputs are cleared, so they may still hold earlier pairs; callers must
    // go by the 0.
    if (nT < kMinKeypoints || nP < kMinKeypoints) return 0;
    // The outputs must be other objects than the inputs, which clearing would otherwise empty
    // before the search.
    templateOut.clear();
    probeOut.clear();

    std::vector<ProbeCandidates> candidates(nP);
    std::vector<NearestProbe> nearest(nT);
    // Created on first use and kept for later calls. This const method therefore changes the
    // matcher without a lock, so one matcher must not serve two threads at once.
    if (!search_) search_ = std::make_unique<NearestSearch>();
    search_->find(templ, probe, nearest.data());
    for (size_t a = 0; a < nT; ++a) {
        const int32_t best = nearest[a].best, second = nearest[a].second;
        const size_t bestIndex = static_cast<size_t>(nearest[a].index);
        // A second best of 0 gives 0/0, which no threshold exceeds.
        const float ratio = static_cast<float>(best) / static_cast<float>(second);
        // Both distances are squared, so the threshold applies to a squared ratio: true distances
        // 30 and 40 give 900 / 1600 = 0.5625, not 0.75.
        if (ratioThreshold > ratio) candidates[bestIndex].add(ratio, static_cast<int32_t>(a));
    }

    for (size_t j = 0; j < nP; ++j) {
        // With a threshold of 0.5, rival ratios 0.2 and 0.5 pair the first, since 0.25 > 0.2.
        // Ratios 0.2 and 0.3 pair neither, since 0.15 is not, and two ratios of 0 also cancel out.
        const ProbeCandidates& c = candidates[j];
        if (c.count == 0) continue;
        // Two template keypoints competing for one probe keypoint: the better
        // must win clearly, or neither is paired.
        if (c.count >= 2 && !(c.ratio[1] * ratioThreshold > c.ratio[0])) continue;
        // The two pushes belong together, as the shared position is the only link within a pair.
        // No keypoint is paired twice: each template keypoint enters one candidate list, and each
        // probe keypoint is visited once.
        templateOut.push_back(templ[static_cast<size_t>(c.templateIndex[0])]);
        probeOut.push_back(probe[j]);
    }
    return static_cast<int32_t>(templateOut.size());
}

// Returns null instead of throwing when there is no memory for the matcher, so callers must check
// the result.
std::unique_ptr<UBCMatcher> createMatcher(const SensorContext& context) {
    return std::unique_ptr<UBCMatcher>(new (std::nothrow) UBCMatcher(context));
}

}  // namespace kvr
