// Timing of sample comparison and merging on real prints: matchSamples on
// genuine pairs (two frames cut from one impression, sharing most of their
// area) and impostor pairs (frames of different fingers) of each model, and
// mergeSamples of a genuine pair.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "featuredetector/FeatureDetector.h"
#include "matching/SampleMatching.h"
#include "matching/SampleMerging.h"
#include "sensor/SensorRegistry.h"

namespace {

using Frame = kvrtest::FrameEntry;

// Detects with one context and one detector per model, made on first use and kept for the whole
// run. The detector is created from the context, so the context stays in its own map; being
// declared first, that map is destroyed after the detectors. The result is returned by value, so a
// later call on the same detector leaves it untouched.
kvr::FeatureSet detect(const std::string& model, const std::string& file) {
    static std::map<std::string, std::unique_ptr<kvr::SensorContext>> contexts;
    static std::map<std::string, std::unique_ptr<kvr::FeatureDetector>> detectors;
    auto& detector = detectors[model];
    if (!detector) {
        contexts[model].reset(kvr::createContext(kvrtest::modelNameFor(model)));
        detector = kvr::createFeatureDetector(*contexts[model]);
    }
    const kvrtest::GreyImage image = kvrtest::readPgm(file);
    // An unreadable frame gives an empty feature set and skips detection.
    if (image.width == 0) return {};
    detector->detect(image.pixels.data(), image.width, image.height);
    return detector->features();
}

// Holds detected features rather than file names, so the timed loops read no files and detect
// nothing. A list may stay empty, in which case compare skips that benchmark with an error.
struct PairSet {
    // genuine: same impression, most of the frame shared (the heaviest case:
    // nearly every pair is consistent); replaced: different impressions of
    // one finger that match (the finger placed again); impostor: different
    // fingers.
    std::vector<std::pair<kvr::FeatureSet, kvr::FeatureSet>> genuine, replaced, impostor;
};

// Up to 16 genuine pairs (same impression, at least half the frame shared)
// and 16 impostor pairs (different finger numbers, centre frames).
const PairSet& pairsOf(const std::string& model) {
    // The benchmark library may enter a benchmark function several times while it settles on an
    // iteration count, so the pairs are built once per model. References into a std::map survive
    // later insertions, so a returned set stays valid when another model is added.
    static std::map<std::string, PairSet> cache;
    auto it = cache.find(model);
    if (it != cache.end()) return it->second;
    PairSet& set = cache[model];
    const int w = model == "88x88" ? 88 : model == "160x160" ? 160 : 96;
    const int h = model == "88x88" ? 88 : model == "160x160" ? 160 : 176;
    const auto frames = kvrtest::framesOfModel(model);
    for (size_t i = 0; i < frames.size() && set.genuine.size() < 16; ++i)
        for (size_t j = i + 1; j < frames.size() && set.genuine.size() < 16; ++j) {
            const Frame &a = frames[i], &b = frames[j];
            if (a.db != b.db || a.finger != b.finger || a.impression != b.impression) continue;
            // Overlap of two equal windows along one axis, held at 0 when they are apart. With w =
            // h = 88, x of 10 and 40 and equal y, ow = 10 + 88 - 40 = 58 and oh = 88; 2 * 58 * 88
            // = 10208 is at least 7744, so the pair stays. An x distance of 50 gives 6688 and the
            // pair is dropped.
            const int ow = std::max(0, std::min(a.x, b.x) + w - std::max(a.x, b.x));
            const int oh = std::max(0, std::min(a.y, b.y) + h - std::max(a.y, b.y));
            if (2 * ow * oh < w * h) continue;
            set.genuine.emplace_back(detect(model, a.file), detect(model, b.file));
        }
    const kvr::UBCMatcher matcher;
    for (size_t i = 0; i < frames.size() && set.replaced.size() < 16; ++i)
        for (size_t j = i + 1; j < frames.size() && set.replaced.size() < 16; ++j) {
            const Frame &a = frames[i], &b = frames[j];
            if (a.db != b.db || a.finger != b.finger || a.impression == b.impression || a.k != 0 || b.k != 0) continue;
            auto fa = detect(model, a.file), fb = detect(model, b.file);
            // Only the score matters here, so no inliers or mergeable flag are requested. Pairs
            // that score 0 or less are left out, which keeps this list to accepted comparisons.
            if (kvr::matchSamples(matcher, fa, fb, nullptr, nullptr) > 0) set.replaced.emplace_back(fa, fb);
        }
    std::vector<const Frame*> centres;
    for (const Frame& f : frames)
        if (f.k == 0 && f.impression == 1) centres.push_back(&f);
    // Steps by two, so a centre frame enters at most one pair: (0, 1), (2, 3) and so on, with an
    // odd last one unused. Writing i + 1 < size avoids the unsigned wrap that size - 1 would give
    // on an empty list.
    for (size_t i = 0; i + 1 < centres.size() && set.impostor.size() < 16; i += 2)
        if (centres[i]->finger != centres[i + 1]->finger)
            set.impostor.emplace_back(detect(model, centres[i]->file), detect(model, centres[i + 1]->file));
    return set;
}

enum class Kind { genuine, replaced, impostor };

void compare(benchmark::State& state, const std::string& model, Kind kind) {
    // Fetched before the timed loop, so the detection behind a first call stays out of the
    // figures.
    const PairSet& set = pairsOf(model);
    const auto& pairs = kind == Kind::genuine ? set.genuine : kind == Kind::replaced ? set.replaced : set.impostor;
    if (pairs.empty()) {
        state.SkipWithError("no frames (is ../shared/data there?)");
        return;
    }
    const kvr::UBCMatcher matcher;
    size_t i = 0, keypoints = 0;
    int64_t accepted = 0;
    for (auto _ : state) {
        const auto& p = pairs[i++ % pairs.size()];
        // Made afresh in every iteration, so the time includes growing and freeing the inlier
        // list.
        kvr::KeypointPairSet inliers;
        bool mergeable = false;
        const int32_t r = kvr::matchSamples(matcher, p.first, p.second, &inliers, &mergeable);
        benchmark::DoNotOptimize(r);
        accepted += r > 0;
        keypoints += p.first.size() + p.second.size();
    }
    // Both sides of a pair were added up, hence the 2: one iteration on sets of 40 and 60
    // keypoints reports 50 per sample.
    state.counters["keypoints"] = static_cast<double>(keypoints) / (2.0 * static_cast<double>(state.iterations()));
    state.counters["accepted"] = static_cast<double>(accepted) / static_cast<double>(state.iterations());
}

// Matching runs once up front to get the inliers, so the loop times merging alone. The work list
// points into the cached pairs, which no longer change once pairsOf has returned.
void merge(benchmark::State& state, const std::string& model) {
    const PairSet& set = pairsOf(model);
    const kvr::UBCMatcher matcher;
    // The genuine pairs that are mergeable, with their inliers.
    std::vector<std::pair<const std::pair<kvr::FeatureSet, kvr::FeatureSet>*, kvr::KeypointPairSet>> work;
    for (const auto& p : set.genuine) {
        kvr::KeypointPairSet inliers;
        bool mergeable = false;
        if (kvr::matchSamples(matcher, p.first, p.second, &inliers, &mergeable) > 0 && mergeable)
            work.emplace_back(&p, std::move(inliers));
    }
    if (work.empty()) {
        state.SkipWithError("no mergeable pairs");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        const auto& [p, inliers] = work[i++ % work.size()];
        // Merging gets a fresh copy of the first sample each time, so every iteration starts from
        // the same template and the cached pair stays as it was. The copy is made with the clock
        // stopped.
        state.PauseTiming();
        kvr::FeatureSet templ = p->first;
        state.ResumeTiming();
        benchmark::DoNotOptimize(kvr::mergeSamples(matcher, templ, p->second, inliers));
    }
}

// The lambdas capture the model name by value because they run after this function has returned.
// Registering loads no frames; a model's pairs are built when one of its benchmarks first runs.
void registerAll() {
    for (const char* model : {"88x88", "160x160", "96x176"}) {
        const std::string m = model;
        benchmark::RegisterBenchmark(("matchSamples/genuine/" + m).c_str(),
                                     [m](benchmark::State& s) { compare(s, m, Kind::genuine); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("matchSamples/replaced/" + m).c_str(),
                                     [m](benchmark::State& s) { compare(s, m, Kind::replaced); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("matchSamples/impostor/" + m).c_str(),
                                     [m](benchmark::State& s) { compare(s, m, Kind::impostor); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("mergeSamples/" + m).c_str(), [m](benchmark::State& s) { merge(s, m); })
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Registration has to come before RunSpecifiedBenchmarks, which runs what is registered by
    // then.
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
