// KVR_GetImageQuality: argument checks, the unconditioned frame, and frames of
// every kind on every model.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "QualityTestSupport.h"
#include "api/ApiSupport.h"
#include "common/TestData.h"
#include "image/BitmapUtil.h"
#include "image/ImageQuality.h"
#include "kvr.h"

namespace {

// Drives KVR_GetImageQuality the way a host would: each test opens a context for a model, passes a
// frame with its byte count, and checks the returned int, which carries either a score or an error
// code. Expected scores come from directScore, which runs CSImageQuality on the same pixels
// without a context. Tests on recorded frames begin with KVR_REQUIRE_DATA, while the argument and
// synthetic-frame tests need no data. The unique_ptr calls KVR_ContextDeinit through its deleter,
// so a context is released even when a failed ASSERT leaves a test early.
struct ContextDeleter {
    void operator()(SensorContext* c) const { KVR_ContextDeinit(c); }
};
using Context = std::unique_ptr<SensorContext, ContextDeleter>;

// A failed open is reported but does not stop the test: the caller then holds a null Context and
// carries on with it.
Context open(const char* model) {
    Context context(KVR_ContextInit(model));
    EXPECT_NE(context, nullptr) << model;
    return context;
}

int32_t directScore(const std::vector<uint8_t>& frame, int32_t w, int32_t h) {
    // -1 lies outside the 0 to 99 score range, so a compute that never writes its result cannot
    // pass for a real score.
    int32_t score = -1;
    EXPECT_EQ(kvr::CSImageQuality().compute(frame.data(), w, h, &score), 0);
    return score;
}

TEST(GetImageQuality, ArgumentChecksInOrder) {
    Context context = open("vq20c");
    // Two 88x88 frames of 7744 bytes each, so the 15488 case describes memory that really exists
    // and its refusal can only come from the size rule.
    std::vector<uint8_t> capture(2 * 7744, 128);
    struct Case {
        bool context, capture;
        int32_t size, result;
    } cases[] = {
        {false, true, 7744, KVR_ERR_NULL_POINTER},
        {true, false, 7744, KVR_ERR_NULL_POINTER},
        {false, false, 0, KVR_ERR_NULL_POINTER},  // null pointers come before the size
        {true, true, 0, KVR_ERR_INVALID_PARAMETER},
        {true, true, -7744, KVR_ERR_INVALID_PARAMETER},
        {true, true, 7743, KVR_ERR_INVALID_PARAMETER},
        {true, true, 7745, KVR_ERR_INVALID_PARAMETER},
        {true, true, 15488, KVR_ERR_INVALID_PARAMETER},  // two whole frames are refused too
        {true, true, 7744, 25},                         // uniform grey
    };
    for (const Case& c : cases)
        EXPECT_EQ(KVR_GetImageQuality(c.context ? context.get() : nullptr, c.capture ? capture.data() : nullptr,
                                      c.size),
                  c.result)
            << c.context << c.capture << " " << c.size;
}

TEST(GetImageQuality, ScoresTheFrameAsCaptured) {
    KVR_REQUIRE_DATA();
    for (const auto& m : qualitytest::kModels) {
        Context context = open(m.name);
        const auto frames = kvrtest::framesOfModel(m.folder);
        ASSERT_GE(frames.size(), 10u);
        for (size_t i = 0; i < 10; ++i) {
            const kvrtest::GreyImage frame = kvrtest::readPgm(frames[i].file);
            EXPECT_EQ(KVR_GetImageQuality(context.get(), frame.pixels.data(), m.width * m.height),
                      directScore(frame.pixels, m.width, m.height))
                << frames[i].file;
        }
    }
}

TEST(GetImageQuality, IgnoresFrameConditioning) {
    KVR_REQUIRE_DATA();
    Context context = open("vq60c");
    // The flag is set on the object behind the handle, so the same context serves both the
    // conditioned read and the exported call below.
    kvr::fromHandle(context.get())->conditionFrames = true;
    // Conditioning would change the score of some frames; the export must
    // still give the score of the frame as captured.
    int32_t changedByConditioning = 0;
    for (const auto& entry : kvrtest::framesOfModel("96x176")) {
        const kvrtest::GreyImage frame = kvrtest::readPgm(entry.file);
        const int32_t size = frame.width * frame.height;
        // The capture has to be attached before getFrame can deliver a conditioned version of it.
        ASSERT_EQ(kvr::fromHandle(context.get())->attachCapture(frame.pixels.data(), size), 0);
        kvr::BitmapUtil conditioned;
        ASSERT_EQ(kvr::fromHandle(context.get())->getFrame(conditioned, 0, true), 0);
        // Copied out before the export runs on the same context, so the later comparison does not
        // depend on what that call does with the context's frame.
        const std::vector<uint8_t> copy(conditioned.pixelData(), conditioned.pixelData() + size);

        const int32_t raw = directScore(frame.pixels, frame.width, frame.height);
        EXPECT_EQ(KVR_GetImageQuality(context.get(), frame.pixels.data(), size), raw) << entry.file;
        // The comparison adds 0 or 1, counting frames whose conditioned score differs from the raw
        // one.
        changedByConditioning += directScore(copy, frame.width, frame.height) != raw;
        if (changedByConditioning >= 3) break;
    }
    // Without three differing frames, the equality checks above would also hold for an export that
    // did condition its input.
    EXPECT_GE(changedByConditioning, 3) << "no frame shows the difference";
}

TEST(GetImageQuality, EveryRealFrameScoresWithinRange) {
    KVR_REQUIRE_DATA();
    for (const auto& m : qualitytest::kModels) {
        Context context = open(m.name);
        int32_t frames = 0;
        for (const auto& entry : kvrtest::framesOfModel(m.folder)) {
            const kvrtest::GreyImage frame = kvrtest::readPgm(entry.file);
            ASSERT_EQ(frame.width * frame.height, m.width * m.height) << entry.file;
            const int32_t score = KVR_GetImageQuality(context.get(), frame.pixels.data(), m.width * m.height);
            EXPECT_GE(score, 0) << entry.file;
            EXPECT_LE(score, 99) << entry.file;
            ++frames;
        }
        EXPECT_GT(frames, 100) << m.folder;
    }
}

TEST(GetImageQuality, AnyFrameContentIsSafe) {
    for (const auto& m : qualitytest::kModels) {
        Context context = open(m.name);
        const int32_t w = m.width, h = m.height;
        std::vector<std::vector<uint8_t>> frames = {
            qualitytest::uniformFrame(w, h, 0),
            qualitytest::uniformFrame(w, h, 255),
            qualitytest::noiseFrame(w, h, 1),
            qualitytest::noiseFrame(w, h, 2),
        };
        // Seven periods by five angles give 35 stripe frames. Period 2 at angle 0 samples the sine
        // only at its zero crossings, so that one comes out almost flat, at 127 or 128.
        for (double period : {2.0, 3.0, 6.0, 8.0, 12.0, 24.0, 50.0})
            for (double angle : {0.0, 0.4, 0.785, 1.3, 2.2}) frames.push_back(qualitytest::stripeFrame(w, h, period, angle));
        std::vector<uint8_t> checker(static_cast<size_t>(w) * h);
        // Squares of 4x4 pixels: (0, 0) is black, (4, 0) white and (4, 4) black again.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) checker[y * w + x] = ((x / 4 + y / 4) % 2) ? 255 : 0;
        frames.push_back(checker);
        std::vector<uint8_t> half = qualitytest::noiseFrame(w, h, 3);
        // Pixels are in row order, so the first half of the bytes is the top half of the image: 44
        // white rows above 44 noisy ones at 88x88.
        std::fill(half.begin(), half.begin() + half.size() / 2, 255);
        frames.push_back(half);

        for (const auto& frame : frames) {
            const int32_t score = KVR_GetImageQuality(context.get(), frame.data(), w * h);
            // Synthetic content may also end in the block map error; recorded frames get no such
            // allowance in EveryRealFrameScoresWithinRange.
            EXPECT_TRUE((score >= 0 && score <= 99) || score == KVR_ERR_BLOCK_MAPS) << m.folder << " " << score;
        }
    }
}

}  // namespace
