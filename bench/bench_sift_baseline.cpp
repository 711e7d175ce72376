// Our keypoint extraction and sample comparison next to a common alternative
// on the same frames: an OpenCV SIFT detector with brute-force matching and
// the usual nearest / second-nearest ratio test (0.75). Per model, one frame
// per iteration for extraction and one pair of frames per iteration for a
// comparison, in turn, under matching profile 0 ("ours") and profile 1
// ("profile1": detection on the normalised frame, the consensus comparison
// with the matcher kept as a context keeps it); OpenCV runs on one thread.
// After the runs a table shows the times and how many times faster ours is.
// Built only when OpenCV is found.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "common/TestData.h"
#include "featuredetector/FeatureDetector.h"
#include "matching/IPMatcher.h"
#include "matching/MatchingProfile.h"
#include "matching/consensus/ConsensusMatcher.h"
#include "matching/SampleMatching.h"
#include "sensor/SensorRegistry.h"

namespace {

constexpr float kRatio = 0.75f;

struct Frames {
    std::string model;
    std::vector<kvrtest::GreyImage> images;
    std::vector<kvr::FeatureSet> ours;      // extracted once, for the comparisons
    std::vector<kvr::FeatureSet> profile1;  // the same under matching profile 1
    std::vector<cv::Mat> siftDescriptors;
};

std::map<std::string, Frames>& allFrames() {
    static std::map<std::string, Frames> frames;
    return frames;
}

std::unique_ptr<kvr::SensorContext> contextFor(const std::string& model, int32_t profile = 0) {
    std::unique_ptr<kvr::SensorContext> context(kvr::createContext(kvrtest::modelNameFor(model)));
    if (context) kvr::applyMatchingProfile(*context, profile);
    return context;
}

// The detector of matching profile 1 (on the contrast-normalised frame).
std::unique_ptr<kvr::FeatureDetector> profile1Detector(const kvr::SensorContext& context) {
    const auto matcher = kvr::createMatcher(context);
    return kvr::createMatchingProfile(context, *matcher)->createDetector(context);
}

cv::Mat matOf(const kvrtest::GreyImage& image) {
    return cv::Mat(image.height, image.width, CV_8UC1, const_cast<uint8_t*>(image.pixels.data()));
}

// Frame 0 of every impression of one set.
Frames load(const std::string& model) {
    Frames f;
    f.model = model;
    for (const kvrtest::FrameEntry& e : kvrtest::framesOfModel(model))
        if (e.db == "fvc2002-db2" && e.k == 0)
            if (kvrtest::GreyImage image = kvrtest::readPgm(e.file); image.width > 0) f.images.push_back(std::move(image));
    const auto context = contextFor(model);
    const auto detector = kvr::createFeatureDetector(*context);
    const cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
    for (const auto& image : f.images) {
        detector->detect(image.pixels.data(), image.width, image.height);
        f.ours.push_back(detector->features());
        std::vector<cv::KeyPoint> keypoints;
        cv::Mat descriptors;
        sift->detectAndCompute(matOf(image), cv::noArray(), keypoints, descriptors);
        f.siftDescriptors.push_back(descriptors);
    }
    const auto context1 = contextFor(model, 1);
    const auto detector1 = profile1Detector(*context1);
    for (const auto& image : f.images) {
        detector1->detect(image.pixels.data(), image.width, image.height);
        f.profile1.push_back(detector1->features());
    }
    return f;
}

void extractOurs(benchmark::State& state, const Frames* f) {
    const auto context = contextFor(f->model);
    size_t next = 0;
    for (auto _ : state) {
        // Made per frame, as every exported call does.
        const auto detector = kvr::createFeatureDetector(*context);
        const auto& image = f->images[next++ % f->images.size()];
        benchmark::DoNotOptimize(detector->detect(image.pixels.data(), image.width, image.height));
    }
}

void extractProfile1(benchmark::State& state, const Frames* f) {
    const auto context = contextFor(f->model, 1);
    // Kept between frames, as the flows keep it in the context.
    const auto detector = profile1Detector(*context);
    size_t next = 0;
    for (auto _ : state) {
        const auto& image = f->images[next++ % f->images.size()];
        benchmark::DoNotOptimize(detector->detect(image.pixels.data(), image.width, image.height));
    }
}

void compareProfile1(benchmark::State& state, const Frames* f) {
    const auto context = contextFor(f->model, 1);
    const kvr::ConsensusMatcher matcher(*context);
    size_t next = 0;
    for (auto _ : state) {
        const size_t a = next++ % f->profile1.size(), b = (a + 1) % f->profile1.size();
        benchmark::DoNotOptimize(matcher.compare(f->profile1[a], f->profile1[b]).score);
    }
}

void extractSift(benchmark::State& state, const Frames* f) {
    const cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
    size_t next = 0;
    for (auto _ : state) {
        std::vector<cv::KeyPoint> keypoints;
        cv::Mat descriptors;
        sift->detectAndCompute(matOf(f->images[next++ % f->images.size()]), cv::noArray(), keypoints, descriptors);
        benchmark::DoNotOptimize(descriptors.data);
    }
}

void compareOurs(benchmark::State& state, const Frames* f) {
    const auto context = contextFor(f->model);
    size_t next = 0;
    for (auto _ : state) {
        const auto matcher = kvr::createMatcher(*context);
        const size_t a = next++ % f->ours.size(), b = (a + 1) % f->ours.size();
        benchmark::DoNotOptimize(kvr::matchSamples(*matcher, f->ours[a], f->ours[b], nullptr, nullptr));
    }
}

void compareSift(benchmark::State& state, const Frames* f) {
    const cv::BFMatcher matcher(cv::NORM_L2);
    size_t next = 0;
    for (auto _ : state) {
        const size_t a = next++ % f->siftDescriptors.size(), b = (a + 1) % f->siftDescriptors.size();
        const cv::Mat& da = f->siftDescriptors[a];
        const cv::Mat& db = f->siftDescriptors[b];
        int good = 0;
        if (da.rows >= 2 && db.rows >= 2) {
            std::vector<std::vector<cv::DMatch>> knn;
            matcher.knnMatch(da, db, knn, 2);
            for (const auto& m : knn)
                if (m.size() == 2 && m[0].distance < kRatio * m[1].distance) ++good;
        }
        benchmark::DoNotOptimize(good);
    }
}

// Remembers every run's time per iteration so the table can pair them.
class PairingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) milliseconds[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    std::map<std::string, double> milliseconds;  // every run is timed in ms
};

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    const char* models[] = {"88x88", "160x160", "96x176"};
    for (const char* model : models) {
        Frames f = load(model);
        if (f.images.empty()) {
            std::fprintf(stderr, "no %s frames under ../shared/data/frames; skipped\n", model);
            continue;
        }
        allFrames()[model] = std::move(f);
    }
    for (auto& [model, f] : allFrames()) {
        const Frames* p = &f;
        benchmark::RegisterBenchmark(("Extract/" + model + "/ours").c_str(), extractOurs, p)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Extract/" + model + "/profile1").c_str(), extractProfile1, p)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Extract/" + model + "/sift").c_str(), extractSift, p)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Compare/" + model + "/ours").c_str(), compareOurs, p)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Compare/" + model + "/profile1").c_str(), compareProfile1, p)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Compare/" + model + "/sift").c_str(), compareSift, p)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    PairingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-9s %-8s %9s %6s %12s %9s %6s\n", "model", "step", "sift ms", "ours", "ratio", "profile1", "ratio");
    for (const auto& [model, f] : allFrames()) {
        for (const char* step : {"Extract", "Compare"}) {
            const std::string base = std::string(step) + "/" + model;
            const auto& ms = reporter.milliseconds;
            const auto ours = ms.find(base + "/ours"), one = ms.find(base + "/profile1"), sift = ms.find(base + "/sift");
            if (ours == ms.end() || one == ms.end() || sift == ms.end()) continue;
            std::printf("%-9s %-8s %9.3f %6.3f %11.1fx %9.3f %5.1fx\n", model.c_str(), step, sift->second,
                        ours->second, sift->second / ours->second, one->second, sift->second / one->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
