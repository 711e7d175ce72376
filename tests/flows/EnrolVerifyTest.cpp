// Enrolment and verification end to end through the C interface, on frames
// cut from the real prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "FlowSupport.h"
#include "api/ApiSupport.h"
#include "featuredetector/FeatureDetector.h"
#include "features/ConvexHull.h"
#include "matching/SampleMerging.h"
#include "template/Template.h"
#include "sensor/SensorContext.h"

namespace {

using flowtest::enrolFrame;
using flowtest::verifyFrame;
using flowtest::ContextPtr;
using flowtest::makeContext;
using kvrtest::FrameEntry;

const char* kSets[] = {"fvc2000-db1", "fvc2000-db2", "fvc2002-db2"};

// The hull area of the keypoints the default detector finds in a frame.
int32_t hullArea(SensorContext* ctx, const FrameEntry& frame) {
    const kvrtest::GreyImage image = kvrtest::readPgm(frame.file);
    auto detector = kvr::createFeatureDetector(*kvr::fromHandle(ctx));
    detector->detect(image.pixels.data(), image.width, image.height);
    kvr::ConvexHull hull;
    hull.build(detector->features());
    return hull.area();
}

// Enrols fingers 101-105 of every set from all frames of impressions 1-4 and
// verifies every frame of impressions 5-8 of fingers 101-110: genuine frames
// should mostly come back as their finger, others never as an enrolled one.
TEST(EnrolVerify, AcceptRatesOnRealPrints) {
    KVR_REQUIRE_DATA();
    struct Model {
        const char* folder;
        const char* name;
        double genuineFloor;  // well below what the build gives
    } models[] = {{"88x88", "vq20c", 0.03}, {"160x160", "vq40c", 0.25}, {"96x176", "vq60c", 0.10}};
    for (const Model& m : models) {
        int genuine = 0, accepted = 0, wrong = 0, impostor = 0, falseAccepts = 0;
        for (const char* db : kSets) {
            ContextPtr ctx = makeContext(m.name);
            flowtest::MemoryStore store;
            for (int finger = 101; finger <= 105; ++finger)
                for (const FrameEntry& f : flowtest::framesOf(m.folder, db, finger, 1, 4)) {
                    const int32_t r = enrolFrame(ctx.get(), f, finger, store.desc);
                    ASSERT_TRUE(r >= 0 || r == KVR_ERR_NO_DATA) << f.file << " " << r;
                }
            for (int finger = 101; finger <= 110; ++finger)
                for (const FrameEntry& f : flowtest::framesOf(m.folder, db, finger, 5, 8)) {
                    const int32_t r = verifyFrame(ctx.get(), f, store.desc);
                    ASSERT_TRUE(r >= 0 || r == KVR_ERR_NO_MATCH) << f.file << " " << r;
                    if (finger <= 105) {
                        ++genuine;
                        accepted += r == finger;
                        wrong += r >= 0 && r != finger;
                    } else {
                        ++impostor;
                        falseAccepts += r >= 0;
                    }
                }
        }
        std::printf("[ rates    ] %s: genuine %d/%d accepted (%.1f%%), wrong finger %d, impostor %d/%d accepted\n",
                    m.name, accepted, genuine, 100.0 * accepted / genuine, wrong, falseAccepts, impostor);
        EXPECT_GE(static_cast<double>(accepted) / genuine, m.genuineFloor) << m.name;
        EXPECT_EQ(wrong, 0) << m.name;
        EXPECT_EQ(falseAccepts, 0) << m.name;
    }
}

TEST(EnrolVerify, CoverageCountsUnmatchedTouchesWhole) {
    KVR_REQUIRE_DATA();
    ContextPtr ctx = makeContext("vq40c");
    flowtest::ScratchDir dir;
    flowtest::FileStore store(dir.file("store.tpl"));
    // Two touches of different fingers enrolled under one identifier never match.
    const FrameEntry a = flowtest::framesOf("160x160", "fvc2002-db2", 101, 1, 1).at(0);
    const FrameEntry b = flowtest::framesOf("160x160", "fvc2002-db2", 108, 1, 1).at(0);
    const int32_t areaA = hullArea(ctx.get(), a), areaB = hullArea(ctx.get(), b);
    EXPECT_EQ(enrolFrame(ctx.get(), a, 7, store.desc), areaA * 100 / 25600);
    EXPECT_EQ(enrolFrame(ctx.get(), b, 7, store.desc), (areaA + areaB) * 100 / 25600);
}

// The two frames of one impression that overlap most, for a model folder.
std::pair<FrameEntry, FrameEntry> mostOverlappingPair(const std::string& model, const std::string& db, int side) {
    std::pair<FrameEntry, FrameEntry> best;
    int bestOverlap = -1;
    for (int finger = 101; finger <= 110; ++finger)
        for (int impression = 1; impression <= 8; ++impression) {
            const auto frames = flowtest::framesOf(model, db, finger, impression, impression);
            for (size_t i = 0; i < frames.size(); ++i)
                for (size_t j = i + 1; j < frames.size(); ++j) {
                    const int ox = side - std::abs(frames[i].x - frames[j].x);
                    const int oy = side - std::abs(frames[i].y - frames[j].y);
                    const int overlap = ox > 0 && oy > 0 ? ox * oy : 0;
                    if (overlap > bestOverlap) {
                        bestOverlap = overlap;
                        best = {frames[i], frames[j]};
                    }
                }
        }
    return best;
}

TEST(EnrolVerify, MergingTouchAddsOnlyWhatItExtends) {
    KVR_REQUIRE_DATA();
    ContextPtr ctx = makeContext("vq40c");
    flowtest::ScratchDir dir;
    flowtest::FileStore store(dir.file("store.tpl"));
    // Frames cut from one impression share their pixels where they overlap.
    const auto [a, b] = mostOverlappingPair("160x160", "fvc2002-db2", 160);
    const int32_t first = enrolFrame(ctx.get(), a, 1, store.desc);
    const int32_t second = enrolFrame(ctx.get(), b, 1, store.desc);
    const int32_t areaSecond = hullArea(ctx.get(), b) * 100 / 25600;
    ASSERT_GT(first, 0);
    EXPECT_GE(second, first);               // the merged sample is at least as large
    EXPECT_LT(second, first + areaSecond);  // but the second touch did not count whole

    // The finger now holds the merged sample, the excluded original and the
    // excluded touch.
    kvr::Template tpl(0, &store.desc);
    ASSERT_EQ(tpl.open(), 0);
    kvr::SampleList samples;
    ASSERT_EQ(tpl.getSamples(1, samples), 0);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].front().status, kvr::kSampleMerged);
    EXPECT_EQ(samples[1].front().status, kvr::kSampleExcluded);
    EXPECT_EQ(samples[2].front().status, kvr::kSampleExcluded);
    EXPECT_EQ(second, kvr::sampleSetArea(samples) * 100 / 25600);
}

TEST(EnrolVerify, VerificationDetails) {
    KVR_REQUIRE_DATA();
    ContextPtr ctx = makeContext("vq40c");
    flowtest::ScratchDir dir;
    const std::string path = dir.file("store.tpl");
    flowtest::FileStore store(path);
    const auto frames = flowtest::framesOf("160x160", "fvc2002-db2", 103, 1, 1);
    ASSERT_GE(frames.size(), 2u);
    ASSERT_GE(enrolFrame(ctx.get(), frames[0], 4, store.desc), 0);

    // A frame without keypoints against a store with a finger: no match.
    std::vector<uint8_t> white(25600, 255);
    EXPECT_EQ(KVR_Verify(ctx.get(), white.data(), 25600, &store.desc), KVR_ERR_NO_MATCH);

    // With adaptive verification off, a match leaves the stored bytes alone.
    KVR_SetAdaptiveMode(ctx.get(), 0, 0);
    const std::vector<uint8_t> before = flowtest::readFile(path);
    ASSERT_EQ(verifyFrame(ctx.get(), frames[1], store.desc), 4);
    EXPECT_EQ(flowtest::readFile(path), before);
    EXPECT_EQ(kvr::fromHandle(ctx.get())->verifyCounts.at(4), 1);

    // With it on, a mergeable match rewrites the store.
    KVR_SetAdaptiveMode(ctx.get(), 0, 1);
    ASSERT_EQ(verifyFrame(ctx.get(), frames[1], store.desc), 4);
    EXPECT_EQ(kvr::fromHandle(ctx.get())->verifyCounts.at(4), 2);
    EXPECT_NE(flowtest::readFile(path), before);
}

TEST(EnrolVerify, AdaptiveEnrolOffKeepsOneSample) {
    KVR_REQUIRE_DATA();
    ContextPtr ctx = makeContext("vq40c");
    KVR_SetAdaptiveMode(ctx.get(), 1, 0);
    flowtest::ScratchDir dir;
    flowtest::FileStore store(dir.file("store.tpl"));
    const auto frames = flowtest::framesOf("160x160", "fvc2002-db2", 104, 1, 2);
    ASSERT_GE(frames.size(), 3u);
    for (const FrameEntry& f : frames) {
        const int32_t coverage = enrolFrame(ctx.get(), f, 2, store.desc);
        EXPECT_EQ(coverage, hullArea(ctx.get(), f) * 100 / 25600) << f.file;  // only the latest touch counts
    }
}

TEST(EnrolVerify, FileAndMemoryStoresBehaveAlike) {
    KVR_REQUIRE_DATA();
    ContextPtr fileCtx = makeContext("vq20c"), memCtx = makeContext("vq20c");
    flowtest::ScratchDir dir;
    flowtest::FileStore file(dir.file("nested/dir/store.tpl"));
    flowtest::MemoryStore memory;
    for (const FrameEntry& f : flowtest::framesOf("88x88", "fvc2000-db2", 105, 1, 3)) {
        const int32_t a = enrolFrame(fileCtx.get(), f, 9, file.desc);
        const int32_t b = enrolFrame(memCtx.get(), f, 9, memory.desc);
        EXPECT_EQ(a, b) << f.file;
    }
    EXPECT_EQ(memory.desc.path, nullptr);
    EXPECT_GT(memory.desc.usedSize, 81);
    // Same stored size: the seed and identifiers differ, the layout does not.
    EXPECT_EQ(static_cast<size_t>(memory.desc.usedSize), flowtest::readFile(dir.file("nested/dir/store.tpl")).size());
    for (const FrameEntry& f : flowtest::framesOf("88x88", "fvc2000-db2", 105, 4, 8)) {
        EXPECT_EQ(verifyFrame(fileCtx.get(), f, file.desc), verifyFrame(memCtx.get(), f, memory.desc)) << f.file;
    }
}

}  // namespace
