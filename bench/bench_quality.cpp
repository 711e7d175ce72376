// Time of KVR_GetImageQuality on one real frame of each sensor model. The
// frame is the first centre cut (k = 0) of the model in the shared data.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/TestData.h"
#include "kvr.h"

namespace {

// The pixels of the model's first centre frame; empty when the data is missing.
std::vector<uint8_t> firstFrame(const std::string& folder) {
    for (const kvrtest::FrameEntry& e : kvrtest::framesOfModel(folder))
        if (e.k == 0) return kvrtest::readPgm(e.file).pixels;
    return {};
}

void imageQuality(benchmark::State& state, const char* model, const char* folder) {
    const std::vector<uint8_t> frame = firstFrame(folder);
    SensorContext* context = KVR_ContextInit(model);
    if (frame.empty() || !context) {
        state.SkipWithError("no context or no frame (is ../shared/data present?)");
        KVR_ContextDeinit(context);
        return;
    }
    const int32_t size = static_cast<int32_t>(frame.size());
    int32_t score = 0;
    for (auto _ : state) {
        score = KVR_GetImageQuality(context, frame.data(), size);
        benchmark::DoNotOptimize(score);
    }
    state.counters["score"] = score;
    KVR_ContextDeinit(context);
}

BENCHMARK_CAPTURE(imageQuality, 88x88, "vq20c", "88x88")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(imageQuality, 160x160, "vq40c", "160x160")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(imageQuality, 96x176, "vq60c", "96x176")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
