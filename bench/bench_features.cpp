// Timing of Kvrf detection on the real frames of each sensor model, one frame
// per iteration in turn, with the keypoints per frame as a counter. A second
// case includes creating the detector, as every exported call does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "featuredetector/FeatureDetector.h"
#include "sensor/SensorModels.h"

namespace {

using Frame = kvrtest::GreyImage;

// The readable frames of a model, sorted by file name.
const std::vector<Frame>& framesOf(const std::string& model) {
    static std::map<std::string, std::vector<Frame>> cache;
    auto [it, inserted] = cache.try_emplace(model);
    if (inserted) {
        std::vector<std::string> files;
        for (const kvrtest::FrameEntry& e : kvrtest::framesOfModel(model)) files.push_back(e.file);
        std::sort(files.begin(), files.end());
        for (const auto& file : files)
            if (Frame f = kvrtest::readPgm(file); f.width > 0) it->second.push_back(std::move(f));
    }
    return it->second;
}

// One frame per iteration, in turn; the iteration count is a whole number of
// passes over the model's frames, so every frame weighs the same.
template <class Sensor>
void detectFrames(benchmark::State& state, const std::vector<Frame>* frames, bool createPerFrame) {
    Sensor context;
    std::unique_ptr<kvr::FeatureDetector> detector = kvr::createFeatureDetector(context);
    size_t next = 0, keypoints = 0, detections = 0;
    for (auto _ : state) {
        if (createPerFrame) detector = kvr::createFeatureDetector(context);
        const Frame& f = (*frames)[next];
        next = (next + 1) % frames->size();
        benchmark::DoNotOptimize(detector->detect(f.pixels.data(), f.width, f.height));
        keypoints += detector->features().size();
        ++detections;
    }
    state.counters["keypoints_per_frame"] = detections ? static_cast<double>(keypoints) / detections : 0.0;
    state.counters["frames"] = static_cast<double>(frames->size());
}

template <class Sensor>
void registerModel(const char* name, const std::string& model, int passes, bool createPerFrame) {
    const std::vector<Frame>& frames = framesOf(model);
    if (frames.empty()) {
        std::fprintf(stderr, "no %s frames under ../shared/data/frames; skipped\n", model.c_str());
        return;
    }
    benchmark::RegisterBenchmark(name, detectFrames<Sensor>, &frames, createPerFrame)
        ->Iterations(static_cast<benchmark::IterationCount>(frames.size()) * passes)
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    registerModel<kvr::VQ20CSensor>("Detect/88x88", "88x88", 2, false);
    registerModel<kvr::VQ40CSensor>("Detect/160x160", "160x160", 1, false);
    registerModel<kvr::VQ60CSensor>("Detect/96x176", "96x176", 1, false);
    registerModel<kvr::VQ20CSensor>("CreateAndDetect/88x88", "88x88", 2, true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
