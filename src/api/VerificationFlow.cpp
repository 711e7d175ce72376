#include <map>
#include <memory>

#include "api/ApiSupport.h"
#include "api/ContextMatching.h"
#include "api/EnrolmentFlow.h"
#include "api/FlowReports.h"
#include "featuredetector/FeatureDetector.h"
#include "image/BitmapUtil.h"
#include "matching/FingerSearch.h"
#include "matching/IPMatcher.h"
#include "matching/MatchResult.h"
#include "matching/MatchingProfile.h"
#include "matching/SampleMatching.h"
#include "matching/SampleMerging.h"
#include "sensor/SensorContext.h"
#include "template/OpenedTemplateCache.h"
#include "template/Template.h"

namespace kvr {

void orderFingersForVerification(const SensorContext& context, std::vector<int32_t>& fingers) {
    std::multimap<int32_t, int32_t> byCount;  // a new pair goes after equal counts
    for (int32_t id : fingers) {
        const auto it = context.verifyCounts.find(id);
        byCount.emplace(it == context.verifyCounts.end() ? 0 : it->second, id);
    }
    size_t i = 0;
    for (auto it = byCount.rbegin(); it != byCount.rend(); ++it) fingers[i++] = it->second;
    for (size_t j = 0; j < fingers.size(); ++j) {
        if (fingers[j] == 0) {
            std::swap(fingers[j], fingers[0]);
            break;
        }
    }
}

namespace {

constexpr int32_t kNotFound = KVR_ERR_NO_MATCH;

// The report's finger (index `best`, none when -1), its score and the best
// score of the others.
void reportScores(const std::vector<int32_t>& fingers, const std::vector<float>& scores, int32_t best,
                  VerifyReport& report) {
    if (best < 0) return;
    report.finger = fingers[static_cast<size_t>(best)];
    report.score = scores[static_cast<size_t>(best)];
    report.otherScore = -1;
    for (size_t f = 0; f < scores.size(); ++f)
        if (static_cast<int32_t>(f) != best && scores[f] > report.otherScore) report.otherScore = scores[f];
}

// Scores the probe against every finger for the report, before any update
// changes the winner's samples. `winner` is the accepted index or -1.
void scoreFingers(const MatchingProfile& profile, const std::vector<int32_t>& fingers,
                  const std::vector<const SampleList*>& stored, const FeatureSet& probe, int32_t winner,
                  VerifyReport& report) {
    report.threshold = profile.acceptThreshold(stored);
    std::vector<float> scores(stored.size(), 0.0f);
    int32_t best = winner;
    for (size_t f = 0; f < stored.size(); ++f) {
        scores[f] = profile.fingerScore(*stored[f], probe, report.samplesCompared);
        if (best < 0 || (winner < 0 && scores[f] > scores[static_cast<size_t>(best)]))
            best = static_cast<int32_t>(f);
    }
    report.fingersCompared = static_cast<int32_t>(stored.size());
    reportScores(fingers, scores, best, report);
}

// Profile 1 with a report: every finger's best score, exact (each finger's
// search is bounded only by its own best so far), the decision taken from
// those scores by the best-finger rule, and the report filled from the same
// scores, so the comparisons are made once rather than once for the decision
// and once more for the report. The report gives the full best scores and
// keeps the winner's best match, which an update merges into (the search
// without a report stops a lone passing finger early only where no update
// follows, so both update alike).
void rankAndScoreFingers(const MatchingProfile& profile, const std::vector<int32_t>& fingers,
                         const std::vector<const SampleList*>& stored, const FeatureSet& probe, MatchResult& result,
                         FingerDecision& decision, VerifyReport& report) {
    decision.finger = -1;
    decision.score = 0;
    std::vector<float> scores(stored.size(), 0.0f);
    MatchResult candidate;
    int32_t best = -1;  // the highest score, the first in verification order on equal ones
    for (size_t f = 0; f < stored.size(); ++f) {
        scores[f] = profile.bestScore(*stored[f], probe, 0, candidate);
        report.samplesCompared += profile.comparisonsWith(*stored[f]);
        if (best < 0 || scores[f] > scores[static_cast<size_t>(best)]) best = static_cast<int32_t>(f);
        const float s = scores[f];
        if (!(s >= decision.threshold) || s <= 0) continue;
        if (decision.finger >= 0 &&
            !ranksBefore(s, fingers[f], decision.score, fingers[static_cast<size_t>(decision.finger)]))
            continue;
        decision.finger = static_cast<int32_t>(f);
        decision.score = s;
        result = std::move(candidate);
    }
    report.threshold = decision.threshold;
    report.fingersCompared = static_cast<int32_t>(stored.size());
    if (decision.finger >= 0) best = decision.finger;
    reportScores(fingers, scores, best, report);
}

// Tries the fingers on one detected touch: profile 0 in order, taking the
// first match; profile 1 by the best finger over decision.threshold.
// Returns the finger found (>= 0), a negative error that ends the search, or
// kNotFound.
int32_t searchFingers(SensorContext& context, Template& tpl, const UBCMatcher& matcher,
                      const MatchingProfile& profile, FingerSearch* workers, const std::vector<int32_t>& fingers,
                      const FeatureSet& probe, FingerDecision& decision, bool& found, VerifyReport* report) {
    std::vector<const SampleList*> stored;
    stored.reserve(fingers.size());
    for (int32_t id : fingers) {
        const SampleList* samples = tpl.samplesOf(id);
        if (!samples) return KVR_ERR_FINGER_NOT_FOUND;
        stored.push_back(samples);
    }
    MatchResult result;
    int32_t winner = -1;
    if (profile.ranksFingers() && report) {
        rankAndScoreFingers(profile, fingers, stored, probe, result, decision, *report);
        winner = decision.finger;
    } else if (profile.ranksFingers()) {
        if (workers) {
            const int32_t r = workers->bestMatch(stored, fingers, probe, result, decision);
            if (r < 0) return r;
        } else {
            bestMatchingFinger(profile, stored, fingers, probe, result, decision);
        }
        winner = decision.finger;
    } else {
        winner = workers ? workers->firstMatch(stored, probe, result)
                         : profile.firstMatchingFinger(stored, probe, result);
        if (winner < -1) return winner;
    }
    if (report && !profile.ranksFingers()) scoreFingers(profile, fingers, stored, probe, winner, *report);
    if (winner < 0) return kNotFound;
    const int32_t id = fingers[static_cast<size_t>(winner)];
    if (context.adaptiveVerify != 0 && result.mergeable) {
        SampleList samples = *stored[static_cast<size_t>(winner)];
        if (mergeMatchedSample(matcher, samples, probe, result)) {
            // A right-sized memory store must offer what the room query
            // names for the store as it was opened.
            int32_t r = checkRoomFor(context, tpl, *tpl.storeRecord(), KVR_ROOM_VERIFY);
            if (r != 0) return r;  // a failed update is not reported as a match
            // The kept template is about to change: the next call opens the
            // saved bytes.
            context.templateCache->forget();
            r = tpl.setSamples(id, samples);
            if (r == 0) r = tpl.save();
            if (r != 0) return r;  // a failed update is not reported as a match
        }
    }
    found = true;
    return id;
}

// The comparisons a verification attempt makes at most: every frame of the
// capture against every compared sample of every finger.
int64_t attemptComparisons(const MatchingProfile& profile, Template& tpl, const std::vector<int32_t>& fingers,
                           int32_t frames) {
    int64_t samples = 0;
    for (int32_t id : fingers)
        if (const SampleList* s = tpl.samplesOf(id)) samples += profile.comparisonsWith(*s);
    return samples * frames;
}

}  // namespace

int32_t verifyTouch(SensorContext& context, const uint8_t* capture, int32_t size, TemplateStoreDesc& store) {
    VerifyRequest request;
    request.checkTouch = flowsCheckTouches(context);
    return verifyTouch(context, capture, size, store, request);
}

int32_t verifyTouch(SensorContext& context, const uint8_t* capture, int32_t size, TemplateStoreDesc& store,
                    const VerifyRequest& request) {
    VerifyReport* report = request.report;
    BitmapUtil image;
    if (!context.templateCache) context.templateCache = std::make_shared<OpenedTemplateCache>();
    int32_t r = 0;
    const std::shared_ptr<Template> opened = context.templateCache->open(
        store, context.backupTemplatePolicy, storeAccessOf(context), context.settingsGeneration, r);
    if (!opened) return KVR_ERR_NO_MEMORY;
    if (r != 0) return r;
    Template& tpl = *opened;
    std::vector<int32_t> fingers;
    if (request.claimed) {
        if (!tpl.samplesOf(request.claimedFinger)) return KVR_ERR_FINGER_NOT_FOUND;
        fingers.assign(1, request.claimedFinger);
    } else {
        tpl.fingerIds(fingers);
        if (fingers.empty()) return KVR_ERR_NO_DATA;
        orderFingersForVerification(context, fingers);
    }

    r = context.attachCapture(capture, size);
    if (r < 0) return r;
    const int32_t frames = context.frameCount();
    if (frames <= 0) return KVR_ERR_NO_IMAGE;
    // Made once per context; each worker thread searches with a profile of its own.
    ContextMatchers kept;
    if (!contextMatchers(context, kept)) return KVR_ERR_NO_MEMORY;
    const UBCMatcher* matcher = kept.matcher;
    const MatchingProfile* profile = kept.profile;
    FingerSearch* workers = kept.workers;
    FeatureDetector* detector = contextDetector(context, [&] { return profile->createDetector(context); });
    if (!detector) return KVR_ERR_NO_MEMORY;
    if (profile->ranksFingers()) {
        // The searched fingers' samples laid out once for as long as the
        // opened template is kept, not again on every call.
        std::vector<const SampleList*> stored;
        for (int32_t id : fingers)
            if (const SampleList* samples = tpl.samplesOf(id)) stored.push_back(samples);
        keepSampleLayouts(context, opened, stored);
    }
    // Profile 1's threshold for this attempt: every frame against every
    // compared sample of the fingers searched.
    FingerDecision decision;
    if (profile->ranksFingers()) {
        decision.comparisons = attemptComparisons(*profile, tpl, fingers, frames);
        decision.threshold = profile->attemptThreshold(decision.comparisons);
        // An update merges the touch into the winner's best sample, as it
        // did before the search could stop a finger at its first pass.
        decision.stopAlone = context.adaptiveVerify == 0;
    }

    int32_t outcome = kNotFound;
    bool found = false;
    bool anyPassed = false;  // a frame passed the touch checks
    bool anyKeypoints = false;
    TouchReport touch;
    for (int32_t i = 0; i < frames && !found; ++i) {
        if (request.checkTouch) {
            TouchReport frameTouch;
            // Only a report shows the measures; without one the answer is enough.
            r = checkFrame(context, i, frameTouch, report != nullptr);
            if (r < 0) return r;
            if (!touch.checked || frameTouch.passed) touch = frameTouch;
            if (!frameTouch.passed) continue;
        }
        anyPassed = true;
        r = context.getFrame(image, i, true);
        if (r < 0) return r;
        if (!image.pixelData()) return KVR_ERR_NO_IMAGE;
        r = detector->detect(image);
        if (r < 0) return r;
        if (detector->features().empty()) continue;
        anyKeypoints = true;
        outcome = searchFingers(context, tpl, *matcher, *profile, workers, fingers, detector->features(),
                                decision, found, report);
        if (outcome < 0 && outcome != kNotFound) return outcome;
    }
    if (report) {
        report->touch = touch;
        report->outcome = found ? KVR_OUTCOME_ACCEPTED
                          : !anyPassed ? KVR_OUTCOME_POOR_TOUCH
                          : !anyKeypoints ? KVR_OUTCOME_NO_KEYPOINTS
                                          : KVR_OUTCOME_NO_MATCH;
    }
    if (!anyPassed) return KVR_ERR_POOR_TOUCH;
    if (!found) return KVR_ERR_NO_MATCH;
    ++context.verifyCounts[outcome];  // a new entry starts at 0, so it becomes 1
    return outcome;
}

}  // namespace kvr
