// The feature detector front end and the Kvrf detector: peripheral removal,
// the factory and name, the two patch sources, bad frames, and the behaviour
// on real frames of every sensor model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "common/TestData.h"
#include "featuredetector/FeatureDetector.h"
#include "featuredetector/KvrfFeatureDetector.h"
#include "featuredetector/PeripheralMask.h"
#include "image/BitmapUtil.h"
#include "sensor/SecuritySettings.h"
#include "sensor/SensorRegistry.h"
#include "sensor/SensorModels.h"
#include "stream/MessageTable.h"

using namespace kvr;

namespace {

// A detector whose records are set by the test, to drive the removal.
class FixedDetector : public FeatureDetector {
public:
    int32_t detect(const uint8_t*, int32_t width, int32_t height) override {
        // The pixels are ignored, so the tests may pass nullptr. Copying the records on each call
        // keeps the test's input intact and starts every removal from the full set.
        features_ = records;
        removePeripheralKeypoints(width, height);
        return 0;
    }
    std::string name() const override { return "fixed"; }
    FeatureSet records;
};

// The tag tells apart records that share a position. This helper sets neither count nor status,
// though the tests expect 1 and 0 of the records that come through.
KeypointRecord at(int16_t x, int16_t y, uint8_t tag = 0) {
    KeypointRecord r;
    r.x = x;
    r.y = y;
    r.descriptor[0] = tag;
    return r;
}

// An empty set passes, so a caller that needs records must check the size itself.
void expectSortedFreshRecords(const FeatureSet& set, int32_t width, int32_t height) {
    for (size_t i = 0; i < set.size(); ++i) {
        // Unary plus promotes the field to int, so a failure prints a number even if the field is
        // a single byte.
        EXPECT_EQ(+set[i].count, 1);
        EXPECT_EQ(+set[i].status, 0);
        EXPECT_GE(+set[i].x, 0);
        EXPECT_GE(+set[i].y, 0);
        EXPECT_LT(+set[i].x, width);
        EXPECT_LT(+set[i].y, height);
        if (i > 0) {
            // Asks only that no record sorts before its predecessor. Records at equal positions
            // may follow each other, which a test for strictly rising positions would refuse.
            EXPECT_FALSE(positionLess(set[i], set[i - 1])) << i;
        }
    }
}

// A raw copy, so comparing two results covers every field of every record, and the bytes stay
// valid after the detector runs again. The guard skips the copy for an empty set, whose data
// pointer may be null.
std::vector<uint8_t> asBytes(const FeatureSet& set) {
    std::vector<uint8_t> bytes(set.size() * sizeof(KeypointRecord));
    if (!set.empty()) std::memcpy(bytes.data(), set.data(), bytes.size());
    return bytes;
}

}  // namespace

TEST(PeripheralRemoval, FewerThanThreeRecordsLeaveNothing) {
    FixedDetector d;
    for (size_t n : {0u, 1u, 2u}) {
        // The n records share one position well inside the frame, so they go for want of a hull
        // and not for lying at the frame's border.
        d.records.assign(n, at(44, 44));
        d.detect(nullptr, 88, 88);
        EXPECT_TRUE(d.features().empty()) << n;
    }
    // Collinear records make a hull without inside: all go too.
    d.records = {at(10, 40), at(40, 40), at(70, 40)};
    d.detect(nullptr, 88, 88);
    EXPECT_TRUE(d.features().empty());
}

TEST(PeripheralRemoval, KeepsTheInsideDropsTheOutlineAndSortsStably) {
    FixedDetector d;
    // The hull is the square from 10 to 70. Of the eleven records the four corners and the edge
    // point (40, 10) go, which leaves six. The point (40, 12) lies two rows inside the top side
    // and stays.
    d.records = {at(70, 70), at(10, 10), at(40, 40, 1), at(70, 10), at(10, 70), at(40, 10),  // corners, an edge point
                 at(40, 12), at(60, 65), at(20, 30), at(40, 40, 2), at(40, 40, 3)};
    d.detect(nullptr, 88, 88);
    const FeatureSet& out = d.features();
    ASSERT_EQ(out.size(), 6u);
    // The order is by y first and then by x: (40, 12) comes before (20, 30) although its x is
    // larger.
    const int16_t expected[6][2] = {{40, 12}, {20, 30}, {40, 40}, {40, 40}, {40, 40}, {60, 65}};
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(+out[i].x, expected[i][0]) << i;
        EXPECT_EQ(+out[i].y, expected[i][1]) << i;
    }
    // Records at one position keep their order.
    EXPECT_EQ(out[2].descriptor[0], 1);
    EXPECT_EQ(out[3].descriptor[0], 2);
    EXPECT_EQ(out[4].descriptor[0], 3);
    expectSortedFreshRecords(out, 88, 88);
}

TEST(PeripheralRemoval, MaskIsZeroOnlyInsideTheShrunkHull) {
    const FeatureSet square = {at(10, 10), at(70, 10), at(70, 70), at(10, 70)};
    // The mask is stored row by row as y * width + x, so entry 5 * 88 + 40 is the point (40, 5),
    // above the square's top side at y = 10.
    const std::vector<uint8_t> mask = peripheralMask(square, 88, 88);
    ASSERT_EQ(mask.size(), 88u * 88u);
    EXPECT_EQ(mask[40 * 88 + 40], 0);
    EXPECT_NE(mask[10 * 88 + 40], 0);  // on the outline
    EXPECT_EQ(mask[5 * 88 + 40], 255);  // outside
    EXPECT_NE(mask[40 * 88 + 70], 0);
    // Positions off the frame must be ruled peripheral from their coordinates. Used as an index,
    // (-1, 40) would give 3519, the last pixel of row 39, and (40, 88) would lie past the end of
    // the mask.
    EXPECT_TRUE(isPeripheral(mask, at(-1, 40), 88, 88));
    EXPECT_TRUE(isPeripheral(mask, at(40, 88), 88, 88));
    const std::vector<uint8_t> none = peripheralMask(FeatureSet{at(1, 1), at(2, 2)}, 20, 10);
    EXPECT_EQ(std::count(none.begin(), none.end(), 0), 0);  // nothing survives
}

TEST(PeripheralRemoval, FlagsAgreeWithTheMaskForEveryRecord) {
    // Random record sets (some off the frame, some too small for a hull)
    // on even and odd frame sides.
    uint32_t seed = 12345;
    const auto next = [&](int32_t low, int32_t high) {
        // Unsigned arithmetic wraps, so the sequence is the same on every run. The shift below
        // drops the low bits, which repeat with short periods in a generator of this kind.
        seed = seed * 1664525u + 1013904223u;
        // Both ends are included. For a frame 88 wide the call gets -3 and 90: the remainder runs
        // from 0 to 93 and the result from -3 to 90, up to three pixels beyond either side.
        return low + static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(high - low + 1));
    };
    for (const auto& [w, h] : {std::pair{88, 88}, std::pair{96, 176}, std::pair{37, 23}}) {
        for (const int32_t count : {0, 2, 5, 40, 200}) {
            FeatureSet records;
            for (int32_t i = 0; i < count; ++i)
                records.push_back(at(static_cast<int16_t>(next(-3, w + 2)), static_cast<int16_t>(next(-3, h + 2))));
            const std::vector<uint8_t> mask = peripheralMask(records, w, h);
            // Flag i belongs to record i, so the comparison below relies on the flags keeping the
            // input order. Any non-zero flag means peripheral, hence the comparison as booleans.
            const std::vector<uint8_t> flags = peripheralFlags(records, w, h);
            ASSERT_EQ(flags.size(), records.size());
            for (size_t i = 0; i < records.size(); ++i)
                EXPECT_EQ(flags[i] != 0, isPeripheral(mask, records[i], w, h))
                    << w << "x" << h << " record " << records[i].x << "," << records[i].y;
        }
    }
}

TEST(KvrfDetector, FactoryAndName) {
    VQ20CSensor context;
    // The kind does not lead to another class for any value tried here, the negative one included,
    // and the factory must not answer with null.
    for (const int32_t kind : {0, 2, -1}) {
        context.detectorKind = kind;
        const std::unique_ptr<FeatureDetector> detector = createFeatureDetector(context);
        ASSERT_NE(detector, nullptr);
        EXPECT_NE(dynamic_cast<KvrfFeatureDetector*>(detector.get()), nullptr) << kind;
    }
    KvrfFeatureDetector detector(context);
    EXPECT_EQ(detector.name(), decodeMessage(kMessageKvrfDetector));
    EXPECT_FALSE(detector.name().empty());
    // An odd side gives the patch a centre sample with 20 samples on each side. The window
    // arithmetic in the crop tests below is built on this 20.
    EXPECT_EQ(detector.patchSide(), 41);
}

TEST(KvrfDetector, ParametersAreCopiedAtConstruction) {
    VQ20CSensor context;
    KvrfFeatureDetector before(context);
    // The context changes between the two constructions. The first detector must keep its 22.0, so
    // a changed setting takes effect only in a detector built afterwards.
    applySecurityLevel(context, 2);
    KvrfFeatureDetector after(context);
    EXPECT_EQ(before.engine().edgeThreshold, 22.0);
    EXPECT_EQ(after.engine().edgeThreshold, 8.0);
}

TEST(KvrfDetector, CroppedPatchCopiesTheWindowOrStaysZeroNearTheBorder) {
    VQ20CSensor context;
    KvrfFeatureDetector detector(context);
    const int32_t w = 88, h = 88, side = detector.patchSide();
    std::vector<uint8_t> smoothed(w * h);
    // As 7 and 251 share no factor, a value returns only after 251 pixels, and one row further
    // down it shifts by 114 (88 * 7 = 616, less 502). A window that is off by one column or row
    // therefore cannot match.
    for (int32_t i = 0; i < w * h; ++i) smoothed[i] = static_cast<uint8_t>(i * 7 % 251);
    std::vector<uint8_t> patch(side * side, 99);
    ScaleFrame frame;
    frame.x = 44.9f;  // truncated to 44
    frame.y = 30.2f;
    detector.croppedPatch(frame, smoothed.data(), w, h, patch.data());
    // With the centre at (44, 30) the window covers columns 24 to 64 and rows 10 to 50.
    for (int32_t j = 0; j < side; ++j)
        for (int32_t i = 0; i < side; ++i) ASSERT_EQ(patch[j * side + i], smoothed[(30 - 20 + j) * w + (44 - 20 + i)]);
    // Each centre is one step too close to a side. 19.9 truncates to 19, whose window would start
    // at column -1, and 68 + 20 = 88 is one past the last column. Rounding instead of truncating
    // would turn 19.9 into 20 and fill the patch.
    for (const auto& [x, y] : {std::pair{19.9f, 40.0f}, std::pair{68.0f, 40.0f}, std::pair{40.0f, 19.0f}, std::pair{40.0f, 68.0f}}) {
        frame.x = x;
        frame.y = y;
        // Refilled with 99 so that the zeros counted below must be written by the call itself.
        std::fill(patch.begin(), patch.end(), 99);
        detector.croppedPatch(frame, smoothed.data(), w, h, patch.data());
        EXPECT_EQ(std::count(patch.begin(), patch.end(), 0), side * side) << x << "," << y;
    }
    frame.x = 20.0f;  // the first position with a full window
    frame.y = 40.0f;
    detector.croppedPatch(frame, smoothed.data(), w, h, patch.data());
    EXPECT_EQ(patch[0], smoothed[(40 - 20) * w + 0]);
}

TEST(KvrfDetector, WarpedPatchAtTheRightBorderNeverReadsTheLastColumn) {
    // A horizontal ramp: the smoothed level rises along x, so any byte taken
    // from the last column would exceed every byte of the column before it.
    VQ20CSensor context;
    KvrfFeatureDetector detector(context);
    const int32_t w = 88, h = 88, side = detector.patchSide();
    std::vector<uint8_t> ramp(w * h);
    // The ramp ends at 40 + 2 * 87 = 214, so it fits a byte without wrapping.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) ramp[y * w + x] = static_cast<uint8_t>(40 + 2 * x);
    // warpedPatch is given a frame but no pixels, so it depends on what this call leaves in the
    // engine. Detection has to come first.
    detector.detect(ramp.data(), w, h);
    const ScalePyramid& g = *detector.engine().gaussian();
    const float* level = g.level(0, -2);
    float beforeLast = 0.0f, last = 0.0f;
    for (int32_t y = 0; y < h; ++y) {
        beforeLast = std::max(beforeLast, level[y * w + (w - 2)]);
        last = std::max(last, level[y * w + (w - 1)]);
    }
    // Guards the test itself: cut to whole grey levels, the two columns must still differ, or the
    // bound on the patch below could hold even if the last column had been read.
    ASSERT_GT(std::floor(last), std::floor(beforeLast));
    ScaleFrame frame;
    // Between the last two columns, 86 and 87, so samples taken around the keypoint would run into
    // the last column and beyond the frame.
    frame.x = 86.5f;
    frame.y = 44.0f;
    frame.shape[0] = frame.shape[3] = 3.2f;
    std::vector<uint8_t> patch(side * side);
    ASSERT_TRUE(detector.warpedPatch(frame, patch.data()));
    EXPECT_LE(*std::max_element(patch.begin(), patch.end()), static_cast<uint8_t>(beforeLast));
    // The left half of the patch still rises toward the keypoint.
    EXPECT_LT(patch[20 * side + 0], patch[20 * side + 20]);
    // A constant frame gives a constant patch, padded or not.
    std::vector<uint8_t> flat(w * h, 77);
    // Detecting again replaces the ramp in the engine. The scale frame keeps its y and shape and
    // only x moves, from near the left side over the middle to near the right side.
    detector.detect(flat.data(), w, h);
    for (const float x : {2.0f, 44.0f, 86.0f}) {
        frame.x = x;
        ASSERT_TRUE(detector.warpedPatch(frame, patch.data()));
        // One grey level of slack leaves room for rounding.
        for (uint8_t v : patch) ASSERT_NEAR(v, 77, 1) << x;
    }
}

TEST(KvrfDetector, BadFramesGiveAPossiblyEmptySortedSet) {
    VQ20CSensor context;
    for (const bool warp : {true, false}) {
        context.warpPatches = warp;
        KvrfFeatureDetector detector(context);
        // A null image is not an error: the call answers 0 and leaves an empty set, as the zero
        // and negative sizes at the end of this test do.
        EXPECT_EQ(detector.detect(nullptr, 88, 88), 0);
        EXPECT_TRUE(detector.features().empty());
        // One detector meets all sizes in turn, so whatever it keeps from an earlier frame has to
        // follow the new size. A frame of 41 x 41 is exactly one patch large.
        for (const auto& [w, h] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{3, 3}, std::pair{41, 41},
                                   std::pair{88, 88}, std::pair{160, 160}, std::pair{96, 176}}) {
            std::vector<std::vector<uint8_t>> frames;
            const size_t size = static_cast<size_t>(w) * h;
            frames.emplace_back(size, 0);
            frames.emplace_back(size, 255);
            std::vector<uint8_t> noise(size), stripes(size), dot(size, 20);
            uint32_t state = 12345;
            for (size_t i = 0; i < size; ++i) {
                state = state * 1103515245u + 12345u;
                noise[i] = static_cast<uint8_t>(state >> 24);
                // i % w is the column, so columns 0 to 2 are dark, 3 to 5 bright, and so on down
                // the whole frame.
                stripes[i] = ((i % w) / 3) % 2 ? 230 : 30;
            }
            // For 88 x 88 this is 3872 + 44, row 44 and column 44. With an odd height the half
            // falls inside a row: for 41 x 41 it is 840 + 20 = 860, the last column of row 20, so
            // there the dot sits on the border.
            dot[size / 2 + w / 2] = 255;
            frames.push_back(noise);
            frames.push_back(stripes);
            frames.push_back(dot);
            for (const auto& frame : frames) {
                EXPECT_EQ(detector.detect(frame.data(), w, h), 0);
                expectSortedFreshRecords(detector.features(), w, h);
            }
        }
        std::vector<uint8_t> small(4, 0);
        EXPECT_EQ(detector.detect(small.data(), 0, 4), 0);
        EXPECT_EQ(detector.detect(small.data(), 2, -2), 0);
        // The same detector has just worked through many frames, so anything they left behind must
        // be gone after a size without pixels.
        EXPECT_TRUE(detector.features().empty());
    }
}

TEST(KvrfDetector, BitmapOverloadMatchesTheRawCall) {
    KVR_REQUIRE_DATA();
    const auto frames = kvrtest::framesOfModel("88x88");
    ASSERT_FALSE(frames.empty());
    const kvrtest::GreyImage image = kvrtest::readPgm(frames[0].file);
    VQ20CSensor context;
    std::unique_ptr<FeatureDetector> detector = createFeatureDetector(context);
    detector->detect(image.pixels.data(), image.width, image.height);
    const std::vector<uint8_t> raw = asBytes(detector->features());
    BitmapUtil bitmap;
    std::vector<uint8_t> copy = image.pixels;
    bitmap.setImage(copy.data(), image.width, image.height, BitmapUtil::kFormatGrey, false);
    EXPECT_EQ(detector->detect(bitmap), 0);
    EXPECT_EQ(asBytes(detector->features()), raw);
    // Without this, two empty results would match and the comparison would show nothing.
    EXPECT_FALSE(raw.empty());
}

class RealFrames : public ::testing::TestWithParam<const char*> {};

TEST_P(RealFrames, SortedFreshRecordsFromTheEngineFramesAndRepeatable) {
    KVR_REQUIRE_DATA();
    const std::string model = GetParam();
    std::unique_ptr<SensorContext> context(createContext(kvrtest::modelNameFor(model)));
    ASSERT_NE(context, nullptr);
    KvrfFeatureDetector detector(*context);
    // This detector sees only every third frame, so its history differs from that of the first.
    // Equal bytes then show that no earlier frame influences a result.
    KvrfFeatureDetector second(*context);
    const auto frames = kvrtest::testFramesOfModel(model);
    ASSERT_FALSE(frames.empty());
    size_t total = 0, empty = 0;
    for (const auto& entry : frames) {
        const kvrtest::GreyImage image = kvrtest::readPgm(entry.file);
        ASSERT_EQ(image.width, context->frameWidth());
        ASSERT_EQ(image.height, context->frameHeight());
        ASSERT_EQ(detector.detect(image.pixels.data(), image.width, image.height), 0);
        const FeatureSet& set = detector.features();
        expectSortedFreshRecords(set, image.width, image.height);
        // Every record sits at the truncated position of an engine frame.
        for (const KeypointRecord& r : set) {
            // The engine's frames are those of the latest detect call. A frame at (44.9, 30.2)
            // accounts for a record at (44, 30). The reverse is not asked, since a frame need not
            // end up as a record.
            const bool found = std::any_of(detector.engine().frames().begin(), detector.engine().frames().end(),
                                           [&](const ScaleFrame& f) {
                                               return static_cast<int16_t>(std::trunc(f.x)) == r.x &&
                                                      static_cast<int16_t>(std::trunc(f.y)) == r.y;
                                           });
            ASSERT_TRUE(found) << entry.file << " " << r.x << "," << r.y;
        }
        total += set.size();
        empty += set.empty();
        // The same frame again, on this detector and on a fresh one (every
        // third frame keeps the sanitizer run short).
        if ((&entry - frames.data()) % 3 != 0) continue;
        // set refers to the detector's own features, which the next call replaces, so the bytes
        // have to be copied out first.
        const std::vector<uint8_t> first = asBytes(set);
        detector.detect(image.pixels.data(), image.width, image.height);
        ASSERT_EQ(asBytes(detector.features()), first) << entry.file;
        second.detect(image.pixels.data(), image.width, image.height);
        ASSERT_EQ(asBytes(second.features()), first) << entry.file;
    }
    // Fewer than one frame in twenty may come out empty, and the next line asks for more than
    // twenty records a frame on average.
    EXPECT_LT(empty * 20, frames.size());  // real prints nearly always give keypoints
    EXPECT_GT(total, frames.size() * 20);
}

TEST_P(RealFrames, HigherSecurityLevelGivesFewerKeypointsInTotal) {
    KVR_REQUIRE_DATA();
    const std::string model = GetParam();
    std::unique_ptr<SensorContext> context(createContext(kvrtest::modelNameFor(model)));
    ASSERT_NE(context, nullptr);
    std::vector<size_t> totals;
    for (const int32_t level : {0, 1, 2}) {
        ASSERT_EQ(applySecurityLevel(*context, level), 0);
        // Built after the level is applied, because a detector does not follow later changes to
        // its context.
        KvrfFeatureDetector detector(*context);
        size_t total = 0;
        for (const auto& entry : kvrtest::testFramesOfModel(model)) {
            const kvrtest::GreyImage image = kvrtest::readPgm(entry.file);
            detector.detect(image.pixels.data(), image.width, image.height);
            total += detector.features().size();
        }
        totals.push_back(total);
    }
    // Only the totals over all frames must fall from level to level; a single frame may break the
    // trend.
    EXPECT_GT(totals[0], totals[1]);
    EXPECT_GT(totals[1], totals[2]);
}

INSTANTIATE_TEST_SUITE_P(Models, RealFrames, ::testing::Values("88x88", "160x160", "96x176"),
                         [](const auto& info) { return std::string("m") + info.param; });

TEST(KvrfDetector, ShiftedFrameSharesDescriptorsAtShiftedPositions) {
    KVR_REQUIRE_DATA();
    // Two 88 x 88 windows of one 160 x 160 frame, the second 3 right and 2 down.
    const auto frames = kvrtest::framesOfModel("160x160");
    ASSERT_GE(frames.size(), 10u);
    VQ20CSensor context;
    KvrfFeatureDetector a(context), b(context);
    size_t shared = 0, identical = 0, candidates = 0;
    for (size_t f = 0; f < 10; ++f) {
        const kvrtest::GreyImage big = kvrtest::readPgm(frames[f].file);
        std::vector<uint8_t> first(88 * 88), second(88 * 88);
        for (int32_t y = 0; y < 88; ++y)
            for (int32_t x = 0; x < 88; ++x) {
                // Pixel (40, 40) of the first window is (70, 70) in the large frame and (37, 38)
                // in the second window, which is why the lookup below subtracts 3 and 2.
                first[y * 88 + x] = big.pixels[(y + 30) * big.width + (x + 30)];
                second[y * 88 + x] = big.pixels[(y + 32) * big.width + (x + 33)];
            }
        a.detect(first.data(), 88, 88);
        b.detect(second.data(), 88, 88);
        std::map<std::pair<int, int>, const KeypointRecord*> byPosition;
        // The map points into b's features, so it is good only until b detects again and is
        // rebuilt for each frame. Where several records share a position, the last one stays.
        for (const KeypointRecord& r : b.features()) byPosition[{+r.x, +r.y}] = &r;
        for (const KeypointRecord& r : a.features()) {
            if (r.x < 20 || r.y < 20 || r.x > 68 || r.y > 68) continue;  // away from both borders
            ++candidates;
            const auto it = byPosition.find({r.x - 3, r.y - 2});
            if (it == byPosition.end()) continue;
            ++shared;
            identical += std::memcmp(it->second->descriptor, r.descriptor, kDescriptorBytes) == 0;
        }
    }
    ASSERT_GT(candidates, 50u);
    // More than seven in ten candidates must reappear, and more than seven in ten of those with an
    // identical descriptor. The minimum checked before keeps these shares from resting on a
    // handful of records.
    EXPECT_GT(shared * 10, candidates * 7);
    EXPECT_GT(identical * 10, shared * 7);
}

TEST(KvrfDetector, CropModeRunsOnRealFramesAndDiffersFromWarping) {
    KVR_REQUIRE_DATA();
    const auto frames = kvrtest::framesOfModel("96x176");
    ASSERT_FALSE(frames.empty());
    VQ60CSensor context;
    KvrfFeatureDetector warped(context);
    // The first detector already holds its copy of the parameters, so the switch reaches only the
    // one built next.
    context.warpPatches = false;
    KvrfFeatureDetector cropped(context);
    size_t differing = 0;
    for (size_t f = 0; f < std::min<size_t>(frames.size(), 20); ++f) {
        const kvrtest::GreyImage image = kvrtest::readPgm(frames[f].file);
        warped.detect(image.pixels.data(), image.width, image.height);
        cropped.detect(image.pixels.data(), image.width, image.height);
        expectSortedFreshRecords(cropped.features(), image.width, image.height);
        differing += asBytes(warped.features()) != asBytes(cropped.features());
        // Crop patches near the border are all zero: their descriptors too.
        for (const KeypointRecord& r : cropped.features())
            if (r.x < 20 || r.y < 20 || r.x >= image.width - 20 || r.y >= image.height - 20) {
                // In a frame 96 wide, columns 20 to 75 have a full window, as 75 + 20 = 95 is the
                // last column. Beyond them the zero patch must carry through to a descriptor of
                // zeros.
                EXPECT_TRUE(std::all_of(std::begin(r.descriptor), std::end(r.descriptor), [](uint8_t v) { return v == 0; }));
            }
    }
    EXPECT_GT(differing, 0u);
}
