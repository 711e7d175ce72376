#include "image/TouchCheck.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

// The x86 kernels (SSE2, and AVX2 where the processor has it); a build with
// only the portable loops leaves them out, like every other vector kernel.
#if defined(__SSE2__) && !defined(KVR_PORTABLE_KERNELS)
#include <emmintrin.h>
#include <immintrin.h>
#define KVR_TOUCH_X86 1
#endif

#include "image/VectorUnits.h"

namespace kvr {
namespace {

constexpr int32_t kBlock = 16;   // blocks the shares count (sixteen bytes: one SSE2 load a row)
constexpr int32_t kWindow = 32;  // spectrum window centred on each block
constexpr double kPi = 3.14159265358979323846;

// Ridge periods 5 to 15 pixels are spatial frequencies of 32/15 to 32/5
// cycles per window.
constexpr double kBandLow = static_cast<double>(kWindow) / 15.0;
constexpr double kBandHigh = static_cast<double>(kWindow) / 5.0;
constexpr int32_t kMaxBin = 6;  // floor(kBandHigh)
// Bins of the half plane, an upper bound of those in the band (even).
constexpr size_t kBandBinsMax = (kMaxBin + 1) * (2 * kMaxBin + 1) + 1;
// Row transform bins computed side by side: kx = 0 ... kMaxBin and padding.
constexpr size_t kBinLanes = 8;
static_assert(kBinLanes >= kMaxBin + 1 && kBinLanes % 2 == 0 && kBandBinsMax % 2 == 0);

// A block is foreground from this grey-level standard deviation on: a blank
// or saturated sensor varies by a level or two at most.
constexpr double kForegroundDeviation = 4.0;
// A window shows ridges when at least this share of its (mean-free,
// windowed) energy lies in the ridge band. White noise puts about a tenth of
// its energy there, a ramp or coarse shading almost none.
constexpr double kRidgeShare = 0.40;

// A bin of the ridge band in the half plane (see ridgeBandShare).
struct BandBin {
    int32_t kx, row;  // row: |ky|
    double sign;      // the sign of ky
};

struct Tables {
    std::array<double, kWindow> taper{};
    // exp(-2 pi i k n / kWindow) = cosine[k][n] - i sine[k][n], k = 0 ... kMaxBin
    std::array<std::array<double, kWindow>, kMaxBin + 1> cosine{}, sine{};
    // The same by sample: cosineAt[n][k], sineAt[n][k], so that one pass over
    // the samples serves every bin.
    // Padded to kBinLanes with zeros (the padding bins are never read back).
    std::array<std::array<double, kBinLanes>, kWindow> cosineAt{}, sineAt{};
    // The band bins in the order their energies are summed, and per column
    // sample y the column factors of each: c = cosine[row][y], d = -sign sine[row][y].
    std::vector<BandBin> band;
    // Padded to an even count with zeros, so that bins go two a step.
    std::vector<std::vector<double>> columnC, columnD;
    // The column pass two bins at a time: per pair of bins and row y, their
    // C then their D weights (4 doubles); the padding bin has weight 0 and
    // column 0.
    std::vector<double> pairWeights;
    std::vector<size_t> binColumn;
    // The column pass four bins of one column kx at a time: per group its
    // column, its bins (kUnusedBin for padding) and per row y their C then
    // their D weights (8 doubles, 0 for padding).
    struct BinGroup {
        size_t column;
        std::array<size_t, 4> bins;
    };
    static constexpr size_t kUnusedBin = kBandBinsMax;
    std::vector<BinGroup> groups;
    std::vector<double> groupWeights;
    Tables() {
        for (int32_t i = 0; i < kWindow; ++i)
            taper[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * kPi * (i + 0.5) / kWindow);
        for (int32_t k = 0; k <= kMaxBin; ++k)
            for (int32_t n = 0; n < kWindow; ++n) {
                cosine[static_cast<size_t>(k)][static_cast<size_t>(n)] = std::cos(2.0 * kPi * k * n / kWindow);
                sine[static_cast<size_t>(k)][static_cast<size_t>(n)] = std::sin(2.0 * kPi * k * n / kWindow);
                cosineAt[static_cast<size_t>(n)][static_cast<size_t>(k)] = cosine[static_cast<size_t>(k)][static_cast<size_t>(n)];
                sineAt[static_cast<size_t>(n)][static_cast<size_t>(k)] = sine[static_cast<size_t>(k)][static_cast<size_t>(n)];
            }
        for (int32_t kx = 0; kx <= kMaxBin; ++kx)
            for (int32_t ky = -kMaxBin; ky <= kMaxBin; ++ky) {
                if (kx == 0 && ky <= 0) continue;
                const double r = std::sqrt(static_cast<double>(kx * kx + ky * ky));
                if (r < kBandLow || r > kBandHigh) continue;
                band.push_back({kx, ky < 0 ? -ky : ky, ky < 0 ? -1.0 : 1.0});
            }
        const size_t padded = (band.size() + 1) / 2 * 2;
        columnC.assign(kWindow, std::vector<double>(padded, 0.0));
        columnD.assign(kWindow, std::vector<double>(padded, 0.0));
        for (size_t y = 0; y < static_cast<size_t>(kWindow); ++y)
            for (size_t j = 0; j < band.size(); ++j) {
                const size_t row = static_cast<size_t>(band[j].row);
                columnC[y][j] = cosine[row][y];
                columnD[y][j] = -band[j].sign * sine[row][y];
            }
        binColumn.assign(padded, 0);
        for (size_t j = 0; j < band.size(); ++j) binColumn[j] = static_cast<size_t>(band[j].kx);
        pairWeights.assign(padded * kWindow * 2, 0.0);
        for (size_t j = 0; j < padded; j += 2)
            for (size_t y = 0; y < static_cast<size_t>(kWindow); ++y) {
                double* w = pairWeights.data() + (j / 2 * kWindow + y) * 4;
                w[0] = columnC[y][j];
                w[1] = columnC[y][j + 1];
                w[2] = columnD[y][j];
                w[3] = columnD[y][j + 1];
            }
        for (int32_t kx = 0; kx <= kMaxBin; ++kx)
            for (size_t j = 0; j < band.size();) {
                if (band[j].kx != kx) {
                    ++j;
                    continue;
                }
                BinGroup g{static_cast<size_t>(kx), {kUnusedBin, kUnusedBin, kUnusedBin, kUnusedBin}};
                for (size_t l = 0; l < 4 && j < band.size(); ++j)
                    if (band[j].kx == kx) g.bins[l++] = j;
                groups.push_back(g);
            }
        groupWeights.assign(groups.size() * kWindow * 8, 0.0);
        for (size_t g = 0; g < groups.size(); ++g)
            for (size_t y = 0; y < static_cast<size_t>(kWindow); ++y)
                for (size_t l = 0; l < 4; ++l) {
                    const size_t j = groups[g].bins[l];
                    if (j == kUnusedBin) continue;
                    double* w = groupWeights.data() + (g * kWindow + y) * 8;
                    w[l] = columnC[y][j];
                    w[4 + l] = columnD[y][j];
                }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

#ifdef KVR_TOUCH_X86
// The row transforms of ridgeBandShare four bins a lane: per bin the same
// double multiply, then add (or subtract), over x in order as the scalar loop.
__attribute__((target("avx2"))) void rowTransformsAvx2(const std::array<std::array<double, kWindow>, kWindow>& v,
                                                       const Tables& t,
                                                       std::array<std::array<double, kBinLanes>, kWindow>& rowRe,
                                                       std::array<std::array<double, kBinLanes>, kWindow>& rowIm) {
    static_assert(kBinLanes == 8, "two lanes of four bins");
    for (size_t y = 0; y < static_cast<size_t>(kWindow); ++y) {
        __m256d re0 = _mm256_setzero_pd(), re1 = _mm256_setzero_pd();
        __m256d im0 = _mm256_setzero_pd(), im1 = _mm256_setzero_pd();
        // Four samples a step (the window is a multiple of four wide), each
        // in turn: the loop's own bookkeeping was a third of its work.
        static_assert(kWindow % 4 == 0);
        for (size_t x = 0; x < static_cast<size_t>(kWindow); x += 4)
            for (size_t u = x; u < x + 4; ++u) {
                const __m256d w = _mm256_set1_pd(v[y][u]);
                const double* c = t.cosineAt[u].data();
                const double* s = t.sineAt[u].data();
                re0 = _mm256_add_pd(re0, _mm256_mul_pd(w, _mm256_loadu_pd(c)));
                re1 = _mm256_add_pd(re1, _mm256_mul_pd(w, _mm256_loadu_pd(c + 4)));
                im0 = _mm256_sub_pd(im0, _mm256_mul_pd(w, _mm256_loadu_pd(s)));
                im1 = _mm256_sub_pd(im1, _mm256_mul_pd(w, _mm256_loadu_pd(s + 4)));
            }
        _mm256_storeu_pd(rowRe[y].data(), re0);
        _mm256_storeu_pd(rowRe[y].data() + 4, re1);
        _mm256_storeu_pd(rowIm[y].data(), im0);
        _mm256_storeu_pd(rowIm[y].data() + 4, im1);
    }
}

// One window row of tapered samples with AVX2, four a step: per sample the
// same double subtraction and the two products in the scalar loop's order.
__attribute__((target("avx2"))) void taperRowAvx2(const uint8_t* row, double mean, const double* taper, double ty,
                                                  double* out) {
    const __m256d m = _mm256_set1_pd(mean), wy = _mm256_set1_pd(ty);
    for (size_t x = 0; x < static_cast<size_t>(kWindow); x += 4) {
        int32_t four;
        std::memcpy(&four, row + x, sizeof four);
        const __m256d p = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)));
        _mm256_storeu_pd(out + x, _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(p, m), _mm256_loadu_pd(taper + x)), wy));
    }
}

// The column pass four bins of one column a step with AVX2: per bin the same
// products, difference and sums over y in order as the two-bin loop.
__attribute__((target("avx2"))) void columnPassAvx2(const std::array<std::array<double, kBinLanes>, kWindow>& rowRe,
                                                    const std::array<std::array<double, kBinLanes>, kWindow>& rowIm,
                                                    const Tables& t, std::array<double, kBandBinsMax>& re,
                                                    std::array<double, kBandBinsMax>& im) {
    for (size_t g = 0; g < t.groups.size(); ++g) {
        const size_t k = t.groups[g].column;
        const double* w = t.groupWeights.data() + g * kWindow * 8;
        __m256d sumRe = _mm256_setzero_pd(), sumIm = _mm256_setzero_pd();
        for (size_t y = 0; y < static_cast<size_t>(kWindow); y += 4)
            for (size_t u = y; u < y + 4; ++u, w += 8) {
                const __m256d a = _mm256_broadcast_sd(&rowRe[u][k]);
                const __m256d b = _mm256_broadcast_sd(&rowIm[u][k]);
                const __m256d c = _mm256_loadu_pd(w), d = _mm256_loadu_pd(w + 4);
                sumRe = _mm256_add_pd(sumRe, _mm256_sub_pd(_mm256_mul_pd(a, c), _mm256_mul_pd(b, d)));
                sumIm = _mm256_add_pd(sumIm, _mm256_add_pd(_mm256_mul_pd(a, d), _mm256_mul_pd(b, c)));
            }
        alignas(32) double r[4], i[4];
        _mm256_store_pd(r, sumRe);
        _mm256_store_pd(i, sumIm);
        for (size_t l = 0; l < 4; ++l) {
            const size_t j = t.groups[g].bins[l];
            if (j == Tables::kUnusedBin) continue;
            re[j] = r[l];
            im[j] = i[l];
        }
    }
}

const bool kHaveAvx2 = haveAvx2();
#endif

// The share of the window's energy (without its mean) at ridge periods.
double ridgeBandShare(const uint8_t* pixels, int32_t width, int32_t x0, int32_t y0) {
    const Tables& t = tables();
    // The sum of the bytes is an integer far below 2^53, so summing in
    // integers gives the double the sequential sum gives.
    int32_t sum = 0;
    for (int32_t y = 0; y < kWindow; ++y) {
        const uint8_t* row = pixels + static_cast<size_t>(y0 + y) * width + x0;
        for (int32_t x = 0; x < kWindow; ++x) sum += row[x];
    }
    const double mean = static_cast<double>(sum) / (kWindow * kWindow);
    std::array<std::array<double, kWindow>, kWindow> v;
    // The tapered samples first (a loop the compiler vectorises), then their
    // sums in the same order as one pass would add them.
    for (int32_t y = 0; y < kWindow; ++y) {
        const uint8_t* row = pixels + static_cast<size_t>(y0 + y) * width + x0;
        const double ty = t.taper[static_cast<size_t>(y)];
        double* out = v[static_cast<size_t>(y)].data();
#ifdef KVR_TOUCH_X86
        if (kHaveAvx2) {
            taperRowAvx2(row, mean, t.taper.data(), ty, out);
            continue;
        }
#endif
        for (int32_t x = 0; x < kWindow; ++x) out[x] = (row[x] - mean) * t.taper[static_cast<size_t>(x)] * ty;
    }
    double energy = 0;
    double dc = 0;
    for (const auto& row : v)
        for (const double w : row) {
            energy += w * w;
            dc += w;
        }
    // Sum of |X|^2 over all bins is kWindow^2 times the energy (Parseval);
    // the tapered window keeps a small DC term, which is left out.
    const double total = energy * kWindow * kWindow - dc * dc;
    if (!(total > 0)) return 0;
    // A real window's spectrum is symmetric, |X(-k)| = |X(k)|: the half plane
    // kx > 0, and kx = 0 with ky > 0, holds every band bin once; each counts
    // twice. Row transforms at kx = 0 ... kMaxBin first, then the columns.
    // Each sum takes its terms in the order of the samples, so the bins are
    // computed side by side (one pass over the samples) with the very
    // operations of one bin at a time.
    std::array<std::array<double, kBinLanes>, kWindow> rowRe{}, rowIm{};
#ifdef KVR_TOUCH_X86
    const bool rowsDone = kHaveAvx2;
    if (rowsDone) rowTransformsAvx2(v, t, rowRe, rowIm);
#else
    const bool rowsDone = false;
#endif
    for (size_t y = 0; !rowsDone && y < static_cast<size_t>(kWindow); ++y) {
        size_t k = 0;
#ifdef KVR_TOUCH_X86
        // Two bins a lane, each with the scalar loop's multiply and add.
        __m128d re[kBinLanes / 2], im[kBinLanes / 2];
        for (size_t l = 0; l < kBinLanes / 2; ++l) re[l] = im[l] = _mm_setzero_pd();
        for (size_t x = 0; x < static_cast<size_t>(kWindow); ++x) {
            const __m128d w = _mm_set1_pd(v[y][x]);
            for (size_t l = 0; l < kBinLanes / 2; ++l) {
                re[l] = _mm_add_pd(re[l], _mm_mul_pd(w, _mm_loadu_pd(t.cosineAt[x].data() + 2 * l)));
                im[l] = _mm_sub_pd(im[l], _mm_mul_pd(w, _mm_loadu_pd(t.sineAt[x].data() + 2 * l)));
            }
        }
        for (size_t l = 0; l < kBinLanes / 2; ++l) {
            _mm_storeu_pd(rowRe[y].data() + 2 * l, re[l]);
            _mm_storeu_pd(rowIm[y].data() + 2 * l, im[l]);
        }
        k = kBinLanes;
#endif
        for (; k <= static_cast<size_t>(kMaxBin); ++k) {
            double re = 0, im = 0;
            for (size_t x = 0; x < static_cast<size_t>(kWindow); ++x) {
                re += v[y][x] * t.cosineAt[x][k];
                im -= v[y][x] * t.sineAt[x][k];
            }
            rowRe[y][k] = re;
            rowIm[y][k] = im;
        }
    }
    // exp(-2 pi i ky y / N) with the sign of ky folded into the sine
    // (Tables::columnD).
    const size_t bins = t.band.size();
    const size_t paired = (bins + 1) / 2 * 2;
    // Each bin sums its rows' terms from y = 0 up, as a row-by-row pass would.
    std::array<double, kBandBinsMax> re{}, im{};
    const size_t* column = t.binColumn.data();
#ifdef KVR_TOUCH_X86
    if (kHaveAvx2) columnPassAvx2(rowRe, rowIm, t, re, im);
    for (size_t j = 0; !kHaveAvx2 && j < paired; j += 2) {
        const size_t k0 = column[j], k1 = column[j + 1];
        const double* w = t.pairWeights.data() + j / 2 * kWindow * 4;
        __m128d sumRe = _mm_setzero_pd(), sumIm = _mm_setzero_pd();
        for (size_t y = 0; y < static_cast<size_t>(kWindow); ++y, w += 4) {
            const __m128d aj = _mm_setr_pd(rowRe[y][k0], rowRe[y][k1]);
            const __m128d bj = _mm_setr_pd(rowIm[y][k0], rowIm[y][k1]);
            const __m128d cj = _mm_loadu_pd(w), dj = _mm_loadu_pd(w + 2);
            sumRe = _mm_add_pd(sumRe, _mm_sub_pd(_mm_mul_pd(aj, cj), _mm_mul_pd(bj, dj)));
            sumIm = _mm_add_pd(sumIm, _mm_add_pd(_mm_mul_pd(aj, dj), _mm_mul_pd(bj, cj)));
        }
        _mm_storeu_pd(re.data() + j, sumRe);
        _mm_storeu_pd(im.data() + j, sumIm);
    }
#else
    for (size_t j = 0; j < paired; ++j) {
        const size_t k = column[j];
        const double* w = t.pairWeights.data() + j / 2 * kWindow * 4 + j % 2;
        double sumRe = 0, sumIm = 0;
        for (size_t y = 0; y < static_cast<size_t>(kWindow); ++y, w += 4) {
            const double a = rowRe[y][k], b = rowIm[y][k], c = w[0], d = w[2];
            sumRe += a * c - b * d;
            sumIm += a * d + b * c;
        }
        re[j] = sumRe;
        im[j] = sumIm;
    }
#endif
    double band = 0;
    for (size_t j = 0; j < bins; ++j) band += 2 * (re[j] * re[j] + im[j] * im[j]);
    return band / total;
}

// The frame smoothed with the binomial kernel 1 4 6 4 1 / 16 along rows and
// columns (edges repeated): it removes the pixel-scale staircase of a
// rasterised edge, which would otherwise pass for a second orientation, and
// keeps ridge periods of 5 pixels and more.
std::unique_ptr<float[]> smoothed(const uint8_t* pixels, int32_t width, int32_t height) {
    // Every element is written below, so the buffers are not zeroed first.
    const size_t size = static_cast<size_t>(width) * height;
    std::unique_ptr<float[]> rows(new float[size]), out(new float[size]);
    // Row pass over a copy of each row with two repeated pixels at each end.
    std::vector<float> line(static_cast<size_t>(width) + 4);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = pixels + static_cast<size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) line[static_cast<size_t>(x + 2)] = in[x];
        line[0] = line[1] = in[0];
        line[static_cast<size_t>(width) + 2] = line[static_cast<size_t>(width) + 3] = in[width - 1];
        float* o = rows.get() + static_cast<size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            const float* l = line.data() + x;
            o[x] = (l[0] + l[4] + 4.0f * (l[1] + l[3]) + 6.0f * l[2]) * (1.0f / 16);
        }
    }
    // Column pass, whole rows at a time.
    for (int32_t y = 0; y < height; ++y) {
        const float* r[5];
        for (int32_t i = 0; i < 5; ++i)
            r[i] = rows.get() + static_cast<size_t>(std::clamp(y + i - 2, 0, height - 1)) * width;
        float* o = out.get() + static_cast<size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x)
            o[x] = (r[0][x] + r[4][x] + 4.0f * (r[1][x] + r[3][x]) + 6.0f * r[2][x]) * (1.0f / 16);
    }
    return out;
}

// Orientation coherence of one block of the smoothed frame, 0 to 1: from the
// gradient structure tensor, (l1 - l2) / (l1 + l2) of its eigenvalues. One
// straight, clean orientation gives 1; ridges that curve or break within the
// block, pores and noise lower it.
double blockCoherence(const float* s, int32_t width, int32_t height, int32_t x0, int32_t y0) {
    double xx = 0, yy = 0, xy = 0;
    if (x0 >= 1 && y0 >= 1 && x0 + kBlock <= width - 1 && y0 + kBlock <= height - 1) {
        // No neighbour of an inner block is clamped: the same sums without
        // the index clamps.
        for (int32_t y = y0; y < y0 + kBlock; ++y) {
            const float* row = s + static_cast<size_t>(y) * width;
            for (int32_t x = x0; x < x0 + kBlock; ++x) {
                const double gx = 0.5 * (row[x + 1] - row[x - 1]);
                const double gy = 0.5 * (row[x + width] - row[x - width]);
                xx += gx * gx;
                yy += gy * gy;
                xy += gx * gy;
            }
        }
        const double sum = xx + yy;
        return sum > 0 ? std::sqrt((xx - yy) * (xx - yy) + 4 * xy * xy) / sum : 0;
    }
    for (int32_t y = y0; y < y0 + kBlock; ++y)
        for (int32_t x = x0; x < x0 + kBlock; ++x) {
            const size_t row = static_cast<size_t>(y) * width;
            const double gx = 0.5 * (s[row + std::min(x + 1, width - 1)] - s[row + std::max(x - 1, 0)]);
            const double gy = 0.5 * (s[static_cast<size_t>(std::min(y + 1, height - 1)) * width + x] -
                                     s[static_cast<size_t>(std::max(y - 1, 0)) * width + x]);
            xx += gx * gx;
            yy += gy * gy;
            xy += gx * gy;
        }
    const double sum = xx + yy;
    return sum > 0 ? std::sqrt((xx - yy) * (xx - yy) + 4 * xy * xy) / sum : 0;
}

double blockDeviation(const uint8_t* pixels, int32_t width, int32_t x0, int32_t y0) {
    // The sums of the bytes and of their squares are integers far below 2^53,
    // which the double sums hold exactly in any order: summed as integers
    // and converted once.
    uint32_t byteSum = 0, squareSum = 0;
    int32_t y = 0;
#ifdef KVR_TOUCH_X86
    {
        const __m128i zero = _mm_setzero_si128();
        __m128i sums = zero, squaresLanes = zero;
        for (; y < kBlock; ++y) {
            const __m128i v =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + static_cast<size_t>(y0 + y) * width + x0));
            sums = _mm_add_epi64(sums, _mm_sad_epu8(v, zero));
            const __m128i low = _mm_unpacklo_epi8(v, zero), high = _mm_unpackhi_epi8(v, zero);
            squaresLanes = _mm_add_epi32(squaresLanes, _mm_add_epi32(_mm_madd_epi16(low, low), _mm_madd_epi16(high, high)));
        }
        byteSum = static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
        squaresLanes = _mm_add_epi32(squaresLanes, _mm_unpackhi_epi64(squaresLanes, squaresLanes));
        squaresLanes = _mm_add_epi32(squaresLanes, _mm_srli_epi64(squaresLanes, 32));
        squareSum = static_cast<uint32_t>(_mm_cvtsi128_si32(squaresLanes));
    }
#endif
    for (; y < kBlock; ++y)
        for (int32_t x = 0; x < kBlock; ++x) {
            const uint32_t p = pixels[static_cast<size_t>(y0 + y) * width + x0 + x];
            byteSum += p;
            squareSum += p * p;
        }
    const double sum = byteSum, squares = squareSum;
    const double n = kBlock * kBlock;
    const double variance = squares / n - (sum / n) * (sum / n);
    return variance > 0 ? std::sqrt(variance) : 0;
}

int32_t percentOf(int32_t part, int32_t whole) {
    return whole > 0 ? static_cast<int32_t>((static_cast<int64_t>(part) * 100 + whole / 2) / whole) : 0;
}

// The measures, with the ridge-band spectrum taken only until `enoughRidges`
// foreground blocks have shown ridges: from there on the ridge count only
// matters as "at least that many".
TouchMeasures measure(const uint8_t* pixels, int32_t width, int32_t height, int32_t enoughRidges) {
    TouchMeasures m;
    if (!pixels || width < kWindow || height < kWindow) return m;
    // Whole blocks, the grid centred in the frame.
    const int32_t columns = width / kBlock, rows = height / kBlock;
    const int32_t left = (width - columns * kBlock) / 2, top = (height - rows * kBlock) / 2;
    std::vector<double> deviations, coherences;
    int32_t ridgeBlocks = 0;
    const std::unique_ptr<float[]> smooth = smoothed(pixels, width, height);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) {
            const int32_t x = left + c * kBlock, y = top + r * kBlock;
            const double d = blockDeviation(pixels, width, x, y);
            if (d < kForegroundDeviation) continue;
            deviations.push_back(d);
            coherences.push_back(blockCoherence(smooth.get(), width, height, x, y));
            // The spectrum window around the block, kept inside the frame.
            const int32_t wx = std::clamp(x + kBlock / 2 - kWindow / 2, 0, width - kWindow);
            const int32_t wy = std::clamp(y + kBlock / 2 - kWindow / 2, 0, height - kWindow);
            if (ridgeBlocks < enoughRidges && ridgeBandShare(pixels, width, wx, wy) >= kRidgeShare) ++ridgeBlocks;
        }
    const int32_t blocks = columns * rows;
    m.foregroundPercent = percentOf(static_cast<int32_t>(deviations.size()), blocks);
    m.ridgePercent = percentOf(ridgeBlocks, blocks);
    if (!deviations.empty()) {
        const size_t middle = deviations.size() / 2;
        std::nth_element(deviations.begin(), deviations.begin() + static_cast<std::ptrdiff_t>(middle), deviations.end());
        m.contrast = static_cast<int32_t>(std::lround(deviations[middle]));
        std::nth_element(coherences.begin(), coherences.begin() + static_cast<std::ptrdiff_t>(middle), coherences.end());
        m.coherence = static_cast<int32_t>(std::lround(1000 * coherences[middle]));
    }
    return m;
}

}  // namespace

TouchMeasures measureTouch(const uint8_t* pixels, int32_t width, int32_t height) {
    return measure(pixels, width, height, std::numeric_limits<int32_t>::max());
}

bool touchPasses(const TouchMeasures& m, const TouchLimits& limits) {
    return m.foregroundPercent >= limits.minForegroundPercent && m.contrast >= limits.minContrast &&
           m.ridgePercent >= limits.minRidgePercent && m.coherence <= limits.maxCoherence;
}

bool touchPasses(const uint8_t* pixels, int32_t width, int32_t height, const TouchLimits& limits) {
    // The ridge share rises with the ridge count, so the fewest ridge blocks
    // that reach the limit decide it (one more than all blocks: none does).
    const int32_t blocks = (width / kBlock) * (height / kBlock);
    int32_t enough = 0;
    while (enough <= blocks && percentOf(enough, blocks) < limits.minRidgePercent) ++enough;
    return touchPasses(measure(pixels, width, height, enough), limits);
}

}  // namespace kvr
