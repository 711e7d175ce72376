// The evaluation engine on real frames: the same figures as the host's own
// calls, the same results on any number of threads, and a score whose
// threshold reproduces the verification verdict at every security level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <map>
#include <set>
#include <thread>

#include "EvalReport.h"
#include "Evaluation.h"
#include "ImageFile.h"
#include "api/ApiSupport.h"
#include "common/TestData.h"
#include "kvr.h"
#include "matching/PairComparison.h"
#include "matching/consensus/ConsensusThresholds.h"

namespace {

using kvreval::Evaluation;
using kvreval::EvalSettings;

// These tests run the evaluation engine on real frames and hold its results against a second
// source: the same protocol replayed through the C interface, another engine with one setting
// changed, or a plan counted by hand. An Evaluation takes its settings, prepare lays out the
// attempts, and run fills in their answers and scores, so tests of the plan alone stop after
// prepare. Attempts refer to frames by index into eval.frames(). Many tests also demand that both
// outcomes occur, since two empty sets of figures would agree without proving anything.
struct ContextDeleter {
    void operator()(SensorContext* c) const { KVR_ContextDeinit(c); }
};
using ContextPtr = std::unique_ptr<SensorContext, ContextDeleter>;

// The manifest's frames of one model and some sets, limited to some fingers.
kvreval::Dataset framesOf(const std::string& model, const std::vector<std::string>& sets, int firstFinger,
                          int lastFinger, int lastImpression = 8) {
    kvreval::Dataset data;
    std::string error;
    kvreval::DatasetFilter filter;
    filter.model = model;
    filter.sets = sets;
    // EXPECT is used because ASSERT cannot return from a function with a result; a failed read
    // marks the test as failed and the function goes on.
    EXPECT_TRUE(kvreval::readDataset(kvrtest::dataDir() + "/frames", filter, data, error)) << error;
    std::vector<kvreval::DataFrame> kept;
    // The dataset filter is given just the model and sets, so fingers and impressions are limited
    // here, both ends of the finger range included. The order of the frames stays as read.
    for (const kvreval::DataFrame& f : data.frames)
        if (f.finger >= firstFinger && f.finger <= lastFinger && f.impression <= lastImpression) kept.push_back(f);
    data.frames = kept;
    return data;
}

std::vector<uint8_t> pixelsOf(const kvreval::DataFrame& f) {
    kvrtool::GreyImage image;
    std::string error;
    EXPECT_TRUE(kvrtool::loadGreyImage(f.path, image, error)) << error;
    return image.pixels;
}

std::string summaryText(const Evaluation& eval) {
    char* text = nullptr;
    size_t size = 0;
    // The report functions write to a FILE, so this stream collects their output in a heap buffer
    // that grows as needed.
    std::FILE* out = open_memstream(&text, &size);
    kvreval::printSummary(out, eval, {false});
    kvreval::printJson(out, eval, {false});
    // The pointer and size are sure to be up to date after a flush or close, so the stream is
    // closed before the text is copied. The buffer then belongs to the caller and is freed below.
    std::fclose(out);
    std::string s(text, size);
    std::free(text);
    return s;
}

// Attempts are compared position by position, so both engines must plan them in the same order as
// well as answer them alike. An ASSERT that fails in here leaves this helper, not the calling
// test.
void expectSameAttempts(const Evaluation& a, const Evaluation& b) {
    ASSERT_EQ(a.results().size(), b.results().size());
    for (size_t c = 0; c < a.results().size(); ++c) {
        const auto& x = a.results()[c].attempts;
        const auto& y = b.results()[c].attempts;
        ASSERT_EQ(x.size(), y.size());
        for (size_t i = 0; i < x.size(); ++i) {
            // Without this, two attempts that were both skipped would compare as equal.
            EXPECT_TRUE(x[i].done && y[i].done);
            EXPECT_EQ(x[i].probe, y[i].probe);
            EXPECT_EQ(x[i].reference, y[i].reference);
            EXPECT_EQ(x[i].answer, y[i].answer) << i;
            EXPECT_EQ(x[i].decision, y[i].decision) << i;
            // No tolerance is given: sharing the work among threads must not change a score at
            // all.
            EXPECT_EQ(x[i].score, y[i].score) << i;
        }
    }
    EXPECT_EQ(summaryText(a), summaryText(b));
}

// The enrol-verify protocol done by hand through the C interface, the way
// the flows tests measure their accept rates.
TEST(EvalEngine, EnrolVerifyCountsEqualDirectCalls) {
    KVR_REQUIRE_DATA();
    // With four fingers the engine is expected to enrol 101 and 102 from impressions 1 to 4 and to
    // keep 103 and 104 as impostors; the loops below repeat that split by hand.
    const kvreval::Dataset data = framesOf("vq20c", {"fvc2000-db2", "fvc2002-db2"}, 101, 104);
    EvalSettings settings;
    settings.workers = 1;
    Evaluation eval(settings);
    std::string error;
    ASSERT_TRUE(eval.prepare(data, error)) << error;
    eval.run(nullptr);
    ASSERT_EQ(eval.results().size(), 1u);
    const auto& sets = eval.results()[0].sets;
    ASSERT_EQ(sets.size(), 2u);

    for (const kvreval::SetCounts& counts : sets) {
        // Each set starts with a new context and an empty store, so nothing enrolled for one set
        // can answer a probe of the other.
        ContextPtr ctx(KVR_ContextInit("vq20c"));
        std::vector<uint8_t> buffer(KVR_MEMORY_CHUNK_SIZE + 8000000);
        TemplateStoreDesc store{KVR_STORE_MEMORY, nullptr, buffer.data(), 0, static_cast<int32_t>(buffer.size())};
        for (int finger = 101; finger <= 102; ++finger)
            for (const kvreval::DataFrame& f : data.frames)
                if (f.set == counts.set && f.finger == finger && f.impression <= 4) {
                    const std::vector<uint8_t> px = pixelsOf(f);
                    KVR_Enrol(ctx.get(), px.data(), static_cast<int32_t>(px.size()), finger, nullptr, &store);
                }
        int64_t genuine = 0, accepted = 0, wrong = 0, impostor = 0, falseAccepts = 0;
        // Probes go finger by finger in frame order. Template updates are not switched off here,
        // so an accepted probe may change the store for those that follow, and the order is part
        // of the protocol.
        for (int finger = 101; finger <= 104; ++finger)
            for (const kvreval::DataFrame& f : data.frames)
                if (f.set == counts.set && f.finger == finger && f.impression >= 5) {
                    const std::vector<uint8_t> px = pixelsOf(f);
                    const int32_t r = KVR_Verify(ctx.get(), px.data(), static_cast<int32_t>(px.size()), &store);
                    // KVR_Verify returns the matched finger or a negative code. For a probe of
                    // 101, the answer 101 is accepted and 102 is a wrong finger, while a refusal
                    // adds to neither, so accepted and wrong together can stay below genuine.
                    if (finger <= 102) {
                        ++genuine;
                        accepted += r == finger;
                        wrong += r >= 0 && r != finger;
                    } else {
                        ++impostor;
                        // Fingers 103 and 104 are not in the store, so whichever finger is
                        // answered for them is a false accept.
                        falseAccepts += r >= 0;
                    }
                }
        EXPECT_EQ(counts.enrolledFingers, 2) << counts.set;
        EXPECT_EQ(counts.genuine, genuine) << counts.set;
        EXPECT_EQ(counts.genuineAccepted, accepted) << counts.set;
        EXPECT_EQ(counts.wrongFinger, wrong) << counts.set;
        EXPECT_EQ(counts.impostor, impostor) << counts.set;
        EXPECT_EQ(counts.impostorAccepted, falseAccepts) << counts.set;
        // Equal counts of zero would satisfy the checks above, so both kinds of probe must really
        // have occurred.
        EXPECT_GT(genuine, 0);
        EXPECT_GT(impostor, 0);
    }
}

TEST(EvalEngine, OneAndThreeThreadsGiveTheSameResults) {
    KVR_REQUIRE_DATA();
    // The case with 150 sets a limit on impostor pairs, and its count is checked at the end; the
    // cases with -1 have no count to check.
    struct Case {
        kvreval::Protocol protocol;
        const char* model;
        int64_t impostors;
    } cases[] = {{kvreval::Protocol::Pairs, "vq40c", -1},
                 {kvreval::Protocol::Pairs, "vq60c", 150},
                 {kvreval::Protocol::EnrolVerify, "vq40c", -1}};
    for (const Case& c : cases) {
        const kvreval::Dataset data = framesOf(c.model, {"fvc2000-db1", "fvc2002-db2"}, 101, 104, 5);
        EvalSettings settings;
        settings.protocol = c.protocol;
        settings.securityLevels = {0, 2};
        settings.impostors = c.impostors;
        // Both engines get the same seed, so that a limited choice of impostors comes out the same
        // for both and the attempts can be compared one by one.
        settings.seed = 7;
        settings.enrolImpressions = 3;
        Evaluation one(settings);
        settings.workers = 3;
        Evaluation three(settings);
        std::string error;
        ASSERT_TRUE(one.prepare(data, error)) << error;
        ASSERT_TRUE(three.prepare(data, error)) << error;
        one.run(nullptr);
        three.run(nullptr);
        SCOPED_TRACE(c.model);
        expectSameAttempts(one, three);
        if (c.impostors > 0) {
            int64_t impostors = 0;
            // The limit must be met exactly, so the data has to offer at least 150 impostor pairs.
            for (const kvreval::Attempt& a : one.results()[0].attempts) impostors += !a.genuine;
            EXPECT_EQ(impostors, c.impostors);
        }
    }
}

// Pairs: genuine only across impressions of one set's finger; impostors
// never between one finger number of sets said to hold the same fingers.
TEST(EvalEngine, PairsPlanRespectsImpressionsAndSameFingerSets) {
    KVR_REQUIRE_DATA();
    const kvreval::Dataset data = framesOf("vq20c", {"fvc2000-db1", "fvc2000-db2"}, 101, 102, 2);
    EvalSettings settings;
    settings.protocol = kvreval::Protocol::Pairs;
    // Declares that a finger number means the same finger in both sets: 101 of one is 101 of the
    // other.
    settings.sameFingers = {{"fvc2000-db1", "fvc2000-db2"}};
    Evaluation eval(settings);
    std::string error;
    ASSERT_TRUE(eval.prepare(data, error)) << error;
    ASSERT_FALSE(eval.results().empty());
    int64_t genuine = 0;
    for (const kvreval::Attempt& a : eval.results()[0].attempts) {
        const kvreval::DataFrame& t = eval.frames()[static_cast<size_t>(a.reference)];
        const kvreval::DataFrame& p = eval.frames()[static_cast<size_t>(a.probe)];
        if (a.genuine) {
            ++genuine;
            EXPECT_EQ(t.set, p.set);
            EXPECT_EQ(t.finger, p.finger);
            // Frames of one impression that differ in k come from the same touch and would match
            // too easily, so a genuine pair must span two impressions.
            EXPECT_NE(t.impression, p.impression);
        } else {
            // Comparing the numbers alone is enough because the two sets are declared to hold the
            // same fingers. Finger 101 of one set against 101 of the other would be a true match
            // counted as a false one; 101 against 102 is a proper impostor pair.
            EXPECT_NE(t.finger, p.finger) << t.name << " " << p.name;
        }
    }
    EXPECT_GT(genuine, 0);
}

// At every level: a probe verified against a store holding one template
// touch is accepted exactly when the pair's score reaches the threshold.
TEST(EvalEngine, ScoreThresholdGivesTheVerificationVerdict) {
    KVR_REQUIRE_DATA();
    const kvreval::Dataset data = framesOf("vq40c", {"fvc2002-db2"}, 101, 102, 3);
    ASSERT_GE(data.frames.size(), 6u);
    for (int32_t level = 0; level <= 2; ++level) {
        ContextPtr ctx(KVR_ContextInit("vq40c"));
        ASSERT_EQ(KVR_SetSecurityLevel(ctx.get(), level), 0);
        // With adaptive updates off the store keeps the one touch enrolled in it. Otherwise an
        // accepted probe could alter the template, and later verdicts would no longer belong to
        // the pair being scored.
        KVR_SetAdaptiveMode(ctx.get(), 0, 0);
        KVR_SetAdaptiveMode(ctx.get(), 1, 0);
        SensorContext* handle = ctx.get();
        std::vector<kvr::FeatureSet> features(data.frames.size());
        std::vector<std::vector<uint8_t>> pixels;
        for (size_t i = 0; i < data.frames.size(); ++i) {
            pixels.push_back(pixelsOf(data.frames[i]));
            // Features are extracted once for each frame at this level and reused for every pair,
            // while verification below starts from the pixels. The test thus also shows that both
            // routes agree.
            ASSERT_EQ(kvr::touchFeatures(*kvr::fromHandle(handle), pixels[i].data(),
                                         static_cast<int32_t>(pixels[i].size()), features[i]),
                      0);
        }
        // Built from the context after its security level is set, since the thresholds compared
        // below belong to that level.
        const kvr::PairComparer comparer(*kvr::fromHandle(handle));
        int accepted = 0, refused = 0;
        for (size_t t = 0; t < data.frames.size(); ++t) {
            // A new store for each template touch, so that a verdict depends on one pair of
            // frames.
            std::vector<uint8_t> buffer(KVR_MEMORY_CHUNK_SIZE + 1000000);
            TemplateStoreDesc store{KVR_STORE_MEMORY, nullptr, buffer.data(), 0, static_cast<int32_t>(buffer.size())};
            // The touch is enrolled as finger 1 whatever finger it shows, so an accepted probe
            // answers 1 even when it comes from another finger.
            ASSERT_GE(KVR_Enrol(handle, pixels[t].data(), static_cast<int32_t>(pixels[t].size()), 1, nullptr, &store), 0);
            for (size_t p = 0; p < data.frames.size(); ++p) {
                // A frame compared with itself says nothing about telling touches apart.
                if (p == t) continue;
                const kvr::PairComparison c = comparer.compare(features[t], features[p]);
                const int32_t r = KVR_Verify(handle, pixels[p].data(), static_cast<int32_t>(pixels[p].size()), &store);
                // Other errors stop the test here; they would otherwise pass for a refusal in the
                // next check.
                ASSERT_TRUE(r == 1 || r == KVR_ERR_NO_MATCH) << r;
                EXPECT_EQ(r == 1, c.accepted) << data.frames[t].name << " " << data.frames[p].name;
                // A score equal to the threshold is accepted.
                EXPECT_EQ(c.accepted, c.score >= c.threshold) << c.score << " " << c.threshold;
                (c.accepted ? accepted : refused)++;
            }
        }
        // If a level accepted or refused every pair, the equivalence would hold without the
        // threshold being tested, so both must occur at each level.
        EXPECT_GT(accepted, 0) << "level " << level;
        EXPECT_GT(refused, 0) << "level " << level;
    }
}

// A stop request (Ctrl-C in the tool) ends the run early; the figures then
// cover exactly the attempts that were done.
TEST(EvalEngine, StoppedRunReportsWhatWasDone) {
    KVR_REQUIRE_DATA();
    const kvreval::Dataset data = framesOf("vq40c", {"fvc2002-db2"}, 101, 106);
    EvalSettings settings;
    settings.protocol = kvreval::Protocol::Pairs;
    settings.workers = 2;
    Evaluation eval(settings);
    std::string error;
    ASSERT_TRUE(eval.prepare(data, error)) << error;
    std::atomic<bool> stop{false};
    // Waits on a second thread because run does not return until the work ends or is stopped. The
    // progress count is expected to include the frames as well as the attempts: with 100 frames
    // the stop would come at 300, so at least 200 attempts are done by then. The data must give
    // more work than that, as the loop has no other way out.
    std::thread watcher([&] {
        while (eval.doneWork() < static_cast<int64_t>(data.frames.size()) + 200) std::this_thread::yield();
        stop.store(true);
    });
    eval.run(&stop);
    watcher.join();
    // Shows that the stop was noticed before the run finished; without that the checks below would
    // describe a full run.
    ASSERT_TRUE(eval.interrupted());
    const kvreval::ConfigurationResult& r = eval.results()[0];
    int64_t done = 0;
    for (const kvreval::Attempt& a : r.attempts) done += a.done;
    EXPECT_GE(done, 200);
    EXPECT_LT(done, static_cast<int64_t>(r.attempts.size()));
    const kvreval::ScoreSamples samples = kvreval::scoreSamples(r);
    // Attempts that were never reached stay in the list, so the samples must leave them out
    // instead of taking their initial values for scores.
    EXPECT_EQ(samples.genuineCount() + samples.impostorCount(), done);
    EXPECT_NE(summaryText(eval).find("interrupted"), std::string::npos);
}

TEST(EvalEngine, RefusesSetsWithoutImpostors) {
    KVR_REQUIRE_DATA();
    // One finger of one set leaves nobody to act as an impostor under either protocol, so prepare
    // must refuse before anything is run.
    const kvreval::Dataset data = framesOf("vq20c", {"fvc2000-db1"}, 103, 103);
    for (kvreval::Protocol protocol : {kvreval::Protocol::EnrolVerify, kvreval::Protocol::Pairs}) {
        EvalSettings settings;
        settings.protocol = protocol;
        Evaluation eval(settings);
        std::string error;
        EXPECT_FALSE(eval.prepare(data, error));
        EXPECT_NE(error.find("no impostor"), std::string::npos) << error;
    }
}

// Open-set stores: every finger of each set in one store of N (the last
// store wraps round), genuine probes from a store's own fingers' later
// impressions, impostor touches from every frame of every finger it does not
// hold, from other sets only when asked and never from a set holding the
// same fingers; impostor-only sets get no store.
TEST(EvalEngine, OpenSetPlanRotatesStoresAndPicksImpostors) {
    KVR_REQUIRE_DATA();
    // Three fingers with stores of two force a second, incomplete store, and six impressions leave
    // 5 and 6 as genuine probes after four are enrolled.
    const kvreval::Dataset data = framesOf("vq20c", {"fvc2000-db1", "fvc2000-db2", "fvc2002-db2"}, 101, 103, 6);
    struct Case {
        kvreval::ImpostorSource from;
        std::vector<std::string> impostorSets;
    };
    // Two different sets that both are fvc2000 sets hold the same fingers.
    const auto sameFingers = [](const std::string& a, const std::string& b) {
        // A search limited to position 0 tests whether the name starts with the prefix. This must
        // agree with the sameFingers setting given to the engine below.
        return a != b && a.rfind("fvc2000", 0) == 0 && b.rfind("fvc2000", 0) == 0;
    };
    // The cases cover impostors from every set, from the store's own set, from every set with one
    // reserved for impostors, and from the reserved set alone.
    for (const Case& c : {Case{kvreval::ImpostorSource::AllSets, {}}, Case{kvreval::ImpostorSource::SameSet, {}},
                          Case{kvreval::ImpostorSource::AllSets, {"fvc2002-db2"}},
                          Case{kvreval::ImpostorSource::ImpostorSets, {"fvc2002-db2"}}}) {
        const bool allSets = c.from == kvreval::ImpostorSource::AllSets;
        const bool onlyImpostorSets = c.from == kvreval::ImpostorSource::ImpostorSets;
        SCOPED_TRACE(std::string(allSets ? "all sets" : onlyImpostorSets ? "impostor sets" : "same set") +
                     (c.impostorSets.empty() ? "" : ", impostor set"));
        const auto impostorOnly = [&](const std::string& set) {
            return std::find(c.impostorSets.begin(), c.impostorSets.end(), set) != c.impostorSets.end();
        };
        // Whether a frame is an impostor touch for a store of `set` holding `held`.
        const auto isImpostor = [&](const kvreval::DataFrame& f, const std::string& set, const std::set<int32_t>& held) {
            // In this mode even the fingers of the store's own set that it does not hold are no
            // impostors.
            if (onlyImpostorSets) return impostorOnly(f.set);
            // Within the own set a store holding 101 and 102 takes the frames of 103.
            if (f.set == set) return held.count(f.finger) == 0;
            // A set with the same fingers is left out whole, including finger numbers this store
            // does not hold.
            return allSets && !sameFingers(f.set, set);
        };
        EvalSettings settings;
        settings.storeFingers = 2;
        settings.enrolImpressions = 4;
        settings.impostorsFrom = c.from;
        settings.impostorSets = c.impostorSets;
        settings.sameFingers = {{"fvc2000-db1", "fvc2000-db2"}};
        Evaluation eval(settings);
        std::string error;
        ASSERT_TRUE(eval.prepare(data, error)) << error;
        const kvreval::ConfigurationResult& r = eval.results()[0];
        // A set reserved for impostors has no stores and so no entry of its own, which leaves two
        // of the three sets.
        ASSERT_EQ(r.sets.size(), c.impostorSets.empty() ? 3u : 2u);
        // Three fingers in stores of two need two stores for each set.
        ASSERT_EQ(r.stores.size(), 2 * r.sets.size());
        for (size_t k = 0; k < r.stores.size(); ++k) {
            const kvreval::StorePlan& store = r.stores[k];
            const std::string& set = r.sets[store.set].set;
            // Stores of one set follow each other, so an even index is its first store. The second
            // begins with 103 and wraps round to 101 to reach full size.
            const std::vector<int32_t> expected = k % 2 == 0 ? std::vector<int32_t>{101, 102}
                                                             : std::vector<int32_t>{103, 101};
            EXPECT_EQ(store.fingers, expected) << set;
            const std::set<int32_t> held(store.fingers.begin(), store.fingers.end());
            int64_t enrol = 0, genuine = 0, impostor = 0;
            std::set<int32_t> planned;
            // A store's attempts form one run of the list, with end just past the last.
            for (size_t a = store.begin; a < store.end; ++a) {
                const kvreval::Attempt& at = r.attempts[a];
                EXPECT_EQ(at.store, static_cast<int32_t>(k));
                planned.insert(at.probe);
                const kvreval::DataFrame& f = eval.frames()[static_cast<size_t>(at.probe)];
                // A reference of -2 marks a step that enrols its frame instead of verifying it.
                if (at.reference == -2) {
                    ++enrol;
                    EXPECT_EQ(f.set, set);
                    EXPECT_TRUE(held.count(f.finger) && f.impression <= 4);
                } else if (at.genuine) {
                    ++genuine;
                    EXPECT_EQ(f.set, set);
                    // Impressions 1 to 4 of a held finger go into the store, so a genuine probe
                    // must come from a later one.
                    EXPECT_TRUE(held.count(f.finger) && f.impression > 4);
                } else {
                    ++impostor;
                    EXPECT_TRUE(isImpostor(f, set, held)) << f.name;
                }
            }
            // Every frame of the model is planned once for this store, except
            // those of a set holding the same fingers or, within one set, the
            // other sets; enrolment frames of held fingers count as enrolment.
            int64_t expectedImpostors = 0;
            // The loop above shows that each planned impostor is allowed; an equal count, with no
            // frame planned twice, shows that none is left out.
            for (size_t i = 0; i < eval.frames().size(); ++i) {
                if (isImpostor(eval.frames()[i], set, held)) ++expectedImpostors;
            }
            EXPECT_EQ(impostor, expectedImpostors) << set;
            EXPECT_GT(enrol, 0);
            EXPECT_GT(genuine, 0);
            // The set drops repeated frames, so its size matches the three counts only when every
            // frame is used once for this store.
            EXPECT_EQ(static_cast<int64_t>(planned.size()), enrol + genuine + impostor);
        }
    }
}

// The counts of an open-set run equal the host's own calls store by store,
// a genuine touch taken for another finger counting as a false match.
TEST(EvalEngine, OpenSetCountsEqualDirectCallsPerStore) {
    KVR_REQUIRE_DATA();
    const kvreval::Dataset data = framesOf("vq20c", {"fvc2002-db2", "fvc2000-db2"}, 101, 103, 5);
    EvalSettings settings;
    settings.storeFingers = 2;
    settings.workers = 2;
    // One level and one profile give a single configuration, which is the one read from
    // results()[0].
    settings.securityLevels = {0};
    settings.matchingProfiles = {1};
    Evaluation eval(settings);
    std::string error;
    ASSERT_TRUE(eval.prepare(data, error)) << error;
    eval.run(nullptr);
    const kvreval::ConfigurationResult& r = eval.results()[0];
    std::map<std::string, kvreval::SetCounts> byHand;
    for (const kvreval::StorePlan& store : r.stores) {
        // Each planned store is replayed with a context and buffer of its own, so the engine must
        // not carry anything from one store to the next, even when its two workers share out the
        // stores.
        ContextPtr ctx(KVR_ContextInit("vq20c"));
        KVR_SetMatchingProfile(ctx.get(), 1);
        std::vector<uint8_t> buffer(KVR_MEMORY_CHUNK_SIZE + 8000000);
        TemplateStoreDesc desc{KVR_STORE_MEMORY, nullptr, buffer.data(), 0, static_cast<int32_t>(buffer.size())};
        // The entry starts at zero when a set is first seen, and both stores of the set add to it.
        kvreval::SetCounts& c = byHand[r.sets[store.set].set];
        // The attempts are replayed in the order of the plan, because what is enrolled before a
        // probe decides its answer.
        for (size_t a = store.begin; a < store.end; ++a) {
            const kvreval::Attempt& at = r.attempts[a];
            const kvreval::DataFrame& f = eval.frames()[static_cast<size_t>(at.probe)];
            const std::vector<uint8_t> px = pixelsOf(f);
            if (at.reference == -2) {
                KVR_Enrol(ctx.get(), px.data(), static_cast<int32_t>(px.size()), at.answer, nullptr, &desc);
                // Enrolment builds the store but is no attempt at matching, so it enters none of
                // the counts.
                continue;
            }
            const int32_t answer = KVR_Verify(ctx.get(), px.data(), static_cast<int32_t>(px.size()), &desc);
            // Checking each answer catches errors that would cancel out in the sums, such as one
            // false accept more and another one less.
            EXPECT_EQ(answer, at.answer) << f.name;
            if (at.genuine) {
                ++c.genuine;
                c.genuineAccepted += answer == f.finger;
                // A probe of 101 answered with 102 is not a missed match but a false one, and is
                // added to the false matches below.
                c.wrongFinger += answer >= 0 && answer != f.finger;
            } else {
                ++c.impostor;
                c.impostorAccepted += answer >= 0;
            }
        }
    }
    for (const kvreval::SetCounts& s : r.sets) {
        SCOPED_TRACE(s.set);
        const kvreval::SetCounts& c = byHand[s.set];
        EXPECT_EQ(s.stores, 2);
        EXPECT_EQ(s.genuine, c.genuine);
        EXPECT_EQ(s.genuineAccepted, c.genuineAccepted);
        EXPECT_EQ(s.impostor, c.impostor);
        EXPECT_GT(s.impostor, 0);
        // With three impostors accepted and one genuine touch taken for another finger, the engine
        // must report four false matches.
        EXPECT_EQ(s.falseMatches(), c.impostorAccepted + c.wrongFinger);
        EXPECT_EQ(s.attempts(), c.genuine + c.impostor);
    }
    EXPECT_NE(summaryText(eval).find("false matches per attempt"), std::string::npos);
}

}  // namespace

namespace {

// Attempt scores: the same verdicts as plain verification, each explained by
// its own figures (accepted exactly when the best score reaches the attempt's
// threshold, which is the level's threshold for the comparisons made), so
// that a run's scores give the verdicts of every level.
TEST(EvalEngine, AttemptScoresKeepTheVerdictsAndExplainThem) {
    KVR_REQUIRE_DATA();
    const kvreval::Dataset data = framesOf("vq40c", {"fvc2002-db2", "fvc2000-db1"}, 101, 104, 5);
    EvalSettings settings;
    settings.storeFingers = 2;
    settings.workers = 2;
    settings.securityLevels = {0};
    settings.matchingProfiles = {1};
    // Both engines work from the same settings except attemptScores, so attempt i is the same
    // probe against the same store in each.
    Evaluation plain(settings);
    settings.attemptScores = true;
    Evaluation scored(settings);
    std::string error;
    ASSERT_TRUE(plain.prepare(data, error)) << error;
    ASSERT_TRUE(scored.prepare(data, error)) << error;
    plain.run(nullptr);
    scored.run(nullptr);
    const auto& a = plain.results()[0].attempts;
    const auto& b = scored.results()[0].attempts;
    ASSERT_EQ(a.size(), b.size());
    // The thresholds come from the matching code itself, for the 160 by 160 frames of vq40c.
    const kvr::ConsensusLevels levels = kvr::consensusLevels(160, 160);
    int64_t accepted = 0, refused = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Enrolment steps have no verdict to explain.
        if (a[i].reference == -2) continue;
        const std::string& name = plain.frames()[static_cast<size_t>(a[i].probe)].name;
        SCOPED_TRACE(name);
        EXPECT_EQ(a[i].answer, b[i].answer);
        EXPECT_EQ(a[i].score, -1);  // plain runs keep no score
        if (b[i].comparisons == 0) continue;  // not compared (a poor touch)
        // The threshold depends on how many comparisons were made as well as on the level, so it
        // is worked out again for each attempt from its own count.
        EXPECT_EQ(b[i].threshold, kvr::attemptThreshold(levels, 0, b[i].comparisons));
        // The score must also be above zero: with a threshold of 0, a score of 0 would reach it
        // but is still no match.
        const bool passes = b[i].score > 0 && b[i].score >= b[i].threshold;
        EXPECT_EQ(b[i].answer >= 0, passes);
        if (b[i].answer >= 0) {
            // An accepted probe must be answered with the finger that gave the best score, not
            // merely with one that passed.
            EXPECT_EQ(b[i].best, b[i].answer);
        }
        accepted += passes;
        refused += !passes;
    }
    // Touches that were not compared were skipped above, so both outcomes here come from attempts
    // with a real score and threshold.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
