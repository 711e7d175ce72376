// Per-call cost of what a touch goes through before matching under matching
// profile 1, per sensor model: detection on the contrast-normalised frame
// (the detector the profile makes, kept across calls as a context keeps it)
// and the touch checks. The frames are those bench_speed enrols: every frame
// of impressions 1 to 4 of fingers 101 to 105 of fvc2000-db1, one per
// iteration in turn. Only headers that builds since 9c7616b share are used,
// so the same file can be built against an older tree and run beside this
// one.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "featuredetector/FeatureDetector.h"
#include "featuredetector/NormalisedFrameDetector.h"
#include "image/ContrastNormalisation.h"
#include "image/TouchCheck.h"
#include "sensor/SensorModels.h"

namespace {

struct Model {
    const char* folder;
    const char* name;
};
const Model kModels[] = {{"88x88", "vq20c"}, {"160x160", "vq40c"}, {"96x176", "vq60c"}};

std::vector<kvrtest::GreyImage> enrolledFrames(const Model& m) {
    std::vector<kvrtest::GreyImage> out;
    for (const kvrtest::FrameEntry& e : kvrtest::frameManifest())
        if (e.model == m.folder && e.db == "fvc2000-db1" && e.finger >= 101 && e.finger <= 105 &&
            e.impression >= 1 && e.impression <= 4)
            if (kvrtest::GreyImage f = kvrtest::readPgm(e.file); f.width > 0) out.push_back(std::move(f));
    return out;
}

std::unique_ptr<kvr::SensorModel> sensorOf(int index) {
    if (index == 0) return std::make_unique<kvr::VQ20CSensor>();
    if (index == 1) return std::make_unique<kvr::VQ40CSensor>();
    return std::make_unique<kvr::VQ60CSensor>();
}

// The detector profile 1 makes: the Kvrf detector at the profile's edge
// limit on the contrast-normalised frame.
std::unique_ptr<kvr::FeatureDetector> profileDetector(const kvr::SensorContext& context) {
    std::unique_ptr<kvr::FeatureDetector> inner =
        kvr::createFeatureDetector(context, context.consensusEdgeThreshold);
    if (!context.consensusNormalise) return inner;
    return std::make_unique<kvr::NormalisedFrameDetector>(std::move(inner), kvr::ContrastOptions{});
}

void BM_DetectNormalised(benchmark::State& state) {
    const Model& m = kModels[state.range(0)];
    const std::vector<kvrtest::GreyImage> frames = enrolledFrames(m);
    if (frames.empty()) {
        state.SkipWithError("fingerprint data folder not found");
        return;
    }
    const std::unique_ptr<kvr::SensorModel> context = sensorOf(static_cast<int>(state.range(0)));
    std::unique_ptr<kvr::FeatureDetector> detector = profileDetector(*context);
    size_t next = 0, keypoints = 0, calls = 0;
    for (auto _ : state) {
        const kvrtest::GreyImage& f = frames[next];
        next = (next + 1) % frames.size();
        benchmark::DoNotOptimize(detector->detect(f.pixels.data(), f.width, f.height));
        keypoints += detector->features().size();
        ++calls;
    }
    state.counters["keypoints"] = calls ? static_cast<double>(keypoints) / static_cast<double>(calls) : 0.0;
    state.SetLabel(std::string(m.name) + " detection, profile 1");
}

void BM_TouchCheck(benchmark::State& state) {
    const Model& m = kModels[state.range(0)];
    const std::vector<kvrtest::GreyImage> frames = enrolledFrames(m);
    if (frames.empty()) {
        state.SkipWithError("fingerprint data folder not found");
        return;
    }
    size_t next = 0;
    for (auto _ : state) {
        const kvrtest::GreyImage& f = frames[next];
        next = (next + 1) % frames.size();
        const kvr::TouchMeasures measures = kvr::measureTouch(f.pixels.data(), f.width, f.height);
        benchmark::DoNotOptimize(measures);
    }
    state.SetLabel(std::string(m.name) + " touch checks");
}

}  // namespace

BENCHMARK(BM_DetectNormalised)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TouchCheck)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
