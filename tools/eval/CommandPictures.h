// Pictures for looking at what the library saw, drawn with Cairo: a frame's
// keypoints, a match of two frames, a frame's quality block map, and the
// area an enrolled finger's samples cover. Each writes PNG or SVG by the
// file name's extension; false with a message when it cannot.
#pragma once

#include <string>

#include "ImageFile.h"
#include "features/FeatureSet.h"
#include "image/ImageSegmentation.h"
#include "matching/MatchResult.h"

namespace kvreval {

// The frame enlarged, each keypoint a circle coloured by its status.
bool drawFeaturesPicture(const std::string& path, const kvrtool::GreyImage& image, const kvr::FeatureSet& features,
                         const std::string& caption, std::string& error);

struct MatchPicture {
    kvrtool::GreyImage templ, probe;
    kvr::FeatureSet templateKeypoints, probeKeypoints;
    kvr::FeatureSet candidateTemplate, candidateProbe;  // pairs from descriptor matching, entry i with entry i
    kvr::KeypointPairSet kept;                          // pairs of the accepted groups
    std::string caption;
};
// Both frames side by side: candidate pairs as thin lines, the accepted
// groups' pairs in their own colour, the outline of what they cover on each.
bool drawMatchPicture(const std::string& path, const MatchPicture& match, std::string& error);

// The frame under its block map: background blocks shaded, every other
// block coloured by the class of its brightness and contrast.
bool drawQualityPicture(const std::string& path, const kvrtool::GreyImage& image, const kvr::BlockMap& map,
                        const std::string& caption, std::string& error);

// A finger's samples as outlines where enrolment placed them, over the
// outline of one frame, with a caption of the covered area.
bool drawCoveragePicture(const std::string& path, const kvr::SampleList& samples, int32_t frameWidth,
                         int32_t frameHeight, const std::string& caption, std::string& error);

}  // namespace kvreval
