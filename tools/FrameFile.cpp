/*
 * Turns an image path and a size request into one frame. loadFrame reads the header, lets
 * chooseSize settle the model and frame size from it, and decodes the pixels only after that. The
 * decoded image is then either moved whole into the frame or cut by copying rows from a corner,
 * which is the requested one or the one foregroundCentreCut finds by segmenting the image.
 * Failures return false with a message in error, and the frame's model may already be set by then.
 */
#include "FrameFile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>

#include "image/ImageSegmentation.h"

namespace kvrtool {
namespace {

// from_chars skips no spaces and takes no plus sign, and it reports values beyond int32_t. The
// end-pointer test refuses trailing text such as "12a", and the sign test refuses "-3", which
// from_chars itself accepts.
bool parseCoordinate(std::string_view text, int32_t& value) {
    if (text.empty()) return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && value >= 0;
}

std::string size(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

std::string cropHint() {
    return std::string("cut a frame out of it with --crop centre (at the centre of the print) or --crop X,Y "
                       "(top-left corner), and --model NAME for the frame size (default ") +
           kDefaultCropModel + ")";
}

// The frame size of the request, or of the image's own model.
bool chooseSize(const std::string& path, const ImageHeader& header, const FrameRequest& request, Frame& frame,
                int32_t& w, int32_t& h, std::string& error) {
    const std::string q = "'" + path + "'";
    // A named model wins, then the default for crops. An empty result means the image size must
    // pick the model.
    const std::string model = !request.model.empty() ? request.model
                              : request.crop.enabled  ? std::string(kDefaultCropModel)
                                                      : std::string();
    if (!model.empty()) {
        if (!modelSize(model, w, h)) {
            error = "unknown model '" + model + "'; known: vq20c, vq40c, vq60c";
            return false;
        }
        // modelSize ignores case, so "VQ40C" gets here; storing it in lower case gives the same
        // spelling modelForSize returns.
        frame.model = model;
        for (char& c : frame.model) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (request.crop.enabled) {
            // Both sides must hold the frame: 200x150 is refused for vq40c because 150 < 160. The
            // clamps in foregroundCentreCut rely on this, since their upper bounds must not be
            // negative.
            if (header.width < w || header.height < h) {
                error = q + " is " + size(header.width, header.height) + ", smaller than a " + frame.model +
                        " frame (" + size(w, h) + ")";
                return false;
            }
            return true;
        }
        if (header.width == w && header.height == h) return true;
        error = q + " is " + size(header.width, header.height) + "; model " + frame.model + " takes " + size(w, h) +
                " frames";
        // The hint is given only when a crop for this model would fit.
        if (header.width >= w && header.height >= h) error += "; " + cropHint();
        return false;
    }
    const char* found = modelForSize(header.width, header.height);
    if (found) {
        frame.model = found;
        modelSize(found, w, h);
        return true;
    }
    error = q + " is " + size(header.width, header.height) + "; expected a frame of " + expectedSizes();
    // 88 is the shortest side in the model table, so a smaller image cannot hold a frame of any
    // model.
    if (header.width >= 88 && header.height >= 88) error += "; " + cropHint();
    return false;
}

}  // namespace

bool parseCrop(const std::string& text, CropRequest& crop) {
    if (text == "centre" || text == "center") {
        crop = CropRequest{true, true, 0, 0};
        return true;
    }
    // Splits at the first comma. In "1,2,3" the second part is "2,3", which parseCoordinate
    // refuses, as it does the empty part of "12,".
    const size_t comma = text.find(',');
    if (comma == std::string::npos) return false;
    // Parsed into a local so that crop stays untouched when either half fails.
    CropRequest parsed{true, false, 0, 0};
    if (!parseCoordinate(std::string_view(text).substr(0, comma), parsed.x) ||
        !parseCoordinate(std::string_view(text).substr(comma + 1), parsed.y))
        return false;
    crop = parsed;
    return true;
}

// Averages the centres of the blocks whose map entry is >= 0, each with equal weight. The image
// must be at least width x height.
void foregroundCentreCut(const GreyImage& image, int32_t width, int32_t height, int32_t& x, int32_t& y) {
    double cx = image.width / 2.0, cy = image.height / 2.0;
    kvr::ImageSegmentation segmentation;
    kvr::BlockMap map;
    if (segmentation.segment(image.pixels.data(), image.width, image.height, map) == 0) {
        double sx = 0, sy = 0;
        int64_t n = 0;
        for (int32_t r = 0; r < map.rows; ++r)
            for (int32_t c = 0; c < map.columns; ++c)
                if (map.entries[static_cast<size_t>(r) * map.columns + c] >= 0) {
                    // Adding 0.5 takes the middle of the block: with a block size of 8, column 3
                    // counts as pixel 28.
                    sx += (c + 0.5) * map.blockSize;
                    sy += (r + 0.5) * map.blockSize;
                    ++n;
                }
        if (n > 0) {
            cx = sx / static_cast<double>(n);
            cy = sy / static_cast<double>(n);
        }
    }
    // Keeps the cut inside the image. For a 160 wide frame in a 200 wide image, a centre at 110
    // gives 30, while a centre at 60 gives -20 and becomes 0.
    x = std::clamp(static_cast<int32_t>(std::lround(cx - width / 2.0)), 0, image.width - width);
    y = std::clamp(static_cast<int32_t>(std::lround(cy - height / 2.0)), 0, image.height - height);
}

bool loadFrame(const std::string& path, const FrameRequest& request, Frame& frame, std::string& error) {
    ImageHeader header;
    if (!readImageHeader(path, header, error)) return false;
    int32_t w = 0, h = 0;
    if (!chooseSize(path, header, request, frame, w, h, error)) return false;
    GreyImage image;
    if (!loadGreyImage(path, image, error)) return false;
    if (!request.crop.enabled) {
        frame.image = std::move(image);
        return true;
    }
    int32_t x = request.crop.x, y = request.crop.y;
    if (request.crop.centre) {
        // Summed in 64 bits because x may be as large as INT32_MAX, where adding w would overflow.
        foregroundCentreCut(image, w, h, x, y);
    } else if (static_cast<int64_t>(x) + w > image.width || static_cast<int64_t>(y) + h > image.height) {
        error = "'" + path + "' is " + size(image.width, image.height) + "; a " + size(w, h) + " frame at " +
                std::to_string(x) + "," + std::to_string(y) + " does not fit (the corner can go up to " +
                std::to_string(image.width - w) + "," + std::to_string(image.height - h) + ")";
        return false;
    }
    frame.cropped = true;
    frame.cropX = x;
    frame.cropY = y;
    frame.image.width = w;
    frame.image.height = h;
    frame.image.pixels.resize(static_cast<size_t>(w) * h);
    // Source rows are image.width apart, frame rows w apart. With a 200 wide image and corner
    // 20,10, row 0 starts at source index 2020 and row 1 at 2220, going to 0 and 160 in a 160 wide
    // frame.
    for (int32_t row = 0; row < h; ++row)
        std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y + row) * image.width + x),
                    w, frame.image.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(row) * w));
    return true;
}

}  // namespace kvrtool
