// Time of the touch checks on one real frame of each sensor model (the first
// centre cut, k = 0): what the checks add to a verification or enrolment.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/TestData.h"
#include "image/TouchCheck.h"

namespace {

void touchCheck(benchmark::State& state, const char* folder) {
    kvrtest::GreyImage frame;
    for (const kvrtest::FrameEntry& e : kvrtest::framesOfModel(folder))
        if (e.k == 0) {
            frame = kvrtest::readPgm(e.file);
            break;
        }
    if (frame.width == 0) {
        state.SkipWithError("no frame (is ../shared/data present?)");
        return;
    }
    kvr::TouchMeasures m;
    for (auto _ : state) {
        m = kvr::measureTouch(frame.pixels.data(), frame.width, frame.height);
        benchmark::DoNotOptimize(m);
    }
    state.counters["ridgePercent"] = m.ridgePercent;
}

BENCHMARK_CAPTURE(touchCheck, 88x88, "88x88")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(touchCheck, 160x160, "160x160")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(touchCheck, 96x176, "96x176")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
