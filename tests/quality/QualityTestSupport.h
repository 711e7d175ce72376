// Frames built in code for the quality tests: uniform, noise, stripes and a
// Gaussian blur of a real frame.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace qualitytest {

// Supplies the quality tests with a table of sensor models and with greyscale frames built in
// code, one byte per pixel in row order without padding. Each generator returns a new vector of w
// * h bytes, and gaussianBlur leaves its input untouched, so a test can score an original and its
// blurred copy side by side. The width and height given to gaussianBlur must match the frame,
// since its indexes are formed from them.
struct Model {
    const char* folder;  // frame folder of the shared data
    const char* name;    // host model name
    int32_t width;
    int32_t height;
};
inline constexpr Model kModels[] = {
    {"88x88", "vq20c", 88, 88},
    {"160x160", "vq40c", 160, 160},
    {"96x176", "VQ60C", 96, 176},
};

inline std::vector<uint8_t> uniformFrame(int32_t w, int32_t h, uint8_t value) {
    return std::vector<uint8_t>(static_cast<size_t>(w) * h, value);
}

inline std::vector<uint8_t> noiseFrame(int32_t w, int32_t h, uint32_t seed) {
    // A fixed seed repeats the same frame on every run, but the standard leaves the distribution's
    // algorithm to the library, so pixels may differ between standard libraries.
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> value(0, 255);
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h);
    for (uint8_t& p : frame) p = static_cast<uint8_t>(value(generator));
    return frame;
}

// Sinusoidal ridges of the given period (pixels) and angle (radians).
inline std::vector<uint8_t> stripeFrame(int32_t w, int32_t h, double period, double angle, double low = 0.0,
                                        double high = 255.0) {
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h);
    const double c = std::cos(angle), s = std::sin(angle);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The wave runs along (cos, sin), so angle 0 gives vertical stripes. With period 8, x
            // = 2 has phase pi/2 and becomes 255, while x = 6 becomes 0.
            const double phase = 2.0 * 3.14159265358979323846 * (x * c + y * s) / period;
            frame[static_cast<size_t>(y) * w + x] =
                static_cast<uint8_t>(std::lround(low + (high - low) * (0.5 + 0.5 * std::sin(phase))));
        }
    return frame;
}

// Separable Gaussian blur with edge clamping.
inline std::vector<uint8_t> gaussianBlur(const std::vector<uint8_t>& frame, int32_t w, int32_t h, double sigma) {
    // The kernel is cut at three sigma: sigma 4 gives radius 12 and 25 weights.
    const int32_t radius = static_cast<int32_t>(std::ceil(3.0 * sigma));
    std::vector<double> kernel(2 * radius + 1);
    double total = 0.0;
    for (int32_t i = -radius; i <= radius; ++i) total += kernel[i + radius] = std::exp(-i * i / (2 * sigma * sigma));
    // Weights summing to 1 keep a uniform frame uniform and the results within the range of a
    // byte.
    for (double& k : kernel) k /= total;
    auto clampTo = [](int32_t v, int32_t n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); };
    // The horizontal pass stays in double, so rounding happens just once, after the vertical pass.
    std::vector<double> across(frame.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            double sum = 0.0;
            for (int32_t i = -radius; i <= radius; ++i)
                sum += kernel[i + radius] * frame[static_cast<size_t>(y) * w + clampTo(x + i, w)];
            across[static_cast<size_t>(y) * w + x] = sum;
        }
    std::vector<uint8_t> out(frame.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            double sum = 0.0;
            for (int32_t i = -radius; i <= radius; ++i)
                sum += kernel[i + radius] * across[static_cast<size_t>(clampTo(y + i, h)) * w + x];
            out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::lround(sum));
        }
    return out;
}

}  // namespace qualitytest
