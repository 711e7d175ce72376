/*
 * Plans and runs a measurement of fingerprint matching, either as frame pairs or as enrolments
 * followed by verifications. prepare must come first: it loads the images into frames_ and
 * pixels_, which share one index, and makes a ConfigurationResult with its list of attempts for
 * each model, profile and level. run then works through those attempts on several threads and
 * writes scores, decisions and times back into them. Later steps find their data by index (attempt
 * to frame, store to attempt range, result to its frames), so these vectors must keep their order
 * once planned.
 */
#include "Evaluation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "ImageFile.h"
#include "kvr.h"
#include "api/ApiSupport.h"
#include "matching/PairComparison.h"

namespace kvreval {
namespace {

using Clock = std::chrono::steady_clock;

// Lets ContextPtr release a context on every path, including the early error returns of prepare.
struct ContextDeleter {
    void operator()(SensorContext* c) const { KVR_ContextDeinit(c); }
};
using ContextPtr = std::unique_ptr<SensorContext, ContextDeleter>;

// Gives a null pointer if the context cannot be made, which is why each setter is guarded.
// Contexts made from one configuration get the same settings, so workers can each hold their own
// and still measure the same thing.
ContextPtr makeContext(const Configuration& config) {
    ContextPtr context(KVR_ContextInit(config.model.c_str()));
    if (context) KVR_SetSecurityLevel(context.get(), config.securityLevel);
    if (context) KVR_SetMatchingProfile(context.get(), config.matchingProfile);
    if (context && config.templateForm != KVR_TEMPLATE_FULL) KVR_SetTemplateForm(context.get(), config.templateForm);
    // The two optional settings are written straight into the context behind the handle. When one
    // is not given, the value the context came with stays in force.
    if (context && config.aligned) kvr::fromHandle(context.get())->consensusAligned = *config.aligned;
    if (context && config.maxRotation) kvr::fromHandle(context.get())->consensusVerifyRotation = *config.maxRotation;
    return context;
}

double microsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Runs body(worker, index) for every index below count on `workers`
// threads, each index once, until *stop is set.
void parallelFor(int32_t workers, int64_t count, const std::atomic<bool>* stop,
                 const std::function<void(int32_t, int64_t)>& body) {
    // Each fetch_add hands out one index, so no two threads run the same one. The order in which
    // indexes finish is not fixed, so bodies write to slots of their own.
    std::atomic<int64_t> next{0};
    auto loop = [&](int32_t worker) {
        for (;;) {
            // The flag is read between items: a body that has begun runs to its end, and indexes
            // not yet claimed are left undone.
            if (stop && stop->load()) return;
            const int64_t i = next.fetch_add(1);
            if (i >= count) return;
            body(worker, i);
        }
    };
    // Never more threads than items, and at least one: 8 workers with 3 items give 3 threads. With
    // a count of 0 the single loop claims index 0, sees it is past the end and returns.
    const int32_t n = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(workers, count)));
    std::vector<std::thread> threads;
    for (int32_t w = 1; w < n; ++w) threads.emplace_back(loop, w);
    // The calling thread is worker 0, so n workers need n - 1 new threads. A worker number belongs
    // to one thread during a call, which lets callers keep per-worker state without locks.
    loop(0);
    // The joins make everything the bodies wrote visible to the caller, and keep alive the locals
    // that the threads use by reference.
    for (std::thread& t : threads) t.join();
}

// A uniform draw below bound from a fixed generator, the same on every
// platform (the standard distributions are not).
uint64_t drawBelow(std::mt19937_64& random, uint64_t bound) {
    // The largest multiple of bound that fits; draws from there up are thrown away, or the low
    // remainders would come up slightly more often. For bound 10 the remainder of UINT64_MAX is 5,
    // so the top 5 values below it and UINT64_MAX itself are redrawn. bound must not be 0.
    const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    uint64_t x;
    do x = random();
    while (x >= limit);
    return x % bound;
}

}  // namespace

const char* protocolName(Protocol p) { return p == Protocol::Pairs ? "pairs" : "enrol-verify"; }

const char* decisionName(Decision d) {
    switch (d) {
        case Decision::Accepted: return "accepted";
        case Decision::Refused: return "refused";
        case Decision::WrongFinger: return "wrong-finger";
        case Decision::Failed: return "failed";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "?";
}

// Sums the counters but leaves set and done alone; a caller that merges counts has to combine done
// itself, as runEnrolVerify does.
void SetCounts::add(const SetCounts& o) {
    stores += o.stores;
    fingers += o.fingers;
    enrolledFingers += o.enrolledFingers;
    enrolTouches += o.enrolTouches;
    enrolNoKeypoints += o.enrolNoKeypoints;
    enrolErrors += o.enrolErrors;
    genuine += o.genuine;
    genuineAccepted += o.genuineAccepted;
    genuineRefused += o.genuineRefused;
    wrongFinger += o.wrongFinger;
    impostor += o.impostor;
    impostorAccepted += o.impostorAccepted;
    errors += o.errors;
    matchable += o.matchable;
    matchableAccepted += o.matchableAccepted;
}

// Builds a name such as "M profile 1 level 3 compact exact search". Profile 0 and the full
// template form add nothing, so a plain configuration reads "M level 3".
std::string Configuration::label() const {
    const std::string profile = matchingProfile == 0 ? "" : " profile " + std::to_string(matchingProfile);
    const std::string form = templateForm == KVR_TEMPLATE_COMPACT ? " compact" : "";
    std::string shortcut;
    // The aligned and rotation settings are named under profile 1 only, although makeContext
    // applies them under any profile. A stride of 4, a reach of 2.5 and 12 inliers read " aligned
    // 4/2.5/12".
    if (matchingProfile == 1 && aligned && aligned->enabled()) {
        char text[96];
        std::snprintf(text, sizeof text, " aligned %d/%g/%d", aligned->stride, aligned->reach, aligned->minInliers);
        shortcut = text;
    } else if (matchingProfile == 1 && aligned) {
        // The setting was given but is switched off; if it was not given at all, the label says
        // nothing about it.
        shortcut = " exact search";
    }
    if (matchingProfile == 1 && maxRotation) {
        char text[48];
        std::snprintf(text, sizeof text, " rotation %g", *maxRotation);
        shortcut += text;
    }
    return model + profile + " level " + std::to_string(securityLevel) + form + shortcut;
}

Evaluation::Evaluation(EvalSettings settings) : settings_(std::move(settings)) {
    // runPairs sizes its per-worker vectors by this number and parallelFor always uses worker 0,
    // so there must be at least one slot.
    if (settings_.workers < 1) settings_.workers = 1;
}

// Returns false with error set when nothing useful can be measured. Frames, results and planned
// work are appended to what is there, so it is meant to be called once per object.
bool Evaluation::prepare(const Dataset& data, std::string& error) {
    warnings_ = data.warnings;
    // Load every image once; a wrong size or unreadable file is skipped with
    // a count, or refused in strict mode.
    std::map<std::string, int64_t> skippedWhy;
    for (const DataFrame& f : data.frames) {
        kvrtool::GreyImage image;
        std::string why;
        if (!kvrtool::loadGreyImage(f.path, image, why)) {
            if (settings_.strict) {
                error = why;
                return false;
            }
            // Outside strict mode the detailed reason is dropped and all unreadable files share
            // one key, which gives one warning with a count instead of one per file.
            ++skippedWhy["unreadable"];
            ++skipped_;
            continue;
        }
        // With cropping on, one image can yield several frames, and cutFrames takes over the model
        // choice and size check that the code further down does for whole images.
        if (settings_.crop.enabled()) {
            std::vector<CutFrame> cuts;
            std::string smaller;
            if (!cutFrames(f, image, settings_.model, settings_.crop, settings_.seed, cuts, smaller)) {
                if (settings_.strict) {
                    error = f.path + " is " + smaller;
                    return false;
                }
                ++skippedWhy[smaller];
                ++skipped_;
                continue;
            }
            for (CutFrame& cut : cuts) {
                // frames_ and pixels_ must grow together: the same index is used for both
                // throughout the run.
                frames_.push_back(std::move(cut.frame));
                pixels_.push_back(std::move(cut.pixels));
            }
            continue;
        }
        // Works on a copy because the model may be filled in. A model from the settings wins over
        // the one in the dataset, and the image size decides only when both are empty.
        DataFrame frame = f;
        if (!settings_.model.empty()) frame.model = settings_.model;
        if (frame.model.empty()) {
            const char* m = kvrtool::modelForSize(image.width, image.height);
            frame.model = m ? m : "";
        }
        int32_t w = 0, h = 0;
        // The order of the tests matters: modelSize fills w and h, which are compared only after
        // it has succeeded.
        if (frame.model.empty() || !kvrtool::modelSize(frame.model, w, h) || w != image.width || h != image.height) {
            const std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
            if (settings_.strict) {
                error = f.path + " is " + size + (frame.model.empty() ? ", not a frame of " + kvrtool::expectedSizes()
                                                                      : ", not a " + frame.model + " frame");
                return false;
            }
            // The size is part of the key, so each wrong size gets its own line, for example
            // "skipped 3 image(s) of the wrong size (100x90)".
            ++skippedWhy["of the wrong size (" + size + ")"];
            ++skipped_;
            continue;
        }
        frames_.push_back(std::move(frame));
        pixels_.push_back(std::move(image.pixels));
    }
    for (const auto& [why, count] : skippedWhy)
        warnings_.push_back("skipped " + std::to_string(count) + " image(s) " + why);
    if (frames_.empty()) {
        error = "none of the images can be evaluated";
        return false;
    }

    // Sets that may hold the same fingers are named after the run, from how
    // often their same-numbered fingers matched (sameFingerHints).
    std::vector<std::string> models;
    for (const DataFrame& f : frames_)
        if (std::find(models.begin(), models.end(), f.model) == models.end()) models.push_back(f.model);
    // Sorting makes the order of the results independent of the order in which the dataset lists
    // its frames.
    std::sort(models.begin(), models.end());
    for (const std::string& model : models) {
        // Frames of different models are never compared with each other; each plan sees just the
        // indexes of its own model, in ascending order.
        std::vector<int32_t> ofModel;
        for (size_t i = 0; i < frames_.size(); ++i)
            if (frames_[i].model == model) ofModel.push_back(static_cast<int32_t>(i));
        // Results come out by model, then profile, then level, in the order the settings give the
        // last two.
        for (int32_t profile : settings_.matchingProfiles)
        for (int32_t level : settings_.securityLevels) {
            ConfigurationResult result;
            result.config = {model, level, profile, settings_.templateForm, settings_.aligned, settings_.maxRotation};
            ContextPtr context = makeContext(result.config);
            if (!context) {
                error = "cannot make a context for " + result.config.label();
                return false;
            }
            // This context serves only to prove that the configuration works and to read its
            // threshold. It is released at the end of the pass, and the run makes its own.
            result.threshold = kvr::PairComparer(*kvr::fromHandle(context.get())).threshold();
            if (settings_.protocol == Protocol::Pairs)
                planPairs(result, ofModel);
            else if (settings_.storeFingers > 0 ? !planOpenSet(result, ofModel, error)
                                                : !planEnrolVerify(result, ofModel, error))
                return false;
            if (settings_.protocol == Protocol::Pairs) {
                // Without both kinds of attempts one of the two error rates would have nothing to
                // divide by, so the run is refused before any work is done.
                const bool anyImpostor = std::any_of(result.attempts.begin(), result.attempts.end(),
                                                     [](const Attempt& a) { return !a.genuine; });
                const bool anyGenuine = std::any_of(result.attempts.begin(), result.attempts.end(),
                                                    [](const Attempt& a) { return a.genuine; });
                if (!anyImpostor) {
                    error = model + " frames: only one finger, so there are no impostor comparisons to measure";
                    return false;
                }
                if (!anyGenuine) {
                    error = model + " frames: no finger has two impressions, so there are no genuine comparisons";
                    return false;
                }
                // In the pairs protocol each frame is also extracted once per configuration.
                // runPairs counts those steps in doneWork_ too, so the total has to include them.
                totalWork_ += static_cast<int64_t>(ofModel.size());
            }
            totalWork_ += static_cast<int64_t>(result.attempts.size());
            // Pushed in step with results_, so framesOfResult_[c] holds the frames of results_[c].
            framesOfResult_.push_back(ofModel);
            results_.push_back(std::move(result));
        }
    }
    return true;
}

// Both names must stand in one group; groups are not chained. With groups {A, B} and {B, C}, A and
// C still count as different.
bool Evaluation::sameFingerSets(const std::string& a, const std::string& b) const {
    if (a == b) return true;
    for (const std::vector<std::string>& group : settings_.sameFingers)
        if (std::find(group.begin(), group.end(), a) != group.end() &&
            std::find(group.begin(), group.end(), b) != group.end())
            return true;
    return false;
}

// Takes indexes into frames_. Finger numbers mean something only within a set, so equal numbers
// count as one finger only if the sets are the same or declared to be.
bool Evaluation::sameFinger(int32_t a, int32_t b) const {
    const DataFrame& x = frames_[static_cast<size_t>(a)];
    const DataFrame& y = frames_[static_cast<size_t>(b)];
    return x.finger == y.finger && sameFingerSets(x.set, y.set);
}

// Plans ordered pairs, so two frames are compared both ways round. Two fingers with two
// impressions each in one set give 12 pairs: 4 genuine and 8 impostor.
void Evaluation::planPairs(ConfigurationResult& result, const std::vector<int32_t>& frames) {
    std::vector<Attempt> genuine;
    std::vector<std::pair<int32_t, int32_t>> impostors;
    for (int32_t t : frames)
        for (int32_t p : frames) {
            if (t == p) continue;
            const DataFrame& a = frames_[static_cast<size_t>(t)];
            const DataFrame& b = frames_[static_cast<size_t>(p)];
            if (!sameFinger(t, p)) {
                impostors.emplace_back(t, p);
            } else if (a.set == b.set && a.impression != b.impression) {
                Attempt at;
                at.reference = t;
                at.probe = p;
                at.genuine = true;
                genuine.push_back(at);
            }
            // Frames of one impression share pixels, and one finger number
            // across sets holding the same fingers is neither case.
        }
    // A negative setting keeps all impostor pairs, as does one no smaller than the number there
    // is.
    if (settings_.impostors >= 0 && static_cast<size_t>(settings_.impostors) < impostors.size()) {
        // A seeded partial shuffle picks the draw; it is kept in pair order.
        std::mt19937_64 random(settings_.seed);
        const size_t n = static_cast<size_t>(settings_.impostors);
        // Step i swaps a random pair from position i onwards into place i, so after n steps the
        // first n entries are a draw without repeats. n is below the size, so the bound passed to
        // drawBelow is never 0.
        for (size_t i = 0; i < n; ++i) std::swap(impostors[i], impostors[i + drawBelow(random, impostors.size() - i)]);
        impostors.resize(n);
        std::sort(impostors.begin(), impostors.end());
    }
    // Genuine attempts come first and impostors follow; an Attempt is an impostor unless genuine
    // is set.
    result.attempts = std::move(genuine);
    for (const auto& [t, p] : impostors) {
        Attempt at;
        at.reference = t;
        at.probe = p;
        result.attempts.push_back(at);
    }
}

// Appends the touches finger by finger and returns how many there were, so that callers can refuse
// a store with nothing to enrol. An impression number up to and including enrolImpressions is for
// enrolment; the later ones are kept for verification.
int32_t Evaluation::addEnrolTouches(ConfigurationResult& result, const std::vector<int32_t>& frames,
                                    const std::string& set, const std::vector<int32_t>& fingers, int32_t store) {
    // Enrolment touches are attempts with reference -2 and the finger in
    // answer; a store runs them first.
    int32_t added = 0;
    for (int32_t finger : fingers)
        for (int32_t i : frames) {
            const DataFrame& d = frames_[static_cast<size_t>(i)];
            if (d.set == set && d.finger == finger && d.impression <= settings_.enrolImpressions) {
                Attempt at;
                at.probe = i;
                at.reference = -2;
                at.answer = finger;
                at.store = store;
                result.attempts.push_back(at);
                ++added;
            }
        }
    return added;
}

// Plans one store per set: some fingers are enrolled, and the later impressions of all fingers are
// then verified against it. Those of the enrolled fingers are genuine, the rest impostors.
bool Evaluation::planEnrolVerify(ConfigurationResult& result, const std::vector<int32_t>& frames, std::string& error) {
    std::vector<std::string> sets;
    for (int32_t i : frames)
        if (std::find(sets.begin(), sets.end(), frames_[static_cast<size_t>(i)].set) == sets.end())
            sets.push_back(frames_[static_cast<size_t>(i)].set);
    for (const std::string& set : sets) {
        std::set<int32_t> fingers;
        for (int32_t i : frames)
            if (frames_[static_cast<size_t>(i)].set == set) fingers.insert(frames_[static_cast<size_t>(i)].finger);
        SetCounts counts;
        counts.set = set;
        counts.fingers = static_cast<int32_t>(fingers.size());
        std::set<int32_t> enrolled;
        if (settings_.enrolledFingers.empty()) {
            // The default enrols the lower half of the finger numbers, since std::set runs in
            // ascending order. Fingers 1 to 5 give a half of 2, so 1 and 2 are enrolled. The
            // minimum of 1 sends a one-finger set to the message about one finger below.
            const size_t half = std::max<size_t>(1, fingers.size() / 2);
            for (int32_t f : fingers)
                if (enrolled.size() < half) enrolled.insert(f);
        } else {
            // A requested finger that this set lacks is passed over; it is an error only if none
            // of them is present.
            for (int32_t f : settings_.enrolledFingers)
                if (fingers.count(f)) enrolled.insert(f);
        }
        counts.enrolledFingers = static_cast<int32_t>(enrolled.size());
        const std::string where = "set " + set + " (" + result.config.model + ")";
        if (enrolled.empty()) {
            error = where + ": none of the fingers given with --enrolled-fingers is in it";
            return false;
        }
        // enrolled is a subset of fingers, so equal sizes mean that no finger is left to act as an
        // impostor.
        if (enrolled.size() == fingers.size()) {
            error = where + (fingers.size() == 1 ? " has one finger" : ": every finger is enrolled") +
                    ", so there are no impostor touches to measure";
            return false;
        }
        StorePlan plan;
        // The index that counts will have once it is pushed at the end of this pass; nothing may
        // be added to result.sets in between.
        plan.set = result.sets.size();
        plan.fingers.assign(enrolled.begin(), enrolled.end());
        // The store owns the attempts from begin up to, not including, end. Both are taken from
        // the list size, so its touches must be appended without a gap, enrolments first.
        plan.begin = result.attempts.size();
        counts.stores = 1;
        size_t probes = 0;
        counts.enrolTouches = addEnrolTouches(result, frames, set, plan.fingers, static_cast<int32_t>(result.stores.size()));
        if (counts.enrolTouches == 0) {
            error = where + ": no frame of impressions 1 to " + std::to_string(settings_.enrolImpressions) + " to enrol";
            return false;
        }
        for (int32_t f : fingers)
            for (int32_t i : frames) {
                const DataFrame& d = frames_[static_cast<size_t>(i)];
                if (d.set == set && d.finger == f && d.impression > settings_.enrolImpressions) {
                    Attempt at;
                    at.probe = i;
                    // For a verification the reference is the finger that was really presented,
                    // and the run compares the answer with it.
                    at.reference = f;
                    at.genuine = enrolled.count(f) > 0;
                    result.attempts.push_back(at);
                    ++probes;
                }
            }
        if (probes == 0) {
            error = where + ": no frame of an impression after " + std::to_string(settings_.enrolImpressions) +
                    " to verify";
            return false;
        }
        plan.end = result.attempts.size();
        // Stamps the store number on the probes as well, before the plan is pushed and that number
        // moves on.
        for (size_t a = plan.begin; a < plan.end; ++a) result.attempts[a].store = static_cast<int32_t>(result.stores.size());
        result.stores.push_back(std::move(plan));
        result.sets.push_back(counts);
    }
    return true;
}

bool Evaluation::impostorSet(const std::string& set) const {
    return std::find(settings_.impostorSets.begin(), settings_.impostorSets.end(), set) != settings_.impostorSets.end();
}

// Splits each set into stores of storeFingers fingers and verifies against each one both its own
// fingers and fingers it does not hold. Sets named as impostor sets get no store; they only supply
// touches.
bool Evaluation::planOpenSet(ConfigurationResult& result, const std::vector<int32_t>& frames, std::string& error) {
    const std::string& model = result.config.model;
    std::vector<std::string> sets;
    for (int32_t i : frames)
        if (std::find(sets.begin(), sets.end(), frames_[static_cast<size_t>(i)].set) == sets.end())
            sets.push_back(frames_[static_cast<size_t>(i)].set);
    // A misspelt name, or a set without frames of this model, is reported here instead of silently
    // giving no touches.
    for (const std::string& named : settings_.impostorSets)
        if (std::find(sets.begin(), sets.end(), named) == sets.end()) {
            error = "impostor set " + named + " has no " + model + " frames";
            return false;
        }
    const int32_t n = settings_.storeFingers;
    for (const std::string& set : sets) {
        if (impostorSet(set)) continue;
        std::set<int32_t> fingerSet;
        for (int32_t i : frames)
            if (frames_[static_cast<size_t>(i)].set == set) fingerSet.insert(frames_[static_cast<size_t>(i)].finger);
        const std::vector<int32_t> fingers(fingerSet.begin(), fingerSet.end());
        const int32_t f = static_cast<int32_t>(fingers.size());
        const std::string where = "set " + set + " (" + model + ")";
        // With more places than fingers the wrap-round would put one finger into the same store
        // twice.
        if (n > f) {
            error = where + " has " + std::to_string(f) + " finger(s), fewer than --store-fingers " + std::to_string(n);
            return false;
        }
        SetCounts counts;
        counts.set = set;
        counts.fingers = f;
        // Every finger falls into at least one store, so the whole set counts as enrolled.
        counts.enrolledFingers = f;
        // Rounded up: 7 fingers in stores of 3 give (7 + 2) / 3 = 3 stores.
        counts.stores = (f + n - 1) / n;
        const size_t setIndex = result.sets.size();
        int64_t genuineProbes = 0;
        for (int32_t k = 0; k < counts.stores; ++k) {
            // Store k holds n consecutive fingers; the last one wraps round to
            // the first fingers, so that every store holds n.
            StorePlan plan;
            plan.set = setIndex;
            // For 7 fingers and stores of 3, the last store takes positions 6, 7 and 8 modulo 7,
            // which are 6, 0 and 1. The fingers at 0 and 1 are thus tested in two stores.
            for (int32_t j = 0; j < n; ++j) plan.fingers.push_back(fingers[static_cast<size_t>((k * n + j) % f)]);
            const std::set<int32_t> held(plan.fingers.begin(), plan.fingers.end());
            const int32_t store = static_cast<int32_t>(result.stores.size());
            plan.begin = result.attempts.size();
            const int32_t enrolTouches = addEnrolTouches(result, frames, set, plan.fingers, store);
            counts.enrolTouches += enrolTouches;
            if (enrolTouches == 0) {
                error = where + ": no frame of impressions 1 to " + std::to_string(settings_.enrolImpressions) +
                        " to enrol";
                return false;
            }
            int64_t impostors = 0;
            for (int32_t i : frames) {
                const DataFrame& d = frames_[static_cast<size_t>(i)];
                Attempt at;
                at.probe = i;
                at.reference = d.finger;
                at.store = store;
                const ImpostorSource from = settings_.impostorsFrom;
                if (d.set == set) {
                    // A finger of the same set that this store does not hold is an impostor with
                    // all its impressions, since none of them was enrolled here. A held finger
                    // counts as genuine only with impressions after the enrolment ones.
                    if (held.count(d.finger) == 0 && from != ImpostorSource::ImpostorSets)
                        ++impostors;
                    else if (held.count(d.finger) != 0 && d.impression > settings_.enrolImpressions)
                        at.genuine = true;
                    else
                        continue;  // enrolled from, or not asked for
                } else if ((from == ImpostorSource::AllSets && !sameFingerSets(d.set, set)) ||
                           (from == ImpostorSource::ImpostorSets && impostorSet(d.set))) {
                    // The touch comes from another set, so its finger number may equal one in the
                    // store without being that finger. genuine stays false, and the run then
                    // counts any accepted finger as a false accept.
                    ++impostors;
                } else {
                    continue;
                }
                genuineProbes += at.genuine;
                result.attempts.push_back(at);
            }
            // Impostors are required of each store, but genuine probes only of the set as a whole:
            // a store whose fingers have no later impression passes if another store of the set
            // has some.
            if (impostors == 0) {
                error = where + ": store " + std::to_string(k + 1) + " has no impostor touches to verify" +
                        (settings_.impostorsFrom == ImpostorSource::SameSet        ? " from its own set"
                         : settings_.impostorsFrom == ImpostorSource::ImpostorSets ? " from the impostor sets"
                                                                                    : "");
                return false;
            }
            plan.end = result.attempts.size();
            result.stores.push_back(std::move(plan));
        }
        if (genuineProbes == 0) {
            error = where + ": no frame of an impression after " + std::to_string(settings_.enrolImpressions) +
                    " to verify";
            return false;
        }
        result.sets.push_back(counts);
    }
    // Happens when the loop skipped every set of this model because all are named as impostor
    // sets.
    if (result.sets.empty()) {
        error = model + " frames: every set is an impostor set, so there is no store to verify against";
        return false;
    }
    return true;
}

// Call it after prepare has succeeded. stop may be null; otherwise another thread can set it to
// end the run early, and the attempts finished by then keep their results.
void Evaluation::run(const std::atomic<bool>* stop) {
    const Clock::time_point start = Clock::now();
    if (settings_.protocol == Protocol::Pairs)
        runPairs(stop);
    else
        runEnrolVerify(stop);
    wallSeconds_ = microsSince(start) / 1e6;
    // Read after the work has ended, so a stop that arrives during the last item also marks the
    // run as interrupted.
    interrupted_ = stop && stop->load();
}

// Works in two phases: all features are extracted first, then the pairs are compared. The join
// between them lets the comparisons read the features from any thread without locks.
void Evaluation::runPairs(const std::atomic<bool>* stop) {
    const int32_t workers = settings_.workers;
    // Features of every frame, once per configuration.
    std::vector<std::vector<kvr::FeatureSet>> features(results_.size());
    std::vector<std::pair<size_t, size_t>> extractions;  // (configuration, position in its frames)
    for (size_t c = 0; c < results_.size(); ++c) {
        // Sized for all frames so that the frame numbers in the attempts index it directly; the
        // places of other models' frames stay empty.
        features[c].resize(frames_.size());
        for (size_t j = 0; j < framesOfResult_[c].size(); ++j) extractions.emplace_back(c, j);
    }
    std::vector<std::map<size_t, ContextPtr>> contexts(static_cast<size_t>(workers));
    auto contextFor = [&](int32_t worker, size_t c) -> SensorContext* {
        // Contexts are made on first use, one per worker and configuration, and are not shared
        // between threads.
        ContextPtr& slot = contexts[static_cast<size_t>(worker)][c];
        if (!slot) slot = makeContext(results_[c].config);
        return slot.get();
    };
    std::vector<double> extractMicros(extractions.size());
    parallelFor(workers, static_cast<int64_t>(extractions.size()), stop, [&](int32_t worker, int64_t i) {
        const auto [c, j] = extractions[static_cast<size_t>(i)];
        const size_t frame = static_cast<size_t>(framesOfResult_[c][j]);
        const Clock::time_point t = Clock::now();
        const std::vector<uint8_t>& px = pixels_[frame];
        // A failed extraction leaves no features: every comparison scores 0.
        kvr::touchFeatures(*kvr::fromHandle(contextFor(worker, c)), px.data(), static_cast<int32_t>(px.size()),
                           features[c][frame]);
        // Each task writes its own element; the sums are formed after the join, so the totals need
        // no locking.
        extractMicros[static_cast<size_t>(i)] = microsSince(t);
        ++doneWork_;
    });
    for (size_t i = 0; i < extractions.size(); ++i) {
        ConfigurationResult& r = results_[extractions[i].first];
        r.extractSeconds += extractMicros[i] / 1e6;
        // An element still at 0 belongs to a frame that was not reached before a stop, so it is
        // not counted as an extraction.
        r.extractions += extractMicros[i] > 0;
    }
    // After a stop some features may be missing, and comparing them would record scores of 0 that
    // say nothing about the matcher.
    if (stop && stop->load()) return;

    // Declared after contexts and therefore destroyed before them, so no comparer outlives the
    // context it was made from.
    std::vector<std::map<size_t, std::unique_ptr<kvr::PairComparer>>> comparers(static_cast<size_t>(workers));
    std::vector<std::pair<size_t, size_t>> tasks;
    for (size_t c = 0; c < results_.size(); ++c)
        for (size_t a = 0; a < results_[c].attempts.size(); ++a) tasks.emplace_back(c, a);
    parallelFor(workers, static_cast<int64_t>(tasks.size()), stop, [&](int32_t worker, int64_t i) {
        const auto [c, a] = tasks[static_cast<size_t>(i)];
        std::unique_ptr<kvr::PairComparer>& comparer = comparers[static_cast<size_t>(worker)][c];
        // Made before the clock starts, so its set-up cost does not show up in the time of the
        // first comparison.
        if (!comparer) comparer = std::make_unique<kvr::PairComparer>(*kvr::fromHandle(contextFor(worker, c)));
        Attempt& at = results_[c].attempts[a];
        const Clock::time_point t = Clock::now();
        const kvr::PairComparison r = comparer->compare(features[c][static_cast<size_t>(at.reference)],
                                                        features[c][static_cast<size_t>(at.probe)]);
        at.micros = microsSince(t);
        at.score = r.score;
        at.decision = r.accepted ? Decision::Accepted : Decision::Refused;
        at.done = true;
        ++doneWork_;
    });
    for (ConfigurationResult& r : results_)
        for (const Attempt& at : r.attempts) r.compareSeconds += at.micros / 1e6;
}

void Evaluation::runEnrolVerify(const std::atomic<bool>* stop) {
    // One job per configuration and store, each with its own context, store
    // and counts, run in plan order within the job; the counts of a set's
    // stores are summed afterwards.
    std::vector<std::pair<size_t, size_t>> jobs;
    // Each job counts into its own element. Stores of one set run at the same time, and counting
    // into the shared set directly would be a data race.
    std::vector<std::vector<SetCounts>> storeCounts(results_.size());
    for (size_t c = 0; c < results_.size(); ++c) {
        storeCounts[c].resize(results_[c].stores.size());
        for (size_t s = 0; s < results_[c].stores.size(); ++s) jobs.emplace_back(c, s);
    }
    // The attempts within a job run one after another, because verifying needs the enrolments
    // before it. The attempt ranges of the stores do not overlap, so jobs can write their results
    // freely.
    parallelFor(settings_.workers, static_cast<int64_t>(jobs.size()), stop, [&](int32_t, int64_t j) {
        const auto [c, s] = jobs[static_cast<size_t>(j)];
        ConfigurationResult& result = results_[c];
        const StorePlan& plan = result.stores[s];
        SetCounts& counts = storeCounts[c][s];
        ContextPtr context = makeContext(result.config);
        // Must be set before the first touch: with verifyUpdates off, a verification should not
        // alter the store that the later ones are measured against.
        if (context && !settings_.verifyUpdates) KVR_SetAdaptiveMode(context.get(), 0, 0);
        // The store of a large set outgrows 8 MB; under the original room rule
        // every enrolment after that would fail for want of 30,600,000 free
        // bytes. Right-sized, a call needs only what it writes, and the
        // results are those of an unbounded buffer.
        if (context) KVR_SetRightSizedStores(context.get(), 1);
        // The store points into this buffer, so it has to live as long as the job. Each running
        // job holds one, so memory use grows with the number of workers.
        std::vector<uint8_t> buffer(static_cast<size_t>(KVR_MEMORY_CHUNK_SIZE) + 8000000);
        TemplateStoreDesc store{};
        store.kind = KVR_STORE_MEMORY;
        store.buffer = buffer.data();
        store.capacity = static_cast<int32_t>(buffer.size());
        for (size_t a = plan.begin; a < plan.end; ++a) {
            // Leaves the job before counts.done is set, so the set is later reported as
            // incomplete.
            if (stop && stop->load()) return;
            Attempt& at = result.attempts[a];
            const DataFrame& frame = frames_[static_cast<size_t>(at.probe)];
            const std::vector<uint8_t>& px = pixels_[static_cast<size_t>(at.probe)];
            const int32_t size = static_cast<int32_t>(px.size());
            const Clock::time_point t = Clock::now();
            // -2 marks an enrolment touch; answer then holds the finger number to enrol under, as
            // addEnrolTouches planned it.
            if (at.reference == -2) {
                const int32_t r = KVR_Enrol(context.get(), px.data(), size, at.answer, nullptr, &store);
                at.micros = microsSince(t);
                at.decision = r >= 0 ? Decision::Accepted : Decision::Failed;
                // Both kinds of failure are marked Failed on the attempt; only the counts keep a
                // touch without data apart from the other errors.
                if (r == KVR_ERR_NO_DATA) ++counts.enrolNoKeypoints;
                else if (r < 0) ++counts.enrolErrors;
            } else {
                int32_t r = 0;
                if (settings_.attemptScores) {
                    // The same decision as KVR_Verify under profile 1, plus the
                    // best finger's score, the threshold and the comparisons:
                    // the call compares every sample, so the score is the
                    // finger's best, not the first passing one KVR_Verify
                    // may stop at.
                    KvrVerifyResult record{};
                    record.size = sizeof record;
                    r = KVR_VerifyWithResult(context.get(), px.data(), size, &store, &record);
                    at.score = record.score;
                    at.threshold = record.threshold;
                    at.comparisons = record.samplesCompared;
                    at.best = record.finger;
                } else {
                    r = KVR_Verify(context.get(), px.data(), size, &store);
                }
                at.micros = microsSince(t);
                // A result of 0 or more is the finger that matched, and a negative one is an error
                // code.
                at.answer = r;
                // An empty store (every enrolment failed) refuses every touch.
                const bool refused = r == KVR_ERR_NO_MATCH || r == KVR_ERR_NO_DATA;
                if (at.genuine) {
                    ++counts.genuine;
                    // For a touch of finger 3, an answer of 3 is accepted and 5 is a wrong finger;
                    // no match is refused, and any other negative code is a failure.
                    at.decision = r == at.reference ? Decision::Accepted
                                  : r >= 0          ? Decision::WrongFinger
                                  : refused         ? Decision::Refused
                                                    : Decision::Failed;
                    counts.genuineAccepted += r == at.reference;
                    // Counts a second time those genuine touches whose coverage share reaches the
                    // limit. A frame without an entry in the coverage table is left out of both
                    // matchable counts.
                    const auto share = settings_.coverage.find(frame.name);
                    if (share != settings_.coverage.end() && share->second >= settings_.matchableShare) {
                        ++counts.matchable;
                        counts.matchableAccepted += r == at.reference;
                    }
                    counts.genuineRefused += refused;
                    counts.wrongFinger += r >= 0 && r != at.reference;
                } else {
                    ++counts.impostor;
                    // Any finger at all counts as an acceptance here, even one with the same
                    // number as the reference.
                    at.decision = r >= 0 ? Decision::Accepted : refused ? Decision::Refused : Decision::Failed;
                    counts.impostorAccepted += r >= 0;
                }
                // Refusals are valid outcomes; other negative codes count as errors for genuine
                // and impostor touches alike.
                if (r < 0 && !refused) ++counts.errors;
            }
            at.done = true;
            ++doneWork_;
        }
        counts.done = true;
    });
    for (size_t c = 0; c < results_.size(); ++c) {
        ConfigurationResult& r = results_[c];
        // Starts from true so that the loop below can combine the stores: one unfinished store is
        // enough to make its set not done.
        for (SetCounts& set : r.sets) set.done = true;
        for (size_t s = 0; s < r.stores.size(); ++s) {
            SetCounts& set = r.sets[r.stores[s].set];
            const SetCounts& counts = storeCounts[c][s];
            // The plan's figures (fingers, stores, enrolment touches) stay.
            SetCounts run = counts;
            // The set already holds these four from the plan, and add would otherwise sum into
            // them whatever the job's counts contain.
            run.stores = run.fingers = run.enrolledFingers = run.enrolTouches = 0;
            set.add(run);
            set.done = set.done && counts.done;
        }
        // Includes the enrolment touches as well as the verifications, since both record their
        // time in micros.
        for (const Attempt& at : r.attempts) r.compareSeconds += at.micros / 1e6;
    }
}

}  // namespace kvreval
