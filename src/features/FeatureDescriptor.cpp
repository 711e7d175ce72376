#include "features/FeatureDescriptor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "image/VectorUnits.h"
#include "sensor/SensorContext.h"

#if defined(__SSE2__) && !defined(KVR_PORTABLE_KERNELS)
#define KVR_DESCRIPTOR_SSE2 1
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && !defined(KVR_PORTABLE_KERNELS)
#define KVR_DESCRIPTOR_X86 1
#include <immintrin.h>
#endif

namespace kvr {
namespace {

constexpr double kPi = 3.141592653589793;
// Larger patches than this are never cut; keeps the tables bounded.
constexpr int32_t kMaxPatchSide = 1023;
// Two samples count as different when they differ by more than this share of
// the patch's value range.
constexpr float kDifferenceShare = 0.05f;
constexpr float kMinNorm = 1e-12f;
// A disc pixel's bin key: its six pairwise orders (12 bits, the pattern
// table's index) and its intensity class above them.
constexpr int kClassShift = 12;
// The class bounds found[1] ... found[classes - 1].
constexpr int kClassBounds = FeatureDescriptor::kIntensityClasses - 1;

#ifdef KVR_DESCRIPTOR_X86
// The two floats at source + cell[k] + offset for eight cells: the first of
// each pair in `left`, the second in `right` (plain loads, no gathers).
__attribute__((target("avx2"))) inline void cellPairs8(const float* source, const int32_t* cell, std::ptrdiff_t offset,
                                                       __m256& left, __m256& right) {
    const auto pair2 = [](const float* a, const float* b) {
        return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a)),
                            reinterpret_cast<const __m64*>(b));
    };
    const float* at = source + offset;
    const __m128 c01 = pair2(at + cell[0], at + cell[1]), c23 = pair2(at + cell[2], at + cell[3]);
    const __m128 c45 = pair2(at + cell[4], at + cell[5]), c67 = pair2(at + cell[6], at + cell[7]);
    const __m256 low = _mm256_set_m128(c45, c01), high = _mm256_set_m128(c67, c23);
    left = _mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
    right = _mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
}

// Interior-cell samples m ... m + 7 with AVX2: lane by lane the same
// single-precision operations as the scalar loop; the saturating packs equal
// its clamp.
__attribute__((target("avx2"))) inline void interiorEight(const float* source, const int32_t* cellP,
                                                          const float* fracX, const float* fracY,
                                                          const float* restY, std::ptrdiff_t below, size_t m,
                                                          uint8_t* samples) {
    __m256 p, q, r, t;
    cellPairs8(source, cellP + m, 0, p, q);
    cellPairs8(source, cellP + m, below, r, t);
    const __m256 fx = _mm256_loadu_ps(fracX + m);
    const __m256 top = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(q, p), fx), p);
    const __m256 bottom = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(t, r), fx), r);
    const __m256 value = _mm256_add_ps(_mm256_mul_ps(top, _mm256_loadu_ps(restY + m)),
                                       _mm256_mul_ps(bottom, _mm256_loadu_ps(fracY + m)));
    const __m256i whole = _mm256_cvttps_epi32(value);
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(samples + m), _mm_packus_epi16(words, words));
}

// The interior-cell samples sixteen, then eight, a step with AVX2. Returns
// the entries done.
__attribute__((target("avx2"))) size_t interiorSamplesAvx2(const float* source, const int32_t* cellP,
                                                           const float* fracX, const float* fracY,
                                                           const float* restY, std::ptrdiff_t below, size_t entries,
                                                           uint8_t* samples) {
    size_t m = 0;
    for (; m + 16 <= entries; m += 16) {
        interiorEight(source, cellP, fracX, fracY, restY, below, m, samples);
        interiorEight(source, cellP, fracX, fracY, restY, below, m + 8, samples);
    }
    if (m + 8 <= entries) {
        interiorEight(source, cellP, fracX, fracY, restY, below, m, samples);
        m += 8;
    }
    return m;
}

// The pairwise orders and weights of 32 disc pixels a step with AVX2, lane by
// lane the same byte operations as the SSE2 loop. Returns the pixels done.
__attribute__((target("avx2"))) size_t pixelOrdersAvx2(const uint8_t* s0, const uint8_t* s1, const uint8_t* s2,
                                                       const uint8_t* s3, const uint8_t* values,
                                                       const int32_t* found, int32_t threshold, size_t n,
                                                       uint16_t* orders, uint8_t* weights) {
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i limit = _mm256_set1_epi8(static_cast<char>(std::min(threshold, 255) ^ 0x80));
    const __m256i zero = _mm256_setzero_si256();
    __m256i bounds[kClassBounds];
    for (int j = 0; j < kClassBounds; ++j) bounds[j] = _mm256_set1_epi8(static_cast<char>(found[j + 1]));
    size_t m = 0;
    for (; m + 32 <= n; m += 32) {
        const __m256i v[4] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + m)),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + m)),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s2 + m)),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s3 + m))};
        const __m256i f[4] = {_mm256_xor_si256(v[0], flip), _mm256_xor_si256(v[1], flip),
                              _mm256_xor_si256(v[2], flip), _mm256_xor_si256(v[3], flip)};
        constexpr int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
        __m256i gt = zero, lt = zero, weight = zero;
        for (int j = 0; j < 6; ++j) {
            const int u = kPairs[j][0], w = kPairs[j][1];
            const __m256i bit = _mm256_set1_epi8(static_cast<char>(1 << j));
            gt = _mm256_or_si256(gt, _mm256_and_si256(_mm256_cmpgt_epi8(f[u], f[w]), bit));
            lt = _mm256_or_si256(lt, _mm256_and_si256(_mm256_cmpgt_epi8(f[w], f[u]), bit));
            const __m256i distance = _mm256_or_si256(_mm256_subs_epu8(v[u], v[w]), _mm256_subs_epu8(v[w], v[u]));
            weight = _mm256_sub_epi8(weight, _mm256_cmpgt_epi8(_mm256_xor_si256(distance, flip), limit));
        }
        // The class: how many of the class bounds the pixel's value reaches.
        const __m256i value = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + m));
        __m256i level = zero;
        for (int j = 0; j < kClassBounds; ++j)
            level = _mm256_sub_epi8(level, _mm256_cmpeq_epi8(_mm256_max_epu8(value, bounds[j]), value));
        // gt | lt << 6 | level << 12 as words: within each 128-bit half, then
        // put back in pixel order by the permutes.
        const __m256i low = _mm256_or_si256(
            _mm256_or_si256(_mm256_unpacklo_epi8(gt, zero), _mm256_slli_epi16(_mm256_unpacklo_epi8(lt, zero), 6)),
            _mm256_slli_epi16(_mm256_unpacklo_epi8(level, zero), kClassShift));
        const __m256i high = _mm256_or_si256(
            _mm256_or_si256(_mm256_unpackhi_epi8(gt, zero), _mm256_slli_epi16(_mm256_unpackhi_epi8(lt, zero), 6)),
            _mm256_slli_epi16(_mm256_unpackhi_epi8(level, zero), kClassShift));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(orders + m), _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(orders + m + 16), _mm256_permute2x128_si256(low, high, 0x31));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(weights + m), weight);
    }
    return m;
}

// Bytes widened to int32 and converted, sixteen a step with AVX2: exact, as
// the scalar conversion is. Returns the bytes done.
__attribute__((target("avx2"))) int32_t bytesToFloatsAvx2(const uint8_t* bytes, int32_t count, float* out) {
    int32_t at = 0;
    for (; at + 16 <= count; at += 16) {
        const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + at));
        const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + at + 8));
        _mm256_storeu_ps(out + at, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(low)));
        _mm256_storeu_ps(out + at + 8, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(high)));
    }
    return at;
}

// rejects' count of out-of-range disc pixels, thirty-two a step with AVX2
// (lane by lane the SSE2 loop's byte operations), from `begin` on; adds to
// `count` and returns the first pixel not done.
__attribute__((target("avx2"))) int32_t outOfRangeAvx2(const uint8_t* patch, const uint8_t* discMask, int32_t begin,
                                                       int32_t end, bool brightNever, bool brightAlways,
                                                       bool darkNever, bool darkAlways, char brightByte,
                                                       char darkByte, int32_t& count) {
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i all = _mm256_set1_epi8(static_cast<char>(0xff)), none = _mm256_setzero_si256();
    const __m256i bright = _mm256_set1_epi8(brightByte), dark = _mm256_set1_epi8(darkByte);
    __m256i counts = none;
    int32_t i = begin;
    for (; i + 32 <= end; i += 32) {
        const __m256i v = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(patch + i)), flip);
        const __m256i over = brightNever ? none : brightAlways ? all : _mm256_cmpgt_epi8(v, bright);
        const __m256i under = darkNever ? none : darkAlways ? all : _mm256_cmpgt_epi8(dark, v);
        const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(discMask + i));
        counts = _mm256_add_epi64(counts, _mm256_sad_epu8(_mm256_and_si256(_mm256_or_si256(over, under), mask), none));
    }
    const __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(counts), _mm256_extracti128_si256(counts, 1));
    count += _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum));
    return i;
}

const bool kHaveAvx2 = haveAvx2();
#endif

}  // namespace

// The pattern code of every combination of the six pairwise orders of
// (a, b), (a, c), (a, d), (b, c), (b, d), (c, d): bit j set when the first of
// pair j is greater, bit 6 + j when it is smaller. Filled from quadruples
// over 0 ... 3, which realise every combination that can occur.
const std::array<uint8_t, 4096>& FeatureDescriptor::patternTable() {
    static const std::array<uint8_t, 4096> table = [] {
        std::array<uint8_t, 4096> t{};
        const auto order = [](int32_t u, int32_t v, int32_t j) { return (u > v ? 1 : 0) << j | (u < v ? 1 : 0) << (6 + j); };
        for (int32_t a = 0; a < 4; ++a)
            for (int32_t b = 0; b < 4; ++b)
                for (int32_t c = 0; c < 4; ++c)
                    for (int32_t d = 0; d < 4; ++d) {
                        const int32_t key = order(a, b, 0) | order(a, c, 1) | order(a, d, 2) | order(b, c, 3) |
                                            order(b, d, 4) | order(c, d, 5);
                        t[key] = static_cast<uint8_t>(patternCode(static_cast<uint8_t>(a), static_cast<uint8_t>(b),
                                                                  static_cast<uint8_t>(c), static_cast<uint8_t>(d)));
                    }
        return t;
    }();
    return table;
}

// The bin of every key: class * patterns + the pattern of the orders.
const std::array<uint8_t, FeatureDescriptor::kBinKeys>& FeatureDescriptor::binTable() {
    static const std::array<uint8_t, kBinKeys> table = [] {
        std::array<uint8_t, kBinKeys> t{};
        const std::array<uint8_t, 4096>& patterns = patternTable();
        for (int32_t level = 0; level < kIntensityClasses; ++level)
            for (int32_t orders = 0; orders < 4096; ++orders)
                t[static_cast<size_t>(level << kClassShift | orders)] =
                    static_cast<uint8_t>(level * kPatternCount + patterns[static_cast<size_t>(orders)]);
        return t;
    }();
    return table;
}

FeatureDescriptor::FeatureDescriptor(const SensorContext& context, int32_t patchSide)
    : neighbourRadius(context.neighbourRadius),
      intensityClasses(context.intensityClasses),
      neighbourCount(context.neighbourCount),
      brightLimit(context.brightLimit),
      darkLimit(context.darkLimit),
      maxOutOfRange(context.maxOutOfRange),
      side_(std::clamp(patchSide, 1, kMaxPatchSide)),
      half_(side_ / 2),
      area_(side_ * side_),
      tableX_(static_cast<size_t>(kNeighbourCount) * area_, 0.0f),
      tableY_(static_cast<size_t>(kNeighbourCount) * area_, 0.0f) {
    const float reach = static_cast<float>(half_) - neighbourRadius;
    const float limitSq = reach * reach;  // single precision, then truncated
    const int32_t limit = std::isfinite(limitSq) && limitSq < 2e9f ? static_cast<int32_t>(limitSq) : 0;
    for (int32_t row = 0; row < side_; ++row) {
        for (int32_t col = 0; col < side_; ++col) {
            const int32_t dy = row - half_, dx = col - half_;
            if (dx * dx + dy * dy >= limit) continue;
            const float theta = static_cast<float>(std::atan2(static_cast<double>(dy), static_cast<double>(dx)));
            for (int32_t k = 0; k < kNeighbourCount; ++k) {
                // Angle, cosine and the whole position in double, rounded once.
                const double phi = k * kPi * 0.5 + static_cast<double>(theta);
                const size_t at = static_cast<size_t>(k) * area_ + static_cast<size_t>(row) * side_ + col;
                tableX_[at] = static_cast<float>(std::cos(phi) * static_cast<double>(neighbourRadius) + col);
                tableY_[at] = static_cast<float>(std::sin(phi) * static_cast<double>(neighbourRadius) + row);
            }
        }
    }

    const auto cell = [&](int32_t x, int32_t y) -> int32_t {
        return x >= 0 && y >= 0 && x < side_ && y < side_ ? y * side_ + x : area_;
    };
    discMask_.assign(static_cast<size_t>(area_), 0);
    for (int32_t i = 0; i < area_; ++i)
        if (tableX_[i] != 0.0f) {  // 0 marks a pixel outside the disc
            disc_.push_back(i);
            discMask_[static_cast<size_t>(i)] = 1;
            if (!discRuns_.empty() && discRuns_.back().first + discRuns_.back().second == i)
                ++discRuns_.back().second;
            else
                discRuns_.emplace_back(i, 1);
        }
    const size_t n = disc_.size();
    const size_t entries = n * kNeighbourCount;
    for (std::vector<int32_t>* cells : {&cellP_, &cellQ_, &cellR_, &cellT_}) cells->resize(entries);
    for (std::vector<float>* fractions : {&fracX_, &fracY_, &restY_}) fractions->resize(entries);
    for (int32_t k = 0; k < kNeighbourCount; ++k) {
        for (size_t m = 0; m < n; ++m) {
            const size_t at = static_cast<size_t>(k) * area_ + disc_[m];
            const float x = tableX_[at], y = tableY_[at];
            const int32_t x0 = static_cast<int32_t>(x);
            const int32_t y0 = static_cast<int32_t>(y);
            const size_t e = static_cast<size_t>(k) * n + m;
            cellP_[e] = cell(x0, y0);
            cellQ_[e] = cell(x0 + 1, y0);
            cellR_[e] = cell(x0, y0 + 1);
            cellT_[e] = cell(x0 + 1, y0 + 1);
            fracX_[e] = x - static_cast<float>(x0);
            fracY_[e] = y - static_cast<float>(y0);
            restY_[e] = 1.0f - fracY_[e];
        }
    }
    // With the usual geometry every cell lies inside the patch; its other
    // three corners then follow from the top-left one.
    interiorCells_ = true;
    for (size_t e = 0; e < entries; ++e)
        interiorCells_ = interiorCells_ && cellP_[e] != area_ && cellQ_[e] == cellP_[e] + 1 &&
                         cellR_[e] == cellP_[e] + side_ && cellT_[e] == cellP_[e] + side_ + 1;
    padded_.assign(static_cast<size_t>(area_) + 1, 0.0f);
    samples_.assign(entries, 0);
    orders_.assign(n, 0);
    for (std::vector<uint8_t>* perPixel : {&weights_, &discValues_}) perPixel->assign(n, 0);
}

FeatureDescriptor::~FeatureDescriptor() = default;

int32_t FeatureDescriptor::patternCode(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    if (a > b) {
        if (c > d) {
            if (b > c) return 0;
            if (d > a) return 1;
            if (d > b) return a < c ? 2 : 3;
            return a < c ? 4 : 5;
        }
        if (b > d) return 6;
        if (c > a) return 7;
        if (c > b) return a < d ? 8 : 9;
        return a < d ? 10 : 11;
    }
    if (c > d) {
        if (a > c) return 12;
        if (d > b) return 13;
        if (b > c) return a < d ? 14 : 15;
        return a < d ? 16 : 17;
    }
    if (a > d) return 18;
    if (c > b) return 19;
    if (c > a) return d < b ? 20 : 21;
    return d < b ? 22 : 23;
}

// Whether a patch is rejected depends only on how many disc pixels are out of
// range (the scan in row order would stop at the first one past the limit).
bool FeatureDescriptor::rejects(const uint8_t* patch) const {
    if (!patch) return true;
    if (discRuns_.empty()) return 0 > maxOutOfRange;
    // Only the rows from the disc's first pixel to its last can count.
    int32_t outOfRange = 0;
    int32_t i = discRuns_.front().first;
    const int32_t end = discRuns_.back().first + discRuns_.back().second;
    // A limit outside the byte range makes its test always or never true;
    // inside it, flipping the top bit makes the signed byte compares
    // unsigned ones.
    const bool brightNever = brightLimit >= 255, brightAlways = brightLimit < 0;
    const bool darkNever = darkLimit <= 0, darkAlways = darkLimit > 255;
    const char brightByte = static_cast<char>(std::clamp(brightLimit, 0, 255) ^ 0x80);
    const char darkByte = static_cast<char>(std::clamp(darkLimit, 0, 255) ^ 0x80);
#ifdef KVR_DESCRIPTOR_X86
    if (kHaveAvx2)
        i = outOfRangeAvx2(patch, discMask_.data(), i, end, brightNever, brightAlways, darkNever, darkAlways,
                           brightByte, darkByte, outOfRange);
#endif
#ifdef KVR_DESCRIPTOR_SSE2
    {
        // Sixteen pixels a step, masked to the disc.
        const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
        const __m128i all = _mm_set1_epi8(static_cast<char>(0xff)), none = _mm_setzero_si128();
        const __m128i bright = _mm_set1_epi8(brightByte), dark = _mm_set1_epi8(darkByte);
        __m128i counts = _mm_setzero_si128();
        for (; i + 16 <= end; i += 16) {
            const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(patch + i)), flip);
            const __m128i over = brightNever ? none : brightAlways ? all : _mm_cmpgt_epi8(v, bright);
            const __m128i under = darkNever ? none : darkAlways ? all : _mm_cmpgt_epi8(dark, v);
            const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(discMask_.data() + i));
            counts = _mm_add_epi64(counts, _mm_sad_epu8(_mm_and_si128(_mm_or_si128(over, under), mask), none));
        }
        outOfRange += _mm_cvtsi128_si32(counts) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(counts, counts));
    }
#else
    (void)brightNever, (void)brightAlways, (void)darkNever, (void)darkAlways, (void)brightByte, (void)darkByte;
#endif
    for (; i < end; ++i)
        outOfRange += discMask_[static_cast<size_t>(i)] &
                      static_cast<int32_t>((patch[i] > brightLimit) | (patch[i] < darkLimit));
    return outOfRange > maxOutOfRange;
}

int32_t FeatureDescriptor::computeDescriptor(const uint8_t* patch, uint8_t* out) const {
    if (!patch || !out || rejects(patch)) return kDescriptorRejected;
    describeAccepted(patch, out);
    return 0;
}

void FeatureDescriptor::describeAccepted(const uint8_t* patch, uint8_t* out) const {
    if (!patch || !out) return;
    const size_t n = disc_.size();

    // A counting sort gives the same order statistics as sorting the bytes
    // (four interleaved counts keep runs of equal bytes from stalling).
    int32_t counts[4][256] = {};
    int32_t i = 0;
    // Sixteen pixels a step, four to each count, so that the loop's own
    // bookkeeping is a small part of it.
    for (; i + 16 <= area_; i += 16)
        for (int32_t j = i; j < i + 16; j += 4) {
            ++counts[0][patch[j]];
            ++counts[1][patch[j + 1]];
            ++counts[2][patch[j + 2]];
            ++counts[3][patch[j + 3]];
        }
    for (; i + 4 <= area_; i += 4) {
        ++counts[0][patch[i]];
        ++counts[1][patch[i + 1]];
        ++counts[2][patch[i + 2]];
        ++counts[3][patch[i + 3]];
    }
    for (; i < area_; ++i) ++counts[0][patch[i]];
    // sorted[index] for the ascending list of wanted indices, in one sweep.
    const int32_t step = area_ / kIntensityClasses;
    const int32_t wanted[kIntensityClasses + 1] = {0, step, 2 * step, 3 * step, 4 * step, 5 * step, area_ - 1};
    int32_t found[kIntensityClasses + 1];
    {
        // The sweep passes a block of eight values whole when the count
        // after it stays at or below the next wanted index: no value inside
        // it can be that index's.
        constexpr int32_t kValueBlock = 8;
        int32_t total[256], blockTotal[256 / kValueBlock];
        for (int32_t v = 0; v < 256; ++v) total[v] = counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
        for (int32_t b = 0; b < 256 / kValueBlock; ++b) {
            int32_t t = 0;
            for (int32_t v = b * kValueBlock; v < (b + 1) * kValueBlock; ++v) t += total[v];
            blockTotal[b] = t;
        }
        int32_t next = 0, seen = 0;
        for (int32_t b = 0; b < 256 / kValueBlock && next <= kIntensityClasses; ++b) {
            if (seen + blockTotal[b] <= wanted[next]) {
                seen += blockTotal[b];
                continue;
            }
            for (int32_t v = b * kValueBlock; v < (b + 1) * kValueBlock && next <= kIntensityClasses; ++v) {
                seen += total[v];
                while (next <= kIntensityClasses && seen > wanted[next]) found[next++] = v;
            }
        }
        while (next <= kIntensityClasses) found[next++] = 255;
    }
    const int32_t minimum = found[0];
    const int32_t maximum = found[kIntensityClasses];
    const int32_t threshold = static_cast<int32_t>(static_cast<float>(maximum - minimum) * kDifferenceShare);
    // The thresholds ascend, so a pixel's class is the number it reaches:
    // class k from found[k] up to found[k + 1].
    uint16_t classKey[256];
    {
        int32_t c = 0;
        for (int32_t level = 0; level < kIntensityClasses; ++level) {
            const int32_t end = level + 1 < kIntensityClasses ? found[level + 1] : 256;
            for (; c < end; ++c) classKey[c] = static_cast<uint16_t>(level << kClassShift);
        }
    }

    // All neighbour samples, in single precision as the bytes depend on it
    // (byte differences are exact in float, so converting first changes
    // nothing). Local pointers: the byte stores could otherwise alias them.
    float* __restrict source = padded_.data();
    int32_t at = 0;
#ifdef KVR_DESCRIPTOR_X86
    if (kHaveAvx2) at = bytesToFloatsAvx2(patch, area_, source);
#endif
#ifdef KVR_DESCRIPTOR_SSE2
    // Sixteen bytes a step widened to int32 and converted: exact, as the
    // scalar conversion is.
    for (const __m128i zero = _mm_setzero_si128(); at + 16 <= area_; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(patch + at));
        const __m128i low = _mm_unpacklo_epi8(bytes, zero), high = _mm_unpackhi_epi8(bytes, zero);
        _mm_storeu_ps(source + at, _mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero)));
        _mm_storeu_ps(source + at + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero)));
        _mm_storeu_ps(source + at + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero)));
        _mm_storeu_ps(source + at + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero)));
    }
#endif
    for (; at < area_; ++at) source[at] = static_cast<float>(patch[at]);
    const int32_t* __restrict cellP = cellP_.data();
    const int32_t* __restrict cellQ = cellQ_.data();
    const int32_t* __restrict cellR = cellR_.data();
    const int32_t* __restrict cellT = cellT_.data();
    const float* __restrict fracX = fracX_.data();
    const float* __restrict fracY = fracY_.data();
    const float* __restrict restY = restY_.data();
    uint8_t* __restrict samples = samples_.data();
    const size_t entries = samples_.size();
    // A convex combination of bytes lies within [0, 255] up to rounding, so
    // truncation toward zero is a plain conversion.
    if (interiorCells_) {
        const ptrdiff_t below = side_;
        size_t m = 0;
#ifdef KVR_DESCRIPTOR_X86
        if (kHaveAvx2) m = interiorSamplesAvx2(source, cellP, fracX, fracY, restY, below, entries, samples);
#endif
#ifdef KVR_DESCRIPTOR_SSE2
        // Four samples at a time, lane by lane the same single-precision
        // operations as the loop below; saturating packs equal the clamp.
        for (; m + 4 <= entries; m += 4) {
            const auto pairs = [&](ptrdiff_t offset, __m128& left, __m128& right) {
                __m128 lo = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(source + cellP[m] + offset));
                lo = _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(source + cellP[m + 1] + offset));
                __m128 hi = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(source + cellP[m + 2] + offset));
                hi = _mm_loadh_pi(hi, reinterpret_cast<const __m64*>(source + cellP[m + 3] + offset));
                left = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
                right = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
            };
            __m128 p, q, r, t;
            pairs(0, p, q);
            pairs(below, r, t);
            const __m128 fx = _mm_loadu_ps(fracX + m);
            const __m128 top = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(q, p), fx), p);
            const __m128 bottom = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(t, r), fx), r);
            const __m128 value =
                _mm_add_ps(_mm_mul_ps(top, _mm_loadu_ps(restY + m)), _mm_mul_ps(bottom, _mm_loadu_ps(fracY + m)));
            const __m128i whole = _mm_cvttps_epi32(value);
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(whole, whole), _mm_setzero_si128());
            const int32_t packed = _mm_cvtsi128_si32(bytes);
            std::memcpy(samples + m, &packed, 4);
        }
#endif
        for (; m < entries; ++m) {
            const float* cellTop = source + cellP[m];
            const float* cellBottom = cellTop + below;
            const float top = (cellTop[1] - cellTop[0]) * fracX[m] + cellTop[0];
            const float bottom = (cellBottom[1] - cellBottom[0]) * fracX[m] + cellBottom[0];
            const float value = top * restY[m] + bottom * fracY[m];
            samples[m] = static_cast<uint8_t>(std::min(static_cast<int32_t>(value), 255));
        }
    } else {
        for (size_t m = 0; m < entries; ++m) {
            const float p = source[cellP[m]], q = source[cellQ[m]];
            const float r = source[cellR[m]], t = source[cellT[m]];
            const float top = (q - p) * fracX[m] + p;
            const float bottom = (t - r) * fracX[m] + r;
            const float value = top * restY[m] + bottom * fracY[m];
            samples[m] = static_cast<uint8_t>(std::min(static_cast<int32_t>(value), 255));
        }
    }

    // Per disc pixel: the six pairwise orders select the pattern and the pairs
    // further apart than the threshold give the weight; the class comes from
    // the pixel's own value.
    const uint8_t* __restrict s0 = samples;
    const uint8_t* __restrict s1 = samples + n;
    const uint8_t* __restrict s2 = samples + 2 * n;
    const uint8_t* __restrict s3 = samples + 3 * n;
    uint16_t* __restrict orders = orders_.data();
    uint8_t* __restrict weights = weights_.data();
    uint8_t* __restrict values = discValues_.data();
    {
        uint8_t* to = values;
        for (const auto& [first, length] : discRuns_) {
            std::memcpy(to, patch + first, static_cast<size_t>(length));
            to += length;
        }
    }
    size_t m = 0;
#ifdef KVR_DESCRIPTOR_X86
    if (kHaveAvx2) m = pixelOrdersAvx2(s0, s1, s2, s3, values, found, threshold, n, orders, weights);
#endif
#ifdef KVR_DESCRIPTOR_SSE2
    {
        // Sixteen pixels a step on unsigned bytes (flipping the top bit turns
        // the signed byte compares into unsigned ones).
        const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
        const __m128i limit = _mm_set1_epi8(static_cast<char>(std::min(threshold, 255) ^ 0x80));
        __m128i bounds[kClassBounds];
        for (int j = 0; j < kClassBounds; ++j) bounds[j] = _mm_set1_epi8(static_cast<char>(found[j + 1]));
        for (; m + 16 <= n; m += 16) {
            const __m128i v[4] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + m)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + m)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(s2 + m)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(s3 + m))};
            const __m128i f[4] = {_mm_xor_si128(v[0], flip), _mm_xor_si128(v[1], flip), _mm_xor_si128(v[2], flip),
                                  _mm_xor_si128(v[3], flip)};
            constexpr int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
            __m128i gt = _mm_setzero_si128(), lt = _mm_setzero_si128(), weight = _mm_setzero_si128();
            for (int j = 0; j < 6; ++j) {
                const int u = kPairs[j][0], w = kPairs[j][1];
                const __m128i bit = _mm_set1_epi8(static_cast<char>(1 << j));
                gt = _mm_or_si128(gt, _mm_and_si128(_mm_cmpgt_epi8(f[u], f[w]), bit));
                lt = _mm_or_si128(lt, _mm_and_si128(_mm_cmpgt_epi8(f[w], f[u]), bit));
                const __m128i distance = _mm_or_si128(_mm_subs_epu8(v[u], v[w]), _mm_subs_epu8(v[w], v[u]));
                weight = _mm_sub_epi8(weight, _mm_cmpgt_epi8(_mm_xor_si128(distance, flip), limit));
            }
            // The class: how many of the class bounds the pixel's value reaches.
            const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + m));
            const __m128i zero = _mm_setzero_si128();
            __m128i level = zero;
            for (int j = 0; j < kClassBounds; ++j)
                level = _mm_sub_epi8(level, _mm_cmpeq_epi8(_mm_max_epu8(value, bounds[j]), value));
            const auto key = [&](__m128i g, __m128i l, __m128i c) {
                return _mm_or_si128(_mm_or_si128(g, _mm_slli_epi16(l, 6)), _mm_slli_epi16(c, kClassShift));
            };
            _mm_storeu_si128(reinterpret_cast<__m128i*>(orders + m),
                             key(_mm_unpacklo_epi8(gt, zero), _mm_unpacklo_epi8(lt, zero), _mm_unpacklo_epi8(level, zero)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(orders + m + 8),
                             key(_mm_unpackhi_epi8(gt, zero), _mm_unpackhi_epi8(lt, zero), _mm_unpackhi_epi8(level, zero)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(weights + m), weight);
        }
    }
#endif
    for (; m < n; ++m) {
        const int32_t v[4] = {s0[m], s1[m], s2[m], s3[m]};
        constexpr int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
        int32_t gt = 0, lt = 0, weight = 0;
        for (int32_t j = 0; j < 6; ++j) {
            const int32_t u = v[kPairs[j][0]], w = v[kPairs[j][1]];
            gt |= (u > w ? 1 : 0) << j;
            lt |= (u < w ? 1 : 0) << j;
            weight += (u > w + threshold || w > u + threshold) ? 1 : 0;
        }
        orders[m] = static_cast<uint16_t>(gt | lt << 6 | classKey[values[m]]);
        weights[m] = static_cast<uint8_t>(weight);
    }

    // Four histograms in turn, summed at the end: integer sums, so the order
    // of the additions does not matter, and neighbouring pixels (often in the
    // same bin) do not wait for each other.
    int32_t histograms[4][kDescriptorBytes] = {};
    const std::array<uint8_t, kBinKeys>& bins = binTable();
    const auto bin = [&](size_t k) { return bins[orders[k]]; };
    size_t k = 0;
    for (; k + 8 <= n; k += 8)
        for (size_t j = k; j < k + 8; j += 4) {
            histograms[0][bin(j)] += weights[j];
            histograms[1][bin(j + 1)] += weights[j + 1];
            histograms[2][bin(j + 2)] += weights[j + 2];
            histograms[3][bin(j + 3)] += weights[j + 3];
        }
    for (; k + 4 <= n; k += 4) {
        histograms[0][bin(k)] += weights[k];
        histograms[1][bin(k + 1)] += weights[k + 1];
        histograms[2][bin(k + 2)] += weights[k + 2];
        histograms[3][bin(k + 3)] += weights[k + 3];
    }
    for (; k < n; ++k) histograms[k & 3][bin(k)] += weights[k];
    int32_t histogram[kDescriptorBytes];
    for (int32_t h = 0; h < kDescriptorBytes; ++h)
        histogram[h] = histograms[0][h] + histograms[1][h] + histograms[2][h] + histograms[3][h];

    // The bins are sums of weights, never negative. When the sum of their
    // squares stays below 2^24, every term and every partial sum of the
    // sequential float sum is an integer that float holds exactly, so that
    // sum is the integer total converted once.
    uint64_t squares = 0;
    for (int32_t h : histogram) {
        const uint32_t u = static_cast<uint32_t>(h);
        squares += static_cast<uint64_t>(u) * u;
    }
    float sum = 0.0f;
    if (squares < (uint64_t{1} << 24))
        sum = static_cast<float>(squares);
    else
        for (int32_t h : histogram) sum += static_cast<float>(static_cast<int64_t>(h) * h);
    const float norm = std::max(std::sqrt(sum), kMinNorm);
    int32_t h = 0;
#ifdef KVR_DESCRIPTOR_SSE2
    {
        // Eight bins a step, lane by lane the same single-precision
        // operations; min equals std::min for these finite values, and the
        // truncation and saturating packs of values in [0.5, 255] equal the
        // casts.
        const __m128 n = _mm_set1_ps(norm), scale = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
        const auto scaled = [&](int32_t at) {
            const __m128 v = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(histogram + at)));
            return _mm_cvttps_epi32(_mm_min_ps(_mm_add_ps(_mm_mul_ps(_mm_div_ps(v, n), scale), half), scale));
        };
        for (; h + 8 <= kDescriptorBytes; h += 8) {
            const __m128i words = _mm_packs_epi32(scaled(h), scaled(h + 4));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + h), _mm_packus_epi16(words, words));
        }
    }
#endif
    for (; h < kDescriptorBytes; ++h) {
        const float scaled = static_cast<float>(histogram[h]) / norm * 255.0f + 0.5f;
        out[h] = static_cast<uint8_t>(std::min(scaled, 255.0f));
    }
}

}  // namespace kvr
