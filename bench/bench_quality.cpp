// Time of KVR_GetImageQuality on one real frame of each sensor model. The
// frame is the first centre cut (k = 0) of the model in the shared data.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kvr.h"

namespace {

const std::string kDataDir = KVR_SOURCE_DIR "/../shared/data";

// The pixels of the model's first centre frame; empty when the data is missing.
std::vector<uint8_t> firstFrame(const std::string& folder) {
    std::ifstream manifest(kDataDir + "/frames/manifest.csv");
    std::string line;
    std::getline(manifest, line);  // header
    while (std::getline(manifest, line)) {
        std::stringstream fields(line);
        std::string model, file, db, finger, impression, k;
        std::getline(fields, model, ',');
        std::getline(fields, file, ',');
        std::getline(fields, db, ',');
        std::getline(fields, finger, ',');
        std::getline(fields, impression, ',');
        std::getline(fields, k, ',');
        if (model != folder || k != "0") continue;
        std::ifstream in(kDataDir + "/frames/" + folder + "/" + file, std::ios::binary);
        std::string magic;
        int w = 0, h = 0, maxval = 0;
        in >> magic >> w >> h >> maxval;
        in.get();
        if (magic != "P5" || w <= 0 || h <= 0 || maxval != 255) return {};
        std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
        in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
        if (!in) return {};
        return pixels;
    }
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
