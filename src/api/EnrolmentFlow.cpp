#include "api/EnrolmentFlow.h"
#include "api/ApiSupport.h"
#include "api/ContextMatching.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "featuredetector/FeatureDetector.h"
#include "image/BitmapUtil.h"
#include "matching/IPMatcher.h"
#include "matching/MatchResult.h"
#include "matching/MatchingProfile.h"
#include "matching/SampleMatching.h"
#include "matching/SampleMerging.h"
#include "sensor/SensorContext.h"
#include "template/SavedStoreMark.h"
#include "template/StoreLock.h"
#include "template/Template.h"

namespace kvr {
namespace {

// A sample's state lives in the status byte of its first record.
uint8_t& sampleStatus(FeatureSet& sample) { return sample.front().status; }

// Phase 2: earlier samples against each other, after the new one merged.
void mergeEarlierSamples(const MatchingProfile& profile, const UBCMatcher& matcher, SampleList& s) {
    size_t m = s.size();
    size_t a = 0;
    while (m > 0 && a < m - 1) {
        SampleList excluded;
        bool mergedA = false;
        for (size_t b = a + 1; b < m; ++b) {
            MatchResult r;
            const int32_t k = profile.matchEnrolSample(s, s[a], r, static_cast<int32_t>(b));
            if (k <= 0 || !r.mergeable) continue;
            FeatureSet copy = s[b];
            // S[a] is merged into S[b]; the bookkeeping follows only when the
            // copy was an unmerged original.
            if (mergeMatchedSample(matcher, s, s[a], r) && sampleStatus(copy) == kSampleDetected) {
                sampleStatus(copy) = kSampleExcluded;
                excluded.push_back(std::move(copy));
                mergedA = true;
                sampleStatus(s[b]) = kSampleMerged;
            }
        }
        for (FeatureSet& e : excluded) s.push_back(std::move(e));  // beyond m: not visited
        if (mergedA && sampleStatus(s[a]) == kSampleMerged) {
            s.erase(s.begin() + static_cast<std::ptrdiff_t>(a));
            --m;
        } else {
            ++a;
        }
    }
}

}  // namespace

bool mergeIntoFinger(const MatchingProfile& profile, const UBCMatcher& matcher, SampleList& s, FeatureSet f,
                     bool mergeEarlier) {
    // Phase 1: the new sample against each earlier sample.
    const size_t n = s.size();
    bool merged = false;
    SampleList originals;
    for (size_t i = 0; i < n; ++i) {
        MatchResult r;
        const int32_t k = profile.matchEnrolSample(s, f, r, static_cast<int32_t>(i));
        if (k <= 0 || !r.mergeable) continue;
        FeatureSet copy = s[i];
        if (mergeMatchedSample(matcher, s, f, r)) {
            merged = true;
            sampleStatus(s[i]) = kSampleMerged;
            if (sampleStatus(copy) == kSampleDetected) {
                sampleStatus(copy) = kSampleExcluded;
                originals.push_back(std::move(copy));
            }
        }
    }
    for (FeatureSet& o : originals) s.push_back(std::move(o));
    if (merged) sampleStatus(f) = kSampleExcluded;
    s.push_back(std::move(f));
    if (merged && mergeEarlier) mergeEarlierSamples(profile, matcher, s);
    return merged;
}

namespace {

// The area of samples in per cent of the coverage reference. In 64 bits and
// capped: a 32-bit product would wrap for absurd areas (stored keypoints far
// outside any frame) and come out negative, a success that reads as an error.
int32_t coveragePercent(const SensorContext& context, const SampleList& list) {
    const int32_t reference = context.coverageReference > 0 ? context.coverageReference : context.frameSize();
    const int64_t percent = static_cast<int64_t>(sampleSetArea(list)) * 100 / reference;
    return static_cast<int32_t>(std::min<int64_t>(percent, INT32_MAX));
}

// Merges the detected touch into the finger's samples and saves the store:
// the coverage in per cent, or an error. `report`, when given, receives the
// progress.
int32_t storeTouch(SensorContext& context, const MatchingProfile& profile, const UBCMatcher& matcher,
                   int32_t finger, FeatureSet f, TemplateStoreDesc& store, EnrolReport* report) {
    bool hadSamples = false;
    int32_t before = 0;
    bool merged = false;
    Template tpl(context.backupTemplatePolicy, &store, storeAccessOf(context));
    // The next touch's open of a memory store this call saves skips the data
    // digest of bytes still exactly as saved.
    if (store.kind == KVR_STORE_MEMORY) {
        if (!context.savedStore) context.savedStore = std::make_shared<SavedStoreMark>();
        tpl.setSavedMark(context.savedStore.get());
    }
    SampleList list;
    SampleList unions;  // compact stores: the merged samples behind the coverage
    int32_t r = tpl.open();
    if (r == 0 || r == KVR_ERR_NO_TEMPLATE) {
        // A right-sized memory store must offer what the room query names.
        const int32_t room = checkRoomFor(context, tpl, store, KVR_ROOM_ENROL);
        if (room != 0) return room;
    }
    if (r == KVR_ERR_NO_TEMPLATE) {
        list.push_back(std::move(f));
    } else if (r != 0) {
        return r;
    } else if (tpl.fingerCount() == 0 || context.adaptiveEnrol == 0) {
        // The finger's earlier samples, if any, are replaced by the new one.
        list.push_back(std::move(f));
    } else {
        r = tpl.getSamples(finger, list);
        if (r == KVR_ERR_FINGER_NOT_FOUND) {
            list.assign(1, std::move(f));
        } else if (r != 0) {
            return r;
        } else if (tpl.writesCompact()) {
            // A compact store keeps every touch as captured and no unions:
            // the merge of the touch into them only tells the coverage.
            // Merging the earlier touches among themselves again on every
            // call would cost a comparison per pair.
            hadSamples = true;
            if (report) before = coveragePercent(context, list);
            unions = list;
            merged = mergeIntoFinger(profile, matcher, unions, f, false);
            list.push_back(std::move(f));
        } else {
            hadSamples = true;
            if (report) before = coveragePercent(context, list);
            merged = mergeIntoFinger(profile, matcher, list, std::move(f));
        }
    }
    if (!hadSamples && report && r == 0 && tpl.fingerCount() > 0 && context.adaptiveEnrol == 0) {
        // Replaced: what the finger covered before is what this touch changes.
        SampleList earlier;
        if (tpl.getSamples(finger, earlier) == 0) {
            hadSamples = true;
            before = coveragePercent(context, earlier);
        }
    }

    const int32_t coverage = coveragePercent(context, unions.empty() ? list : unions);
    r = tpl.setSamples(finger, list);
    if (r != 0) return r;
    r = tpl.save();
    if (r != 0) return r;
    if (report) {
        report->coverage = coverage;
        report->addedPercent = hadSamples ? coverage - before : coverage;
        report->merged = merged;
        report->nearDuplicate = hadSamples && report->addedPercent < kNearDuplicatePoints;
    }
    return coverage;
}

}  // namespace

int32_t enrolTouch(SensorContext& context, const uint8_t* capture, int32_t size, int32_t finger,
                   TemplateStoreDesc& store) {
    EnrolRequest request;
    request.checkTouch = flowsCheckTouches(context);
    return enrolTouch(context, capture, size, finger, store, request);
}

int32_t enrolTouch(SensorContext& context, const uint8_t* capture, int32_t size, int32_t finger,
                   TemplateStoreDesc& store, const EnrolRequest& request) {
    BitmapUtil image;
    int32_t r = context.attachCapture(capture, size);
    if (r < 0) return r;
    EnrolReport* report = request.report;
    if (request.checkTouch) {
        TouchReport touch;
        r = checkFrame(context, 0, touch);
        if (r < 0) return r;
        if (report) report->touch = touch;
        if (!touch.passed) {
            if (report) report->outcome = KVR_OUTCOME_POOR_TOUCH;
            return KVR_ERR_POOR_TOUCH;
        }
    }
    ContextMatchers kept;  // made once per context
    if (!contextMatchers(context, kept)) return KVR_ERR_NO_MEMORY;
    const UBCMatcher* matcher = kept.matcher;
    const MatchingProfile* profile = kept.profile;
    FeatureDetector* detector = contextDetector(context, [&] { return profile->createDetector(context); });
    if (!detector) return KVR_ERR_NO_MEMORY;
    r = context.getFrame(image, 0, true);
    if (r < 0) return r;
    r = detector->detect(image);
    if (r < 0) return r;

    FeatureSet f = detector->features();
    if (f.empty()) {
        if (report) report->outcome = KVR_OUTCOME_NO_KEYPOINTS;
        return KVR_ERR_NO_DATA;
    }
    sampleStatus(f) = kSampleDetected;

    // The store is locked from its opening to its saving.
    r = withStoreLock(store, context.backupTemplatePolicy, StoreUse::Change,
                      [&] { return storeTouch(context, *profile, *matcher, finger, std::move(f), store, report); });
    if (report) report->outcome = r >= 0 ? KVR_OUTCOME_ENROLLED : r;
    return r;
}

}  // namespace kvr
