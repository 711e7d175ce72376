// Detection time of the box-filter detector beside the default detector, on
// the same real frames of each sensor model (../shared/data). The counter
// "keypoints" is the mean number of records per frame after detection;
// items per second are frames per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "featuredetector/FeatureDetector.h"
#include "sensor/SensorContext.h"
#include "sensor/SensorRegistry.h"

namespace {

using Frame = kvrtest::GreyImage;

constexpr size_t kFramesPerModel = 40;

// Frames of a model folder, the same for both detectors.
const std::vector<Frame>& framesOf(const std::string& folder) {
    static std::map<std::string, std::vector<Frame>> cache;
    auto found = cache.find(folder);
    if (found != cache.end()) return found->second;
    std::vector<std::string> files;
    for (const kvrtest::FrameEntry& e : kvrtest::framesOfModel(folder)) files.push_back(e.file);
    std::sort(files.begin(), files.end());
    // Spread over the sorted names, so every print set is represented.
    const size_t stride = std::max<size_t>(1, files.size() / kFramesPerModel);
    std::vector<Frame> frames;
    for (size_t i = 0; i < files.size() && frames.size() < kFramesPerModel; i += stride) {
        Frame frame = kvrtest::readPgm(files[i]);
        if (frame.width > 0) frames.push_back(std::move(frame));
    }
    return cache.emplace(folder, std::move(frames)).first->second;
}

struct Model {
    const char* name;
    const char* folder;
};
constexpr Model kModels[] = {{"vq20c", "88x88"}, {"vq40c", "160x160"}, {"vq60c", "96x176"}};

// state.range(0): model index; detectorKind 0 (default) or 1 (box filter).
void detectFrames(benchmark::State& state, int32_t detectorKind, int32_t firstOctave) {
    const Model& model = kModels[state.range(0)];
    const std::vector<Frame>& frames = framesOf(model.folder);
    if (frames.empty()) {
        state.SkipWithError("no frames under ../shared/data");
        return;
    }
    std::unique_ptr<kvr::SensorContext> context(kvr::createContext(model.name));
    context->detectorKind = detectorKind;
    context->firstOctave = firstOctave;
    auto detector = kvr::createFeatureDetector(*context);
    // One iteration detects every frame once, so the counters do not depend
    // on where the iterations stop.
    size_t keypoints = 0, detections = 0;
    for (auto _ : state) {
        for (const Frame& frame : frames) {
            detector->detect(frame.pixels.data(), frame.width, frame.height);
            keypoints += detector->features().size();
            ++detections;
            benchmark::DoNotOptimize(detector->features().data());
        }
    }
    state.SetLabel(std::string(model.folder) + ", " + std::to_string(frames.size()) + " frames an iteration");
    state.SetItemsProcessed(int64_t(detections));
    state.counters["keypoints"] = detections ? double(keypoints) / double(detections) : 0.0;
}

void BM_NewFastDetect(benchmark::State& state) { detectFrames(state, 1, 0); }
void BM_NewFastDetectDoubled(benchmark::State& state) { detectFrames(state, 1, -1); }
void BM_KvrfDetect(benchmark::State& state) { detectFrames(state, 0, 0); }

BENCHMARK(BM_NewFastDetect)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewFastDetectDoubled)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KvrfDetect)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
