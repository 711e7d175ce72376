#include "ImageFile.h"

#include <cctype>

#include <stb_image.h>

namespace kvrtool {
namespace {

struct ModelSize {
    const char* name;
    int32_t width, height;
};
constexpr ModelSize kModels[] = {{"vq20c", 88, 88}, {"vq40c", 160, 160}, {"vq60c", 96, 176}};

}  // namespace

bool loadGreyImage(const std::string& path, GreyImage& image, std::string& error) {
    int w = 0, h = 0, channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 1);
    if (!data) {
        const char* reason = stbi_failure_reason();
        error = "cannot read image '" + path + "': " + (reason ? reason : "unknown format");
        return false;
    }
    image.width = w;
    image.height = h;
    image.pixels.assign(data, data + static_cast<size_t>(w) * h);
    stbi_image_free(data);
    return true;
}

const char* modelForSize(int32_t width, int32_t height) {
    for (const ModelSize& m : kModels)
        if (m.width == width && m.height == height) return m.name;
    return nullptr;
}

bool modelSize(const std::string& model, int32_t& width, int32_t& height) {
    std::string lower;
    for (char c : model) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const ModelSize& m : kModels) {
        if (lower == m.name) {
            width = m.width;
            height = m.height;
            return true;
        }
    }
    return false;
}

std::string expectedSizes() { return "88x88 (vq20c), 160x160 (vq40c) or 96x176 (vq60c)"; }

}  // namespace kvrtool
