// One operation of the main benchmarks, run a given number of times, for
// counting instructions where times mean nothing (under an emulator, see
// scripts/count_instructions.sh): usage `bench_counted OPERATION N`. With
// N = 0 only the setup runs, so (count(N) - count(0)) / N is the count per
// call. Operations:
//   verify0, verify1  KVR_Verify of an impostor touch (88x88) against five
//                     enrolled fingers under matching profile 0 or 1
//   smooth            Gaussian smoothing (sigma 1.6) of an 88x88 float frame
//   contrast          contrast normalisation of an 88x88 frame
//   distances         distances of one descriptor to 150 others
//   nearest           the nearest probe keypoint of each of 150 template keypoints
//   table             the 4 nearest template keypoints of each of 150 probe keypoints
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "image/ContrastNormalisation.h"
#include "image/ImageFilters.h"
#include "kvr.h"
#include "matching/IPMatcher.h"
#include "matching/consensus/DescriptorDistanceTable.h"

namespace {

std::vector<uint8_t> frame(const char* set, int finger, int impression) {
    for (const kvrtest::FrameEntry& e : kvrtest::frameManifest())
        if (e.model == "88x88" && e.db == set && e.finger == finger && e.impression == impression && e.k == 0)
            return kvrtest::readPgm(e.file).pixels;
    return {};
}

// Random descriptors shaped like real ones: most bytes small, a few large.
kvr::FeatureSet randomSet(std::mt19937& rng, size_t n) {
    std::uniform_int_distribution<int> small(0, 40), large(0, 255), pick(0, 9);
    kvr::FeatureSet set(n);
    for (kvr::KeypointRecord& r : set)
        for (uint8_t& b : r.descriptor) b = static_cast<uint8_t>(pick(rng) == 0 ? large(rng) : small(rng));
    return set;
}

int verify(int profile, long calls) {
    std::vector<uint8_t> buffer(KVR_MEMORY_CHUNK_SIZE + 16000000);
    TemplateStoreDesc store{KVR_STORE_MEMORY, nullptr, buffer.data(), 0, static_cast<int32_t>(buffer.size())};
    SensorContext* context = KVR_ContextInit("vq20c");
    for (int finger = 101; finger <= 105; ++finger)
        for (int impression = 1; impression <= 4; ++impression) {
            const std::vector<uint8_t> t = frame("fvc2000-db1", finger, impression);
            if (!t.empty()) KVR_Enrol(context, t.data(), static_cast<int32_t>(t.size()), finger, nullptr, &store);
        }
    const std::vector<uint8_t> probe = frame("fvc2000-db2", 101, 5);
    if (probe.empty()) {
        std::fprintf(stderr, "fingerprint data folder not found\n");
        return 1;
    }
    KVR_SetAdaptiveMode(context, 0, 0);
    KVR_SetMatchingProfile(context, profile);
    int32_t result = 0;
    for (long i = 0; i < calls; ++i)
        result += KVR_Verify(context, probe.data(), static_cast<int32_t>(probe.size()), &store);
    KVR_ContextDeinit(context);
    std::printf("%d\n", result);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_counted OPERATION N\n");
        return 2;
    }
    const std::string op = argv[1];
    const long calls = std::strtol(argv[2], nullptr, 10);
    if (op == "verify0" || op == "verify1") return verify(op == "verify1" ? 1 : 0, calls);

    std::mt19937 rng(7);
    long sink = 0;
    if (op == "smooth" || op == "contrast") {
        const std::vector<uint8_t> pixels = frame("fvc2000-db2", 101, 5);
        if (pixels.empty()) return 1;
        std::vector<float> in(pixels.begin(), pixels.end()), out(in.size());
        std::vector<uint8_t> normalised;
        kvr::ContrastScratch scratch;
        for (long i = 0; i < calls; ++i) {
            if (op == "smooth") {
                kvr::smoothGaussian(out.data(), 88, in.data(), 88, 88, 88, 1.6, 1.6);
                sink += static_cast<long>(out[100]);
            } else {
                kvr::normaliseContrast(pixels.data(), 88, 88, kvr::ContrastOptions{}, normalised, scratch);
                sink += normalised[100];
            }
        }
    } else if (op == "distances" || op == "nearest" || op == "table") {
        const kvr::FeatureSet templ = randomSet(rng, 150), probe = randomSet(rng, 150);
        std::vector<int32_t> distances(probe.size());
        std::vector<kvr::NearestProbe> nearest(templ.size());
        std::vector<kvr::DescriptorDistanceTable::Neighbour> neighbours(probe.size() * 4);
        std::vector<size_t> found(probe.size());
        kvr::DescriptorDistanceTable table;
        for (long i = 0; i < calls; ++i) {
            if (op == "distances") {
                kvr::descriptorDistances(templ[static_cast<size_t>(i) % templ.size()].descriptor, probe.data(),
                                         probe.size(), distances.data());
                sink += distances[3];
            } else if (op == "nearest") {
                kvr::searchNearest(templ, probe, nearest.data());
                sink += nearest[3].best;
            } else {
                table.prepare(templ, probe);
                table.nearestAll(4, neighbours.data(), found.data());
                sink += neighbours[3].distance;
            }
        }
    } else {
        std::fprintf(stderr, "unknown operation %s\n", op.c_str());
        return 2;
    }
    std::printf("%ld\n", sink);
    return 0;
}
