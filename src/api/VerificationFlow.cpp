#include <map>
#include <memory>

#include "api/ApiSupport.h"
#include "api/EnrolmentFlow.h"
#include "featuredetector/FeatureDetector.h"
#include "image/BitmapUtil.h"
#include "matching/IPMatcher.h"
#include "matching/MatchResult.h"
#include "matching/MatchingProfile.h"
#include "matching/SampleMatching.h"
#include "matching/SampleMerging.h"
#include "sensor/SensorContext.h"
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

// Tries the fingers in order on one detected touch. Returns the finger found
// (>= 0), a negative error that ends the search, or kNotFound.
constexpr int32_t kNotFound = KVR_ERR_NO_MATCH;

int32_t searchFingers(SensorContext& context, Template& tpl, const UBCMatcher& matcher,
                      const MatchingProfile& profile, const std::vector<int32_t>& fingers, const FeatureSet& probe,
                      bool& found) {
    for (int32_t id : fingers) {
        SampleList samples;
        int32_t r = tpl.getSamples(id, samples);
        if (r != 0) return r;
        MatchResult result;
        if (profile.matchFinger(samples, probe, result) <= 0) continue;
        if (context.adaptiveVerify != 0 && result.mergeable &&
            mergeMatchedSample(matcher, samples, probe, result)) {
            r = tpl.setSamples(id, samples);
            if (r == 0) r = tpl.save();
            if (r != 0) return r;  // a failed update is not reported as a match
        }
        found = true;
        return id;
    }
    return kNotFound;
}

}  // namespace

int32_t verifyTouch(SensorContext& context, const uint8_t* capture, int32_t size, TemplateStoreDesc& store) {
    BitmapUtil image;
    Template tpl(context.backupTemplatePolicy, &store, storeAccessOf(context));
    int32_t r = tpl.open();
    if (r != 0) return r;
    std::vector<int32_t> fingers;
    tpl.fingerIds(fingers);
    if (fingers.empty()) return KVR_ERR_NO_DATA;
    orderFingersForVerification(context, fingers);

    r = context.attachCapture(capture, size);
    if (r < 0) return r;
    const int32_t frames = context.frameCount();
    if (frames <= 0) return KVR_ERR_NO_IMAGE;
    std::unique_ptr<UBCMatcher> matcher = createMatcher(context);
    if (!matcher) return KVR_ERR_NO_MEMORY;
    std::unique_ptr<MatchingProfile> profile = createMatchingProfile(context, *matcher);
    if (!profile) return KVR_ERR_NO_MEMORY;
    std::unique_ptr<FeatureDetector> detector = profile->createDetector(context);
    if (!detector) return KVR_ERR_NO_MEMORY;

    int32_t outcome = kNotFound;
    bool found = false;
    for (int32_t i = 0; i < frames && !found; ++i) {
        r = context.getFrame(image, i, true);
        if (r < 0) return r;
        if (!image.pixelData()) return KVR_ERR_NO_IMAGE;
        r = detector->detect(image);
        if (r < 0) return r;
        if (detector->features().empty()) continue;
        outcome = searchFingers(context, tpl, *matcher, *profile, fingers, detector->features(), found);
        if (outcome < 0 && outcome != kNotFound) return outcome;
    }
    if (!found) return KVR_ERR_NO_MATCH;
    ++context.verifyCounts[outcome];  // a new entry starts at 0, so it becomes 1
    return outcome;
}

}  // namespace kvr
