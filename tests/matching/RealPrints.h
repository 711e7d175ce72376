// Real prints for the matching tests and the benchmark: the frames of the
// shared data set run through the default detector of their model, and the
// overlap of two frames cut from the same impression.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "featuredetector/FeatureDetector.h"
#include "sensor/SensorRegistry.h"

namespace kvrtest {

// The keypoints of a frame, from its model's default detector; detected once
// per process.
inline const kvr::FeatureSet& featuresOf(const FrameEntry& e) {
    static std::map<std::string, std::unique_ptr<kvr::SensorContext>> contexts;
    static std::map<std::string, std::unique_ptr<kvr::FeatureDetector>> detectors;
    static std::map<std::string, kvr::FeatureSet> cache;
    const std::string key = e.model + "/" + e.file;
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    kvr::FeatureSet& features = cache[key];
    auto& detector = detectors[e.model];
    if (!detector) {
        auto& context = contexts[e.model];
        context.reset(kvr::createContext(modelNameFor(e.model)));
        if (!context) return features;
        detector = kvr::createFeatureDetector(*context);
        if (!detector) return features;
    }
    const GreyImage image = readPgm(e.file);
    if (image.width == 0) return features;
    detector->detect(image.pixels.data(), image.width, image.height);
    features = detector->features();
    return features;
}

inline void frameSize(const std::string& model, int& width, int& height) {
    width = model == "88x88" ? 88 : model == "160x160" ? 160 : 96;
    height = model == "88x88" ? 88 : model == "160x160" ? 160 : 176;
}

// The shared area of two frames of one impression, as a fraction of a frame.
inline double sharedFraction(const FrameEntry& a, const FrameEntry& b, int width, int height) {
    const int w = std::max(0, std::min(a.x, b.x) + width - std::max(a.x, b.x));
    const int h = std::max(0, std::min(a.y, b.y) + height - std::max(a.y, b.y));
    return static_cast<double>(w) * h / (static_cast<double>(width) * height);
}

inline bool sameImpression(const FrameEntry& a, const FrameEntry& b) {
    return a.db == b.db && a.finger == b.finger && a.impression == b.impression;
}
inline bool sameFinger(const FrameEntry& a, const FrameEntry& b) { return a.db == b.db && a.finger == b.finger; }

}  // namespace kvrtest
