// NewFastFeatureDetector end to end: selection by the factory, frames that
// give nothing, hostile frames, and real prints (sorted, described records
// that come from the scored maxima of the frame or of its doubled image).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "featuredetector/FeatureDetector.h"
#include "featuredetector/NewFastFeatureDetector.h"
#include "featuredetector/NewFastFilters.h"
#include "features/FeatureDescriptor.h"
#include "image/ImageFilters.h"
#include "sensor/SensorContext.h"
#include "sensor/SensorRegistry.h"
#include "stream/MessageTable.h"

namespace {

// Sets detectorKind to 1 after creation so that createFeatureDetector picks the detector under
// test, and sets firstOctave, where 0 works on the frame itself and -1 on its doubled image. When
// createContext gives nothing the result is null, so the model name has to be one the registry
// knows before a caller dereferences it.
std::unique_ptr<kvr::SensorContext> newFastContext(const char* model = "vq20c", int32_t firstOctave = 0) {
    std::unique_ptr<kvr::SensorContext> context(kvr::createContext(model));
    if (context) {
        context->detectorKind = 1;
        context->firstOctave = firstOctave;
    }
    return context;
}

std::unique_ptr<kvr::FeatureDetector> newFastDetector(const kvr::SensorContext& context) {
    return kvr::createFeatureDetector(context);
}

struct Model {
    const char* name;
    const char* folder;
    int32_t width, height;
};
// The width and height have to agree with the frames stored in the folder: the real-print test
// compares each frame's width with this table, and the constant frames are built from it.
constexpr Model kModels[] = {{"vq20c", "88x88", 88, 88}, {"vq40c", "160x160", 160, 160}, {"vq60c", "96x176", 96, 176}};

// Every frame of a model folder at a fixed stride, so the run stays short.
std::vector<kvrtest::GreyImage> someFrames(const std::string& folder, size_t stride) {
    // Takes entries 0, stride, 2 * stride and so on; a stride of 37 reads entries 0, 37, 74. A
    // frame that comes back with no width is skipped, so the result can be empty, and callers have
    // to check that they really looked at something.
    std::vector<kvrtest::GreyImage> frames;
    const auto entries = kvrtest::framesOfModel(folder);
    for (size_t i = 0; i < entries.size(); i += stride) {
        kvrtest::GreyImage image = kvrtest::readPgm(entries[i].file);
        if (image.width > 0) frames.push_back(std::move(image));
    }
    return frames;
}

// Positions are checked against the size of the frame passed to detect, also when the detector
// worked on the doubled image. A fresh record has been seen once, hence count 1, and carries no
// status. A failed ASSERT leaves this helper only, not the test that called it.
void expectWellFormed(const kvr::FeatureSet& set, int32_t width, int32_t height) {
    for (size_t i = 0; i < set.size(); ++i) {
        // Copies: the packed fields cannot bind to references.
        const int32_t x = set[i].x, y = set[i].y, count = set[i].count, status = set[i].status;
        ASSERT_GE(x, 0);
        ASSERT_LT(x, width);
        ASSERT_GE(y, 0);
        ASSERT_LT(y, height);
        ASSERT_EQ(count, 1);
        ASSERT_EQ(status, 0);
        if (i > 0) {
            // Asks that no record sorts before its predecessor, so two records at an equal
            // position are allowed.
            ASSERT_FALSE(kvr::positionLess(set[i], set[i - 1])) << "record " << i << " out of order";
        }
    }
}

// The stored maxima of the working image (the frame, or the frame doubled).
struct WorkingScores {
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;
    std::unique_ptr<kvr::IntegralImage> integral;
    std::unique_ptr<kvr::ScoreMaps> maps;

    // Repeats the detector's scoring independently, so that tests can look up the score and radius
    // behind a record. The steps depend on each other: the pixels must be final before the
    // integral image is built from them, and the maps must exist before scoreImage fills them.
    WorkingScores(const kvrtest::GreyImage& frame, bool doubled) {
        width = doubled ? 2 * frame.width : frame.width;
        height = doubled ? 2 * frame.height : frame.height;
        pixels = frame.pixels;
        if (doubled) {
            // The buffer needs its full size before upsample2x writes through the raw pointer: an
            // 88x88 frame needs 176 * 176 = 30976 bytes. This overwrites the copy made above, so
            // the source has to be frame.pixels.
            pixels.assign(size_t(width) * size_t(height), 0);
            kvr::upsample2x(pixels.data(), frame.pixels.data(), frame.width, frame.height);
        }
        integral = std::make_unique<kvr::IntegralImage>(pixels.data(), width, height);
        maps = std::make_unique<kvr::ScoreMaps>(width, height);
        kvr::scoreImage(*integral, *maps, kvr::kSuppressionMask);
    }
};

// ---------------------------------------------------------------------------

TEST(NewFastDetector, SelectedByDetectorKindOne) {
    // Kinds 0, 2 and -1 must still give a detector, just not this one.
    for (int32_t kind : {0, 1, 2, -1}) {
        auto context = newFastContext();
        ASSERT_TRUE(context);
        context->detectorKind = kind;
        auto detector = kvr::createFeatureDetector(*context);
        ASSERT_TRUE(detector);
        // The pointer form of dynamic_cast gives null for another type instead of throwing, so one
        // comparison covers every kind.
        const bool isNewFast = dynamic_cast<kvr::NewFastFeatureDetector*>(detector.get()) != nullptr;
        EXPECT_EQ(isNewFast, kind == 1) << "detectorKind " << kind;
        if (kind == 1) {
            EXPECT_EQ(detector->name(), kvr::decodeMessage(kvr::kMessageNewFastDetector));
            EXPECT_FALSE(detector->name().empty());
        }
    }
}

TEST(NewFastDetector, ConstantFramesGiveNoKeypoints) {
    for (const Model& model : kModels) {
        for (int32_t octave : {0, -1}) {
            auto context = newFastContext(model.name, octave);
            auto detector = newFastDetector(*context);
            for (int value : {0, 128, 255}) {
                std::vector<uint8_t> frame(size_t(model.width) * size_t(model.height), uint8_t(value));
                // Finding nothing is a success: the status is 0 and the set is empty. The detector
                // is reused across the three values.
                EXPECT_EQ(detector->detect(frame.data(), model.width, model.height), 0);
                EXPECT_TRUE(detector->features().empty()) << model.folder << " value " << value << " octave " << octave;
            }
        }
    }
}

TEST(NewFastDetector, HostileFramesNeverCrash) {
    // Degenerate sizes, noise, saturated and striped content, both modes.
    struct Size {
        int32_t width, height;
    } sizes[] = {{0, 0}, {-3, 5}, {1, 1}, {12, 12}, {13, 13}, {14, 40}, {41, 41}, {88, 88}, {160, 160}, {96, 176}, {300, 7}};
    // A fixed seed makes the noise the same on every run, so a failure can be repeated.
    std::mt19937 random(2024);
    for (int32_t octave : {0, -1}) {
        auto context = newFastContext("vq20c", octave);
        auto detector = newFastDetector(*context);
        EXPECT_EQ(detector->detect(nullptr, 88, 88), 0);
        EXPECT_TRUE(detector->features().empty());
        for (const Size& s : sizes) {
            // Signs are tested before the casts, because -3 turned into size_t would become a huge
            // count. With n at 0 the fill loop never runs, so its division by the width is not
            // reached; the buffer still has one byte, which keeps this case apart from the null
            // pointer above.
            const size_t n = s.width > 0 && s.height > 0 ? size_t(s.width) * size_t(s.height) : 0;
            std::vector<uint8_t> frame(std::max<size_t>(n, 1));
            for (int pattern = 0; pattern < 4; ++pattern) {
                for (size_t i = 0; i < n; ++i) {
                    const size_t x = i % size_t(s.width), y = i / size_t(s.width);
                    switch (pattern) {
                        case 0: frame[i] = uint8_t(random()); break;
                        case 1: frame[i] = (random() % 7 == 0) ? 0 : 255; break;  // dark specks on white
                        // Squares of 3 by 3 pixels alternate between 5 and 250: x 0 to 2 in the
                        // top row gives 5, x 3 to 5 gives 250.
                        case 2: frame[i] = ((x / 3 + y / 3) % 2) ? 250 : 5; break;
                        // A steep ramp that wraps: in the top row x = 6 gives 222 and x = 7 gives
                        // 259 % 256 = 3.
                        default: frame[i] = uint8_t((x * 37 + y * 11) % 256); break;
                    }
                }
                SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " pattern " +
                             std::to_string(pattern) + " octave " + std::to_string(octave));
                EXPECT_EQ(detector->detect(frame.data(), s.width, s.height), 0);
                // Sizes that are not positive have no valid position to check against.
                if (s.width > 0 && s.height > 0) expectWellFormed(detector->features(), s.width, s.height);
            }
        }
    }
}

TEST(NewFastDetector, RealPrintsGiveSortedDescribedKeypoints) {
    KVR_REQUIRE_DATA();
    for (const Model& model : kModels) {
        SCOPED_TRACE(model.folder);
        const auto frames = someFrames(model.folder, 37);
        ASSERT_FALSE(frames.empty());
        auto context = newFastContext(model.name);
        auto detector = newFastDetector(*context);
        const kvr::FeatureDescriptor descriptor(*context, 41);
        size_t withKeypoints = 0;
        for (const kvrtest::GreyImage& frame : frames) {
            ASSERT_EQ(frame.width, model.width);
            ASSERT_EQ(detector->detect(frame.pixels.data(), frame.width, frame.height), 0);
            // A copy, not a reference: detect runs again on the same detector below, and its
            // records are compared with these.
            const kvr::FeatureSet set = detector->features();
            expectWellFormed(set, frame.width, frame.height);
            withKeypoints += !set.empty();

            // Each record is a stored maximum, described from its own patch.
            const WorkingScores work(frame, false);
            // Side 41 is a radius of 20 on both sides of the centre pixel, 2 * 20 + 1. The
            // descriptor's size, this buffer and the 20 given to buildPatch have to change
            // together.
            std::vector<uint8_t> patch(41 * 41);
            for (const kvr::KeypointRecord& r : set) {
                ASSERT_GT(work.maps->score(r.x, r.y), 0.0f) << r.x << "," << r.y;
                kvr::buildPatch(*work.integral, r.x, r.y, kvr::patchBoxes(work.maps->radius(r.x, r.y), false), 20,
                                patch.data());
                uint8_t expected[kvr::kDescriptorBytes];
                ASSERT_EQ(descriptor.computeDescriptor(patch.data(), expected), 0);
                ASSERT_EQ(std::vector<uint8_t>(r.descriptor, r.descriptor + 144),
                          std::vector<uint8_t>(expected, expected + 144))
                    << r.x << "," << r.y;
            }

            // A second run gives the same records.
            ASSERT_EQ(detector->detect(frame.pixels.data(), frame.width, frame.height), 0);
            // Equal sizes first, so that the indexing below stays in range for both sets.
            ASSERT_EQ(detector->features().size(), set.size());
            for (size_t i = 0; i < set.size(); ++i)
                ASSERT_EQ(std::memcmp(&set[i], &detector->features()[i], sizeof(kvr::KeypointRecord)), 0);
        }
        // Most real frames yield keypoints.
        EXPECT_GT(withKeypoints * 2, frames.size());
    }
}

TEST(NewFastDetector, DoubledFramesRecordHalvedPositions) {
    KVR_REQUIRE_DATA();
    for (const Model& model : kModels) {
        SCOPED_TRACE(model.folder);
        const auto frames = someFrames(model.folder, 89);
        auto context = newFastContext(model.name, -1);
        auto detector = newFastDetector(*context);
        const kvr::FeatureDescriptor descriptor(*context, 41);
        size_t total = 0;
        for (const kvrtest::GreyImage& frame : frames) {
            ASSERT_EQ(detector->detect(frame.pixels.data(), frame.width, frame.height), 0);
            const kvr::FeatureSet& set = detector->features();
            expectWellFormed(set, frame.width, frame.height);
            total += set.size();
            // Every record maps back to a stored maximum of the doubled frame
            // whose patch, with the doubled box sizes, gives its descriptor.
            const WorkingScores work(frame, true);
            std::vector<uint8_t> patch(41 * 41);
            for (const kvr::KeypointRecord& r : set) {
                bool found = false;
                // Halving loses a bit, so the search goes back over the candidates: a record at x
                // = 10 may come from 19 or 20 in the doubled image, and likewise for y, four
                // positions at most.
                for (int32_t y = 2 * r.y - 1; y <= 2 * r.y && !found; ++y) {
                    for (int32_t x = 2 * r.x - 1; x <= 2 * r.x && !found; ++x) {
                        // A record at 0 gives the candidate -1, which must be rejected before the
                        // score map is read.
                        if (x < 0 || y < 0 || work.maps->score(x, y) <= 0.0f) continue;
                        if (kvr::framePosition(x, y, true) != std::make_pair(int32_t(r.x), int32_t(r.y))) continue;
                        kvr::buildPatch(*work.integral, x, y, kvr::patchBoxes(work.maps->radius(x, y), true), 20,
                                        patch.data());
                        uint8_t expected[kvr::kDescriptorBytes];
                        // Neighbouring maxima can halve to the same position, so a matching
                        // position is not enough; the descriptor decides which one the record came
                        // from. Once found, both loops stop.
                        found = descriptor.computeDescriptor(patch.data(), expected) == 0 &&
                                std::memcmp(expected, r.descriptor, 144) == 0;
                    }
                }
                ASSERT_TRUE(found) << r.x << "," << r.y;
            }
        }
        // Without any record the checks above would pass without testing anything.
        EXPECT_GT(total, 0u);
    }
}

TEST(NewFastDetector, KeepsTheOctaveItWasMadeWith) {
    KVR_REQUIRE_DATA();
    const auto frames = someFrames("88x88", 97);
    ASSERT_FALSE(frames.empty());
    auto context = newFastContext("vq20c", -1);
    auto early = newFastDetector(*context);
    context->firstOctave = 0;
    auto late = newFastDetector(*context);
    // The context is back at -1 when the detectors run. A detector that read the octave only in
    // detect would make late behave like early, and differs would stay false.
    context->firstOctave = -1;
    auto reference = newFastDetector(*context);
    bool differs = false;
    for (const kvrtest::GreyImage& frame : frames) {
        early->detect(frame.pixels.data(), frame.width, frame.height);
        late->detect(frame.pixels.data(), frame.width, frame.height);
        reference->detect(frame.pixels.data(), frame.width, frame.height);
        ASSERT_EQ(early->features().size(), reference->features().size());
        for (size_t i = 0; i < early->features().size(); ++i)
            ASSERT_EQ(std::memcmp(&early->features()[i], &reference->features()[i], sizeof(kvr::KeypointRecord)), 0);
        // One frame with a different number of keypoints is enough to show that late works at
        // another octave.
        differs = differs || late->features().size() != early->features().size();
    }
    EXPECT_TRUE(differs);
}

}  // namespace
