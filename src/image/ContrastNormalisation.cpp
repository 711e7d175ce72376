#include "image/ContrastNormalisation.h"

#include <algorithm>
#include <cmath>

namespace kvr {
namespace {

int32_t clampIndex(int32_t v, int32_t n) { return std::clamp(v, 0, n - 1); }

}  // namespace

void normaliseContrast(const uint8_t* pixels, int32_t width, int32_t height, const ContrastOptions& options,
                       std::vector<uint8_t>& out) {
    out.clear();
    if (!pixels || width <= 0 || height <= 0) return;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    std::vector<uint8_t> blurred(w * h);
    constexpr int32_t kBinomial[3] = {1, 2, 1};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            if (y > 0 && y + 1 < height && x > 0 && x + 1 < width) {
                // Inside the frame no neighbour is clamped: the same integer
                // sum without the index clamps.
                const uint8_t* c = pixels + static_cast<size_t>(y) * w + static_cast<size_t>(x);
                const uint8_t* a = c - w;
                const uint8_t* b = c + w;
                const int32_t s = a[-1] + 2 * a[0] + a[1] + 2 * (c[-1] + 2 * c[0] + c[1]) + b[-1] + 2 * b[0] + b[1];
                blurred[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = static_cast<uint8_t>((s + 8) / 16);
                continue;
            }
            int32_t s = 0;
            for (int32_t j = -1; j <= 1; ++j)
                for (int32_t i = -1; i <= 1; ++i)
                    s += kBinomial[j + 1] * kBinomial[i + 1] *
                         pixels[static_cast<size_t>(clampIndex(y + j, height)) * w +
                                static_cast<size_t>(clampIndex(x + i, width))];
            blurred[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = static_cast<uint8_t>((s + 8) / 16);
        }

    // Integral images over the edge-extended frame give every window's sums.
    const int32_t r = std::max(options.radius, 0);
    const size_t ew = w + 2 * static_cast<size_t>(r), eh = h + 2 * static_cast<size_t>(r);
    std::vector<int64_t> sum((ew + 1) * (eh + 1), 0), sq((ew + 1) * (eh + 1), 0);
    for (size_t y = 0; y < eh; ++y) {
        int64_t rowSum = 0, rowSq = 0;
        const size_t sy = static_cast<size_t>(clampIndex(static_cast<int32_t>(y) - r, height));
        for (size_t x = 0; x < ew; ++x) {
            const size_t sx = static_cast<size_t>(clampIndex(static_cast<int32_t>(x) - r, width));
            const int64_t v = blurred[sy * w + sx];
            rowSum += v;
            rowSq += v * v;
            sum[(y + 1) * (ew + 1) + x + 1] = sum[y * (ew + 1) + x + 1] + rowSum;
            sq[(y + 1) * (ew + 1) + x + 1] = sq[y * (ew + 1) + x + 1] + rowSq;
        }
    }
    const size_t side = 2 * static_cast<size_t>(r) + 1;
    const double count = static_cast<double>(side * side);
    auto box = [&](const std::vector<int64_t>& t, size_t x, size_t y) {
        return t[(y + side) * (ew + 1) + x + side] - t[y * (ew + 1) + x + side] - t[(y + side) * (ew + 1) + x] +
               t[y * (ew + 1) + x];
    };
    out.resize(w * h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const double mean = static_cast<double>(box(sum, x, y)) / count;
            const double variance = static_cast<double>(box(sq, x, y)) / count - mean * mean;
            const double sd = std::sqrt(std::max(variance, options.minVariance));
            const double v = 128.0 + options.spread * (static_cast<double>(blurred[y * w + x]) - mean) / sd;
            out[y * w + x] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
}

}  // namespace kvr
