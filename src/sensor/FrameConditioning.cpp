/*
 * Rewrites a grey frame in place in two passes over its darkness. The first scales each row
 * towards a common mean darkness, and the second maps every pixel through the cumulative histogram
 * of the whole frame. The histogram is taken from the bytes the first pass wrote, so swapping the
 * passes changes the result.
 */
#include "sensor/FrameConditioning.h"

#include <algorithm>
#include <array>
#include <vector>

namespace kvr {
namespace {

// Mean darkness of each row over its pixels below 255; 0 for an all-white row.
std::vector<float> rowProfile(const uint8_t* frame, int32_t width, int32_t height) {
    std::vector<float> profile(height, 0.0f);
    for (int32_t y = 0; y < height; ++y) {
        int32_t sum = 0, count = 0;
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t v = frame[y * width + x];
            if (v < 255) {
                sum += 255 - v;
                ++count;
            }
        }
        if (count > 0) profile[y] = static_cast<float>(sum) / static_cast<float>(count);
    }
    return profile;
}

}  // namespace

void applyRowGain(uint8_t* frame, int32_t width, int32_t height) {
    const std::vector<float> profile = rowProfile(frame, width, height);
    float total = 0.0f;
    int32_t rows = 0;
    for (float p : profile) {
        if (p != 0.0f) {
            total += p;
            ++rows;
        }
    }
    // An all-white frame has no mean to aim for and stays as it is.
    if (rows == 0) return;
    // Blank rows do not count: profiles 20, 40 and 0 give mean 30 and gains 1.5 and 0.75.
    const float mean = total / static_cast<float>(rows);
    for (int32_t y = 0; y < height; ++y) {
        const float p = profile[y];
        if (!(p > 0.0f)) continue;
        const float gain = mean / p;
        for (int32_t x = 0; x < width; ++x) {
            uint8_t& v = frame[y * width + x];
            const float scaled = static_cast<float>(255 - v) * gain;
            // The cap keeps the byte from wrapping: darkness 200 at gain 1.5 gives 300, stored as
            // 255. White pixels stay white, as zero scales to zero.
            const int32_t darkness = std::min<int32_t>(255, static_cast<int32_t>(scaled));
            v = static_cast<uint8_t>(255 - darkness);
        }
    }
}

void equaliseDarkness(uint8_t* frame, int32_t width, int32_t height) {
    const int32_t n = width * height;
    std::array<int32_t, 256> hist{};
    int32_t maxDarkness = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t d = 255 - frame[i];
        ++hist[d];
        maxDarkness = std::max(maxDarkness, d);
    }
    std::array<int32_t, 256> cumulative{};
    cumulative[0] = hist[0];
    for (int32_t k = 1; k <= maxDarkness; ++k) cumulative[k] = cumulative[k - 1] + hist[k];
    // No pixel is darker than maxDarkness, so its cumulative count is n; 510 pixels give scale 2,
    // and a cumulative count of 100 maps to 50.
    const float scale = static_cast<float>(cumulative[maxDarkness]) / 255.0f;
    std::array<uint8_t, 256> map{};
    for (int32_t k = 0; k < 256; ++k) {
        const int32_t m = static_cast<int32_t>(static_cast<float>(cumulative[k]) / scale);
        map[k] = static_cast<uint8_t>(std::clamp(m, 0, 255));
    }
    // Entries above maxDarkness map to 0 but are not looked up, since the frame still holds the
    // values counted above.
    for (int32_t i = 0; i < n; ++i) frame[i] = static_cast<uint8_t>(255 - map[255 - frame[i]]);
}

void conditionDarkness(uint8_t* frame, int32_t width, int32_t height) {
    applyRowGain(frame, width, height);
    equaliseDarkness(frame, width, height);
}

}  // namespace kvr
