// Touch checks: constructed frames that show no finger fail (stripes at ridge
// periods included), the real prints pass unless they are too empty to give a
// match.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "featuredetector/FeatureDetector.h"
#include "image/BitmapUtil.h"
#include "image/TouchCheck.h"
#include "kvr.h"
#include "matching/IPMatcher.h"
#include "matching/MatchResult.h"
#include "matching/MatchingProfile.h"
#include "sensor/SensorContext.h"
#include "api/ApiSupport.h"

namespace {

// Tests kvr::measureTouch and kvr::touchPasses from two sides. Painters compute grey values that
// paint() turns into frames of three sizes, and those frames must be refused; recorded frames from
// the manifest must be accepted unless matching finds no partner for them. ProfileMatcher and
// matchesItsFinger give that second opinion, and they run only for a frame the touch check has
// refused. A further test holds the touchPasses overload that takes pixels to the answer computed
// from the full measures.
constexpr double kPi = 3.14159265358979323846;

struct Size {
    int32_t width, height;
};
const Size kSizes[] = {{88, 88}, {160, 160}, {96, 176}};

using Painter = std::function<uint8_t(int32_t x, int32_t y, std::mt19937& random)>;

std::vector<uint8_t> paint(const Size& s, const Painter& painter) {
    // The fixed seed gives a noise painter the same sequence on each call, so a failing frame can
    // be painted again. One generator runs through the whole frame; seeding it per pixel would
    // make all noise pixels equal.
    std::mt19937 random(7);
    std::vector<uint8_t> p(static_cast<size_t>(s.width * s.height));
    // Row by row, x fastest, which is the layout measureTouch is given. The noise painters draw in
    // this order too, so swapping the loops would change their frames.
    for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x) p[static_cast<size_t>(y * s.width + x)] = painter(x, y, random);
    return p;
}

// Clamps before the cast, so a noise sample of 270 becomes 255 instead of wrapping round to 14.
uint8_t grey(double v) { return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); }

// Stripes at `period` pixels: a sine wave, or black and white bars.
Painter sine(double period, double angle) {
    // The projection on (cos, sin) is the distance along the wave, so angle 0 gives vertical
    // stripes and pi/2 horizontal ones. Values run from 28 to 228 and are not clipped. Captured by
    // value, because the painter outlives this call.
    return [=](int32_t x, int32_t y, std::mt19937&) {
        return grey(128 + 100 * std::sin(2 * kPi * (x * std::cos(angle) + y * std::sin(angle)) / period));
    };
}
Painter bars(int32_t period) {
    // Vertical bars, each period / 2 columns wide in integer division: period 2 alternates single
    // columns of 30 and 220, period 40 gives bars of 20. The period must be at least 2, or the
    // division is by zero.
    return [=](int32_t x, int32_t, std::mt19937&) { return static_cast<uint8_t>((x / (period / 2)) % 2 ? 220 : 30); };
}

TEST(TouchCheck, FramesWithoutAFingerFail) {
    // The stripe periods here (2, 3, 30 and 40 pixels) lie outside the 5 to 15 that
    // StripesAtRidgePeriodsFail covers. In the diagonal gradient grey() cuts off at 255, which
    // 160x160 reaches at x + y = 284, while 88x88 ends at about 157.
    const struct {
        const char* name;
        Painter painter;
    } cases[] = {
        {"blank white", [](int32_t, int32_t, std::mt19937&) { return uint8_t{255}; }},
        {"saturated black", [](int32_t, int32_t, std::mt19937&) { return uint8_t{0}; }},
        {"uniform grey", [](int32_t, int32_t, std::mt19937&) { return uint8_t{128}; }},
        {"nearly blank", [](int32_t, int32_t, std::mt19937& r) { return static_cast<uint8_t>(250 + r() % 4); }},
        {"uniform noise", [](int32_t, int32_t, std::mt19937& r) { return static_cast<uint8_t>(r() % 256); }},
        {"gaussian noise",
         [](int32_t, int32_t, std::mt19937& r) { return grey(128 + std::normal_distribution<double>(0, 30)(r)); }},
        {"horizontal gradient", [](int32_t x, int32_t, std::mt19937&) { return static_cast<uint8_t>(x * 255 / 95); }},
        {"diagonal gradient", [](int32_t x, int32_t y, std::mt19937&) { return grey((x + y) * 0.9); }},
        {"fine stripes (3 px)", sine(3.0, 0.3)},
        {"coarse stripes (30 px)", sine(30.0, 1.0)},
        {"fine bars (2 px)", bars(2)},
        {"coarse bars (40 px)", bars(40)},
    };
    for (const Size& s : kSizes)
        for (const auto& c : cases) {
            const std::vector<uint8_t> frame = paint(s, c.painter);
            const kvr::TouchMeasures m = kvr::measureTouch(frame.data(), s.width, s.height);
            EXPECT_FALSE(kvr::touchPasses(m)) << c.name << " " << s.width << "x" << s.height << ": foreground "
                                              << m.foregroundPercent << " contrast " << m.contrast << " ridges "
                                              << m.ridgePercent;
        }
}

Painter bars(int32_t period, double angle) {
    // Takes the sign of the sine, so the edges are hard at any angle and odd periods keep their
    // length: period 5 averages 2.5 pixels per bar, where the integer version would give 2.
    return [=](int32_t x, int32_t y, std::mt19937&) {
        return static_cast<uint8_t>(std::sin(2 * kPi * (x * std::cos(angle) + y * std::sin(angle)) / period) > 0 ? 220 : 30);
    };
}

TEST(TouchCheck, StripesAtRidgePeriodsFail) {
    // Stripes at ridge periods carry their energy in the ridge band like a
    // finger, so only their coherence tells them apart: sine waves and
    // hard-edged bars (whose rasterised edges form a staircase at slanted
    // angles), with and without sensor-like noise.
    for (const Size& s : kSizes)
        for (int32_t period = 5; period <= 15; ++period)
            for (double angle : {0.0, 0.3, 0.5, kPi / 4, 1.2, kPi / 2, 2.4}) {
                const Painter wave = sine(period, angle), edged = bars(period, angle);
                const Painter noisy = [=](int32_t x, int32_t y, std::mt19937& r) {
                    // Shrinks the swing of 100 grey levels to 40 around the middle, then adds
                    // noise with a deviation of 8. The wave itself draws nothing from r, so the
                    // noise sequence is the same for each period and angle.
                    return grey(128 + 0.4 * (wave(x, y, r) - 128.0) + std::normal_distribution<double>(0, 8)(r));
                };
                for (const auto& [name, painter] : {std::pair{"sine", wave}, {"bars", edged}, {"noisy sine", noisy}}) {
                    const std::vector<uint8_t> frame = paint(s, painter);
                    const kvr::TouchMeasures m = kvr::measureTouch(frame.data(), s.width, s.height);
                    EXPECT_FALSE(kvr::touchPasses(m))
                        << name << " period " << period << " angle " << angle << " " << s.width << "x" << s.height
                        << ": ridges " << m.ridgePercent << " coherence " << m.coherence;
                }
            }
}

TEST(TouchCheck, TinyOrMissingFramesMeasureAsNothing) {
    // The small frame has a real buffer of its full size, and the null pointer comes with a usual
    // size, so the size and the pointer are each tested alone.
    const std::vector<uint8_t> small(20 * 20, 100);
    for (const kvr::TouchMeasures& m :
         {kvr::measureTouch(small.data(), 20, 20), kvr::measureTouch(nullptr, 88, 88)}) {
        EXPECT_EQ(m.foregroundPercent, 0);
        EXPECT_EQ(m.contrast, 0);
        EXPECT_EQ(m.ridgePercent, 0);
    }
}

TEST(TouchCheck, AnswerAloneEqualsTheMeasuresAnswer) {
    // The answer alone stops the ridge spectrum once enough blocks show
    // ridges; around each frame's own ridge share (where an off-by-one in
    // "enough" would show) and with the other limits open or as set, it must
    // answer as the full measures do.
    KVR_REQUIRE_DATA();
    const std::vector<kvrtest::FrameEntry>& frames = kvrtest::frameManifest();
    int32_t passed = 0, refused = 0;
    // Takes one frame in 40. With just over 6000 frames, as the last test demands, that is about
    // 150 frames with twelve comparisons each.
    for (size_t i = 0; i < frames.size(); i += 40) {
        const kvrtest::GreyImage image = kvrtest::readPgm(frames[i].file);
        ASSERT_GT(image.width, 0) << frames[i].file;
        const kvr::TouchMeasures m = kvr::measureTouch(image.pixels.data(), image.width, image.height);
        for (const bool open : {true, false})
            for (const int32_t ridges : {0, m.ridgePercent - 1, m.ridgePercent, m.ridgePercent + 1, 100, 101}) {
                kvr::TouchLimits limits;
                // The braces replace the whole struct, so the ridge minimum has to be set after
                // them.
                if (open) limits = {0, 0, 0, 1000};
                limits.minRidgePercent = ridges;
                const bool expected = kvr::touchPasses(m, limits);
                EXPECT_EQ(kvr::touchPasses(image.pixels.data(), image.width, image.height, limits), expected)
                    << frames[i].file << " ridges " << m.ridgePercent << " limit " << ridges;
                // Counts both outcomes, so the agreement cannot rest on frames that were all
                // accepted or all refused.
                ++(expected ? passed : refused);
            }
    }
    EXPECT_GT(passed, 100);
    EXPECT_GT(refused, 100);
}

// One profile's detector and comparison at the most accepting level.
class ProfileMatcher {
public:
    // The profile number is set on the handle before the matcher and the profile object are built
    // from its context. The detector comes last because the profile object creates it.
    ProfileMatcher(const char* model, int32_t profile) : handle_(KVR_ContextInit(model)) {
        KVR_SetMatchingProfile(handle_, profile);
        kvr::SensorContext& context = *kvr::fromHandle(handle_);
        matcher_ = kvr::createMatcher(context);
        profile_ = kvr::createMatchingProfile(context, *matcher_);
        detector_ = profile_->createDetector(context);
    }
    ~ProfileMatcher() { KVR_ContextDeinit(handle_); }
    // Passes the image through the context as a capture and reads it back as the frame the
    // detector works on. A failed detection gives an empty set, which matches() counts as no
    // match.
    kvr::FeatureSet detect(const kvrtest::GreyImage& image) {
        kvr::SensorContext& context = *kvr::fromHandle(handle_);
        kvr::BitmapUtil bitmap;
        // Only a byte count goes along, no width or height, so the image has to suit the model
        // this object was built for.
        context.attachCapture(image.pixels.data(), static_cast<int32_t>(image.pixels.size()));
        context.getFrame(bitmap, 0, true);
        if (detector_->detect(bitmap) < 0) return {};
        return detector_->features();
    }
    bool matches(const kvr::FeatureSet& templ, const kvr::FeatureSet& probe) const {
        if (templ.empty() || probe.empty()) return false;
        kvr::MatchResult result;
        return profile_->matchFinger(kvr::SampleList{templ}, probe, result) > 0;
    }

private:
    // Released in the destructor. The unique_ptr members below rule out copies, so no second
    // object releases the same handle.
    SensorContext* handle_;
    // Members are destroyed in reverse order: the detector first, then the profile that created
    // it, then the matcher the profile was built on. Keep this order of declaration.
    std::unique_ptr<kvr::UBCMatcher> matcher_;
    std::unique_ptr<kvr::MatchingProfile> profile_;
    std::unique_ptr<kvr::FeatureDetector> detector_;
};

// The two FVC2000 sets hold the same fingers under the same numbers.
bool sameFinger(const kvrtest::FrameEntry& a, const kvrtest::FrameEntry& b) {
    // rfind with position 0 looks at the start of the name only, which makes it a prefix test.
    const bool fvc2000 = a.db.rfind("fvc2000", 0) == 0 && b.db.rfind("fvc2000", 0) == 0;
    // The file names must differ, or a frame would count as its own partner and match itself.
    return a.finger == b.finger && (a.db == b.db || fvc2000) && a.file != b.file;
}

// Whether a frame matches any other frame of its finger, either way round,
// under either profile.
bool matchesItsFinger(const kvrtest::FrameEntry& frame) {
    const kvrtest::GreyImage image = kvrtest::readPgm(frame.file);
    for (int32_t profile : {0, 1}) {
        ProfileMatcher m(kvrtest::modelNameFor(frame.model), profile);
        // Detected anew for each profile, since the detector belongs to the profile.
        const kvr::FeatureSet features = m.detect(image);
        for (const kvrtest::FrameEntry& other : kvrtest::framesOfModel(frame.model)) {
            if (!sameFinger(frame, other)) continue;
            const kvr::FeatureSet o = m.detect(kvrtest::readPgm(other.file));
            if (m.matches(features, o) || m.matches(o, features)) return true;
        }
    }
    // Also the answer when the finger has no other frame of this model; such a frame may fail the
    // touch check.
    return false;
}

TEST(TouchCheck, RealPrintsPassUnlessTheyMatchNothing) {
    KVR_REQUIRE_DATA();
    int32_t failed = 0, frames = 0;
    for (const kvrtest::FrameEntry& f : kvrtest::frameManifest()) {
        const kvrtest::GreyImage image = kvrtest::readPgm(f.file);
        ASSERT_GT(image.width, 0) << f.file;
        ++frames;
        const kvr::TouchMeasures m = kvr::measureTouch(image.pixels.data(), image.width, image.height);
        // Matching detects features in the finger's other frames, so it is kept for the few frames
        // that are refused.
        if (kvr::touchPasses(m)) continue;
        ++failed;
        EXPECT_FALSE(matchesItsFinger(f)) << f.file << ": foreground " << m.foregroundPercent << " contrast "
                                          << m.contrast << " ridges " << m.ridgePercent << " coherence "
                                          << m.coherence;
    }
    EXPECT_GT(frames, 6000);
    EXPECT_LE(failed, 5);  // a handful of near-empty captures
}

}  // namespace
