/*
 * Turns captures into keypoint features and scores pairs of them under the context's matching
 * profile. touchFeatures attaches the capture, reads the frame and detects, stopping at the first
 * failure. PairComparer builds its matchers once; compare() then uses the consensus matcher if
 * there is one and matchSamples otherwise, and both paths report score, threshold and verdict in
 * one structure.
 */
#include "matching/PairComparison.h"

#include <memory>
#include <new>

#include "featuredetector/FeatureDetector.h"
#include "image/BitmapUtil.h"
#include "kvr.h"
#include "matching/consensus/ConsensusMatcher.h"
#include "matching/IPMatcher.h"
#include "matching/MatchingProfile.h"
#include "matching/MatchResult.h"
#include "matching/SampleMatching.h"
#include "sensor/SensorContext.h"

namespace kvr {

// out is emptied first, so a failed step returns it without features.
int32_t touchFeatures(SensorContext& context, const uint8_t* capture, int32_t size, FeatureSet& out) {
    out.clear();
    int32_t r = context.attachCapture(capture, size);
    if (r < 0) return r;
    // Declared before the profile, which needs it alive, so that it is destroyed after it.
    std::unique_ptr<UBCMatcher> matcher = createMatcher(context);
    if (!matcher) return KVR_ERR_NO_MEMORY;
    std::unique_ptr<MatchingProfile> profile = createMatchingProfile(context, *matcher);
    if (!profile) return KVR_ERR_NO_MEMORY;
    std::unique_ptr<FeatureDetector> detector = profile->createDetector(context);
    if (!detector) return KVR_ERR_NO_MEMORY;
    BitmapUtil image;
    r = context.getFrame(image, 0, true);
    if (r < 0) return r;
    if (!image.pixelData()) return KVR_ERR_NO_IMAGE;
    r = detector->detect(image);
    if (r < 0) return r;
    out = std::move(detector->features());
    return 0;
}

PairComparer::PairComparer(const SensorContext& context) : matcher_(createMatcher(context)) {
    if (!matcher_) throw std::bad_alloc();
    if (context.matchingProfile == kConsensusProfile) consensus_ = std::make_unique<ConsensusMatcher>(context);
}

float PairComparer::threshold() const { return consensus_ ? consensus_->acceptScore : matcher_->acceptScore; }

// Defined here, where the matcher types that the header only declares are complete, as unique_ptr
// needs to delete them.
PairComparer::~PairComparer() = default;

PairComparison PairComparer::compare(const FeatureSet& templ, const FeatureSet& probe) const {
    if (consensus_) {
        const ConsensusMatch m = consensus_->compare(templ, probe);
        PairComparison c;
        c.score = m.score;
        c.threshold = consensus_->acceptScore;
        c.accepted = m.score >= consensus_->acceptScore;
        c.groupTotal = m.inliers;
        return c;
    }
    MatchDetails details;
    const int32_t total = matchSamples(*matcher_, templ, probe, nullptr, nullptr, &details);
    PairComparison c;
    // matchSamples leaves total below kMinScoredPairs (4) whenever it stops
    // before scoring; those comparisons are graded by their candidate pairs.
    constexpr int32_t kMinScoredPairs = 4;
    const float pairs = static_cast<float>(details.candidatePairs);
    // details.total is tested, not total, because total is 0 for a scored refusal too. Ten
    // candidate pairs without a scored group give 0.1 * 10 / 20 = 0.05.
    c.score = details.total < kMinScoredPairs ? 0.1f * pairs / (pairs + 10.0f) : details.score;
    c.threshold = matcher_->acceptScore;
    c.accepted = total > 0;
    c.candidatePairs = details.candidatePairs;
    c.groupTotal = details.total;
    return c;
}

}  // namespace kvr
