// Frames cut out of larger images for `kvr eval --crop`: a folder of whole
// prints is evaluated through sensor-sized cuts, one at the centre of each
// print's foreground, or N per print at seeded places on its foreground.
// Each cut is a frame of its own; its name carries its corner
// ("101_1.png@92,83"), so that the scores file tells where it was cut.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "EvalDataset.h"
#include "ImageFile.h"

namespace kvreval {

struct EvalCrop {
    bool centre = false;
    int32_t random = 0;  // cuts per print at seeded places; 0: none
    bool enabled() const { return centre || random > 0; }
};

// "centre" (or "center") or "random:N" with N from 1 to 1000.
bool parseEvalCrop(const std::string& text, EvalCrop& crop);

struct CutFrame {
    DataFrame frame;
    std::vector<uint8_t> pixels;
};

// The cuts of one image of `frame` for `model` (empty: the frame's model,
// else vq40c). An image of exactly the frame size is taken whole. The places
// of random cuts follow from the seed and the file's name alone, so a run
// repeats whatever the order or number of the files. False, with why, for an
// image smaller than the frame.
bool cutFrames(const DataFrame& frame, const kvrtool::GreyImage& image, const std::string& model, const EvalCrop& crop,
               uint64_t seed, std::vector<CutFrame>& out, std::string& why);

}  // namespace kvreval
