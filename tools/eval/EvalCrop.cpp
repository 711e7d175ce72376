/*
 * Cuts windows of a model's frame size out of larger grey images, either one placed by the
 * foreground or several at seeded random places. The crop option is parsed first; cutFrames then
 * settles model and size, passes an image of exactly that size through, refuses a smaller one, and
 * otherwise gathers corners and copies a window per corner. Each image gets its own generator, so
 * its cuts do not depend on the images handled before it.
 */
#include "EvalCrop.h"

#include <algorithm>
#include <charconv>
#include <random>

#include "FrameFile.h"
#include "image/ImageSegmentation.h"

namespace kvreval {
namespace {

// 64-bit FNV-1a of the name: the same on every platform, unlike std::hash.
uint64_t nameHash(const std::string& name) {
    uint64_t h = 1469598103934665603ULL;
    // Read as unsigned char: a signed char above 127 would be sign-extended and change the hash
    // between platforms.
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

// Copies the window row by row without bounds checks, so x + w and y + h must stay within the
// image.
std::vector<uint8_t> cutOut(const kvrtool::GreyImage& image, int32_t x, int32_t y, int32_t w, int32_t h) {
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
    for (int32_t row = 0; row < h; ++row)
        std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y + row) * image.width + x),
                    w, pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(row) * w));
    return pixels;
}

// Corners of `count` cuts, each centred on a foreground block drawn at
// random (anywhere in the image when no block is foreground).
std::vector<std::pair<int32_t, int32_t>> randomCorners(const kvrtool::GreyImage& image, int32_t w, int32_t h,
                                                       int32_t count, std::mt19937_64& random) {
    std::vector<std::pair<double, double>> centres;
    kvr::ImageSegmentation segmentation;
    kvr::BlockMap map;
    // If segmentation fails, centres stays empty and the corners are drawn from the whole image
    // instead.
    if (segmentation.segment(image.pixels.data(), image.width, image.height, map) == 0)
        for (int32_t r = 0; r < map.rows; ++r)
            for (int32_t c = 0; c < map.columns; ++c)
                if (map.entries[static_cast<size_t>(r) * map.columns + c] >= 0)
                    centres.emplace_back((c + 0.5) * map.blockSize, (r + 0.5) * map.blockSize);
    std::vector<std::pair<int32_t, int32_t>> corners;
    for (int32_t i = 0; i < count; ++i) {
        int32_t x = 0, y = 0;
        if (centres.empty()) {
            // The + 1 makes the last fitting corner reachable and keeps the divisor at 1 when the
            // widths are equal. A plain remainder is used because the standard fixes this engine's
            // output but not that of its distributions.
            x = static_cast<int32_t>(random() % static_cast<uint64_t>(image.width - w + 1));
            y = static_cast<int32_t>(random() % static_cast<uint64_t>(image.height - h + 1));
        } else {
            const auto& [cx, cy] = centres[static_cast<size_t>(random() % centres.size())];
            // A block near the border would push the window outside: with w 160, a centre at 40
            // gives -40, clamped to 0. The upper bound is not negative because cutFrames has
            // refused smaller images.
            x = std::clamp(static_cast<int32_t>(cx - w / 2.0), 0, image.width - w);
            y = std::clamp(static_cast<int32_t>(cy - h / 2.0), 0, image.height - h);
        }
        corners.emplace_back(x, y);
    }
    return corners;
}

}  // namespace

bool parseEvalCrop(const std::string& text, EvalCrop& crop) {
    crop = {};
    if (text == "centre" || text == "center") {
        crop.centre = true;
        return true;
    }
    const std::string prefix = "random:";
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    const char* begin = text.data() + prefix.size();
    const char* end = text.data() + text.size();
    int32_t n = 0;
    const auto r = std::from_chars(begin, end, n);
    // "random:12x" stops before the x, so r.ptr is not at the end; a number too large for int32_t
    // sets r.ec.
    if (begin == end || r.ec != std::errc() || r.ptr != end || n < 1 || n > 1000) return false;
    crop.random = n;
    return true;
}

bool cutFrames(const DataFrame& frame, const kvrtool::GreyImage& image, const std::string& model, const EvalCrop& crop,
               uint64_t seed, std::vector<CutFrame>& out, std::string& why) {
    out.clear();
    CutFrame cut;
    cut.frame = frame;
    cut.frame.model = !model.empty() ? model : !frame.model.empty() ? frame.model : kvrtool::kDefaultCropModel;
    int32_t w = 0, h = 0;
    kvrtool::modelSize(cut.frame.model, w, h);
    if (image.width == w && image.height == h) {
        // The whole image keeps the frame's own name and k, whichever crop mode was asked for.
        cut.pixels = image.pixels;
        out.push_back(std::move(cut));
        return true;
    }
    if (image.width < w || image.height < h) {
        why = "smaller than a " + cut.frame.model + " frame (" + std::to_string(image.width) + "x" +
              std::to_string(image.height) + ")";
        return false;
    }
    std::vector<std::pair<int32_t, int32_t>> corners;
    if (crop.centre) {
        int32_t x = 0, y = 0;
        kvrtool::foregroundCentreCut(image, w, h, x, y);
        corners.emplace_back(x, y);
    } else {
        std::mt19937_64 random(seed ^ nameHash(frame.path));
        corners = randomCorners(image, w, h, crop.random, random);
    }
    for (size_t i = 0; i < corners.size(); ++i) {
        const auto [x, y] = corners[i];
        CutFrame c;
        c.frame = cut.frame;
        // k becomes the cut's index, while set, finger and impression stay those of the print.
        c.frame.k = static_cast<int32_t>(i);
        c.frame.name = frame.name + "@" + std::to_string(x) + "," + std::to_string(y);
        c.pixels = cutOut(image, x, y, w, h);
        out.push_back(std::move(c));
    }
    return true;
}

}  // namespace kvreval
