// Profile 1 verification stops each finger's search at its first sample that
// reaches the attempt's threshold. On real stores and touches the answer must
// be that of a search of every sample of every finger, on one worker or
// several, in any finger order; only a finger that alone passes reports its
// first passing sample rather than its best. The report's scores stay the
// full best ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FlowSupport.h"
#include "api/ApiSupport.h"
#include "featuredetector/FeatureDetector.h"
#include "matching/FingerSearch.h"
#include "matching/IPMatcher.h"
#include "matching/MatchingProfile.h"
#include "matching/consensus/ConsensusMatcher.h"
#include "sensor/SensorContext.h"
#include "sensor/SensorRegistry.h"
#include "template/Template.h"

namespace {

using flowtest::ContextPtr;
using kvrtest::FrameEntry;

// A store of five fingers in two forms: `bytes` is the serialized store the C calls work on, while
// `ids` and `samples` are a copy loaded from it once after enrolment. The two vectors run in
// parallel, so samples[f] belongs to ids[f] and a finger index is valid for both. A call that
// later updates `bytes` leaves the copy as it was.
struct Store {
    std::vector<int32_t> ids;
    std::vector<kvr::SampleList> samples;
    flowtest::MemoryStore bytes;
};

// Fingers first..first+4 of fvc2000-db1, every frame of impressions 1 to 4.
void enrolStore(const std::string& folder, const char* model, int first, Store& store) {
    ContextPtr writer = flowtest::makeContext(model);
    // Touches are enrolled under the same profile that the tests search with.
    ASSERT_EQ(KVR_SetMatchingProfile(writer.get(), 1), 0);
    for (int finger = first; finger < first + 5; ++finger)
        for (const FrameEntry& f : flowtest::framesOf(folder, "fvc2000-db1", finger, 1, 4))
            flowtest::enrolFrame(writer.get(), f, finger, store.bytes.desc);
    // Reads the finished store back through a second Template. The enrolment results above are not
    // looked at, so the check for five ids is what shows that each finger got at least one touch
    // in.
    kvr::Template tpl(0, &store.bytes.desc);
    ASSERT_EQ(tpl.open(), 0);
    tpl.fingerIds(store.ids);
    ASSERT_EQ(store.ids.size(), 5u);
    for (int32_t id : store.ids) {
        // Appending in id order keeps samples[f] paired with ids[f].
        store.samples.emplace_back();
        ASSERT_EQ(tpl.getSamples(id, store.samples.back()), 0);
    }
}

// What a search of every sample answers: the passing finger with the best
// score (the lower id on equal ones), and the sample whose match it keeps.
struct Expected {
    int32_t finger = -1;  // index into the store's fingers
    float score = 0;
    int32_t sample = -1;
    int passing = 0;
};

// The reference answer, found without any early stop. The first pass over the store notes two
// samples for each finger, the best and the first to reach the threshold; the second picks the
// winner among the fingers whose best passes. Which of the two samples is reported depends on how
// many fingers passed, so that choice has to wait until the end.
Expected fullSearch(const kvr::ConsensusMatcher& matcher, const Store& store, const kvr::FeatureSet& probe,
                    float threshold) {
    Expected e;
    std::vector<float> best(store.samples.size(), 0.0f);
    std::vector<int32_t> bestAt(best.size(), -1), firstAt(best.size(), -1);
    std::vector<float> firstScore(best.size(), 0.0f);
    for (size_t f = 0; f < store.samples.size(); ++f)
        for (size_t i = 0; i < store.samples[f].size(); ++i) {
            const kvr::FeatureSet& s = store.samples[f][i];
            // Merged samples are not compared, but `i` still counts them, so the noted positions
            // are places in the finger's whole list and can be held against templateIndex.
            if (!s.empty() && s.front().status == kvr::kSampleMerged) continue;
            const float score = matcher.compare(s, probe).score;
            // The strict comparison keeps the earliest sample when several share the best score,
            // and leaves bestAt at -1 when nothing scores above 0.
            if (score > best[f]) best[f] = score, bestAt[f] = static_cast<int32_t>(i);
            if (firstAt[f] < 0 && score >= threshold && score > 0)
                firstAt[f] = static_cast<int32_t>(i), firstScore[f] = score;
        }
    for (size_t f = 0; f < best.size(); ++f) {
        // A score equal to the threshold passes, but a score of 0 does not, even if the threshold
        // were 0.
        if (!(best[f] >= threshold) || best[f] <= 0) continue;
        ++e.passing;
        if (e.finger >= 0 && !kvr::ranksBefore(best[f], store.ids[f], e.score, store.ids[static_cast<size_t>(e.finger)]))
            continue;
        e.finger = static_cast<int32_t>(f);
        e.score = best[f];
    }
    if (e.finger >= 0) {
        const size_t w = static_cast<size_t>(e.finger);
        // With threshold 10 and a finger scoring 4, 12, 15, the answer is sample 1 with score 12
        // if no other finger passes. If another finger reaches 11, two pass, the winner has to be
        // ranked by best scores, and the answer becomes sample 2 with 15.
        e.sample = e.passing == 1 ? firstAt[w] : bestAt[w];
        if (e.passing == 1) e.score = firstScore[w];
    }
    return e;
}

// The stored fingers' ids and samples, to compare updates.
std::vector<kvr::SampleList> storedSamples(flowtest::MemoryStore& store, std::vector<int32_t>* idsOut = nullptr) {
    kvr::Template tpl(0, &store.desc);
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
    // void.
    EXPECT_EQ(tpl.open(), 0);
    std::vector<int32_t> ids;
    tpl.fingerIds(ids);
    std::vector<kvr::SampleList> out(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(tpl.getSamples(ids[i], out[i]), 0);
    if (idsOut) *idsOut = ids;
    return out;
}

// Compares by position, so a different order of fingers or samples counts as a difference. Sizes
// are compared before the bytes, which keeps memcmp inside both arrays; as the status is part of a
// record, a sample that only changes status is noticed too.
bool sameSamples(const std::vector<kvr::SampleList>& a, const std::vector<kvr::SampleList>& b) {
    if (a.size() != b.size()) return false;
    for (size_t f = 0; f < a.size(); ++f) {
        if (a[f].size() != b[f].size()) return false;
        for (size_t i = 0; i < a[f].size(); ++i)
            if (a[f][i].size() != b[f][i].size() ||
                std::memcmp(a[f][i].data(), b[f][i].data(), a[f][i].size() * sizeof(kvr::KeypointRecord)) != 0)
                return false;
    }
    return true;
}

TEST(FingerStop, AnswersAsTheSearchOfEverySampleOnRealStores) {
    KVR_REQUIRE_DATA();
    for (const auto& [folder, model] : {std::pair{"88x88", "vq20c"}, std::pair{"96x176", "vq60c"}}) {
        SCOPED_TRACE(model);
        Store stores[2];
        for (int s = 0; s < 2; ++s) {
            // The stores hold fingers 101-105 and 106-110. Every touch below is searched in both,
            // so it meets one store enrolled with its finger and one without.
            enrolStore(folder, model, 101 + 5 * s, stores[s]);
            // A fatal assertion inside enrolStore ends only that function, so the test has to stop
            // itself before using a half-filled store.
            if (testing::Test::HasFatalFailure()) return;
        }
        std::unique_ptr<kvr::SensorContext> context(kvr::createContext(model));
        // Set before the matcher, profile, detector and searches are created, because all of them
        // are built from this context.
        context->matchingProfile = 1;
        context->securityLevel = 1;
        std::unique_ptr<kvr::UBCMatcher> matcher = kvr::createMatcher(*context);
        std::unique_ptr<kvr::MatchingProfile> profile = kvr::createMatchingProfile(*context, *matcher);
        std::unique_ptr<kvr::FeatureDetector> detector = profile->createDetector(*context);
        const kvr::ConsensusMatcher reference(*context);
        kvr::FingerSearch one(*context, 1), four(*context, 4);

        int attempts = 0, alone = 0, none = 0;
        for (int finger = 101; finger <= 110; ++finger)
            for (const FrameEntry& f : flowtest::framesOf(folder, "fvc2000-db1", finger, 5, 8)) {
                if (f.k != 0) continue;
                const kvrtest::GreyImage image = kvrtest::readPgm(f.file);
                detector->detect(image.pixels.data(), image.width, image.height);
                // Held by value, so the probe stays the same for every search of this touch.
                const kvr::FeatureSet probe = detector->features();
                if (probe.empty()) continue;
                for (Store& store : stores) {
                    SCOPED_TRACE(f.file + " against fingers from " + std::to_string(store.ids.front()));
                    std::vector<const kvr::SampleList*> fingers;
                    int64_t comparisons = 0;
                    for (const kvr::SampleList& s : store.samples) {
                        fingers.push_back(&s);
                        // The threshold is derived from the number of comparisons over the whole
                        // store, not from those made before a finger's search stops. It is worked
                        // out once and given to the reference and to every search, so all of them
                        // judge by the same bar.
                        comparisons += profile->comparisonsWith(s);
                    }
                    const float threshold = profile->attemptThreshold(comparisons);
                    const Expected e = fullSearch(reference, store, probe, threshold);
                    ++attempts;
                    alone += e.passing == 1;
                    none += e.passing == 0;

                    kvr::FingerDecision decision;
                    decision.threshold = threshold;
                    kvr::MatchResult result;
                    kvr::bestMatchingFinger(*profile, fingers, store.ids, probe, result, decision);
                    // Finger indexes can be compared directly here because both searches took the
                    // fingers in the store's order. Scores are compared exactly, with no
                    // tolerance.
                    EXPECT_EQ(decision.finger, e.finger);
                    EXPECT_EQ(decision.score, e.score);
                    EXPECT_EQ(result.templateIndex, e.sample);
                    // Workers, and the fingers in reverse order.
                    std::vector<const kvr::SampleList*> reversed(fingers.rbegin(), fingers.rend());
                    // Ids are reversed together with the sample lists, so each index still names
                    // one finger in both vectors. The samples within a finger keep their order,
                    // which is why templateIndex must not change.
                    std::vector<int32_t> reversedIds(store.ids.rbegin(), store.ids.rend());
                    for (kvr::FingerSearch* search : {&one, &four}) {
                        for (bool reverse : {false, true}) {
                            kvr::FingerDecision d;
                            d.threshold = threshold;
                            kvr::MatchResult r;
                            ASSERT_EQ(search->bestMatch(reverse ? reversed : fingers, reverse ? reversedIds : store.ids,
                                                        probe, r, d),
                                      0);
                            // d.finger is an index into the order that was passed in, so it is
                            // turned into an id before comparing. With ids 101 to 105, index 1 of
                            // the reversed order and index 3 of the forward one both mean 104.
                            const int32_t answered =
                                d.finger < 0 ? -1 : (reverse ? reversedIds : store.ids)[static_cast<size_t>(d.finger)];
                            EXPECT_EQ(answered, e.finger < 0 ? -1 : store.ids[static_cast<size_t>(e.finger)]);
                            EXPECT_EQ(d.score, decision.score);
                            EXPECT_EQ(r.templateIndex, result.templateIndex);
                            EXPECT_EQ(r.mergeable, result.mergeable);
                            EXPECT_EQ(r.inliers.size(), result.inliers.size());
                        }
                    }
                }
            }
        // Both cases that matter occur: a finger passing alone (genuine
        // touches) and none passing (impostor touches).
        EXPECT_GT(alone, attempts / 4);
        // Half of the attempts are against a store without the touch's finger, so a quarter leaves
        // room for touches that go the other way. With 80 attempts, each case must occur more than
        // 20 times.
        EXPECT_GT(none, attempts / 4);
    }
}

// KVR_VerifyWithResult reports the answered finger's best score over every
// sample it held before the call, not the first passing one, with updates on
// (that the call answers and updates as KVR_Verify does is VerifyResultOnModel's).
TEST(FingerStop, AReportGivesTheFullBestScore) {
    KVR_REQUIRE_DATA();
    Store store;
    enrolStore("88x88", "vq20c", 101, store);
    if (testing::Test::HasFatalFailure()) return;
    ContextPtr reported = flowtest::makeContext("vq20c");
    ASSERT_EQ(KVR_SetMatchingProfile(reported.get(), 1), 0);
    // A second context with the same model and profile supplies the detector and matcher that
    // recompute the scores independently of the C call.
    std::unique_ptr<kvr::SensorContext> context(kvr::createContext("vq20c"));
    context->matchingProfile = 1;
    std::unique_ptr<kvr::UBCMatcher> matcher = kvr::createMatcher(*context);
    std::unique_ptr<kvr::FeatureDetector> detector =
        kvr::createMatchingProfile(*context, *matcher)->createDetector(*context);
    const kvr::ConsensusMatcher reference(*context);
    int accepted = 0, updated = 0, aboveFirst = 0;
    for (int finger = 101; finger <= 105; ++finger)
        for (const FrameEntry& f : flowtest::framesOf("88x88", "fvc2000-db1", finger, 5, 8)) {
            SCOPED_TRACE(f.file);
            const kvrtest::GreyImage image = kvrtest::readPgm(f.file);
            std::vector<int32_t> ids;
            // Taken before the call, which may update the store: the reported score has to be
            // checked against the samples that were there when the touch was compared.
            const std::vector<kvr::SampleList> before = storedSamples(store.bytes, &ids);
            KvrVerifyResult record{};
            record.size = sizeof record;
            const int32_t answer = KVR_VerifyWithResult(reported.get(), image.pixels.data(),
                                                        static_cast<int32_t>(image.pixels.size()), &store.bytes.desc,
                                                        &record);
            // Counted before refused touches are skipped, so a change to the store counts whatever
            // the answer was.
            updated += !sameSamples(before, storedSamples(store.bytes));
            if (answer < 0) continue;
            ++accepted;
            detector->detect(image.pixels.data(), image.width, image.height);
            const size_t w = static_cast<size_t>(std::find(ids.begin(), ids.end(), answer) - ids.begin());
            // If the answered id was not stored, find gives the end and `w` equals ids.size(),
            // which is caught here before it is used as an index.
            ASSERT_LT(w, ids.size());
            float best = 0, first = 0;
            for (const kvr::FeatureSet& s : before[w])
                if (s.empty() || s.front().status != kvr::kSampleMerged) {
                    const float score = reference.compare(s, detector->features()).score;
                    best = std::max(best, score);
                    // 0 stands for no passing sample yet, so only the first score to reach the
                    // reported threshold is kept.
                    if (first == 0 && score >= record.threshold) first = score;
                }
            EXPECT_EQ(record.finger, answer);
            EXPECT_EQ(record.score, best);
            aboveFirst += best > first;
        }
    EXPECT_GT(accepted, 5);
    EXPECT_GT(updated, 0);
    // Without such touches the score check above would also hold for a report that gave the first
    // passing score.
    EXPECT_GT(aboveFirst, 0);  // touches where the first pass and the best differ
}

}  // namespace
