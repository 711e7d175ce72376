// The evaluation engine behind `kvr eval`: loads the frames of a dataset
// once, then runs one protocol for every configuration (a sensor model at a
// security level) and keeps every attempt.
//   enrol-verify: per set a fresh context and memory store; the enrolled
//     fingers are enrolled with KVR_Enrol from every frame of impressions
//     1..E, then every frame of the later impressions of every finger of the
//     set is verified with KVR_Verify, the way a host uses the library.
//     Open set (storeFingers > 0): each set's fingers are split into stores
//     of that many fingers, rotated so that every finger is in one; each
//     store verifies the later impressions of its own fingers (genuine) and
//     every frame of every finger it does not hold (impostor attempts), from
//     its own set and, with impostors from all sets, from every other set
//     that does not hold the same fingers, impostor-only sets included; or
//     from the impostor-only sets alone.
//   pairs: the features of every frame are extracted once per configuration;
//     every ordered pair of frames of different impressions of one finger is
//     a genuine comparison, every ordered pair of frames of different fingers
//     an impostor comparison (all, or a seeded draw), each scored 1:1.
// Work runs on N threads with a context each; attempts are stored at fixed
// positions, so the results do not depend on the number of threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "EvalCrop.h"
#include "EvalDataset.h"
#include "matching/consensus/AlignedSearch.h"

namespace kvreval {

enum class Protocol { EnrolVerify, Pairs };
enum class ImpostorSource { SameSet, AllSets, ImpostorSets };
const char* protocolName(Protocol p);

struct Configuration {
    std::string model;  // library model name
    int32_t securityLevel = 0;
    int32_t matchingProfile = 0;
    int32_t templateForm = 0;  // KVR_TEMPLATE_FULL or KVR_TEMPLATE_COMPACT
    // Profile 1 verification's shortcut search: unset, the model's own; set,
    // this one (stride 0: the exact search).
    std::optional<kvr::AlignedSearchOptions> aligned;
    // Profile 1 verification's largest turn in degrees: unset, the model's own.
    std::optional<double> maxRotation;
    std::string label() const;  // "vq40c level 0", "vq40c profile 1 level 0"
};

struct EvalSettings {
    Protocol protocol = Protocol::EnrolVerify;
    std::vector<int32_t> securityLevels{0};
    std::vector<int32_t> matchingProfiles{0};
    int32_t workers = 1;
    uint64_t seed = 1;
    int32_t enrolImpressions = 4;
    int32_t templateForm = 0;  // enrol-verify: the stores' template form (KVR_SetTemplateForm)
    std::optional<kvr::AlignedSearchOptions> aligned;  // profile 1: as Configuration::aligned
    std::optional<double> maxRotation;                 // profile 1: as Configuration::maxRotation
    std::vector<int32_t> enrolledFingers;  // empty: the first half of each set's fingers
    int32_t storeFingers = 0;              // > 0: open set, stores of this many fingers
    bool attemptScores = false;            // enrol-verify: verify with the result record, keeping its scores
    bool verifyUpdates = true;             // enrol-verify: verification merges matching touches (the default)
    ImpostorSource impostorsFrom = ImpostorSource::AllSets;  // open set only
    std::vector<std::string> impostorSets; // sets that only give impostor attempts (open set)
    int64_t impostors = -1;                // pairs: < 0 every impostor pair, else a draw of this many
    // Groups of sets that hold the same fingers under the same numbers:
    // frames of one finger number across such sets are never impostors.
    std::vector<std::vector<std::string>> sameFingers;
    // enrol-verify: the share of each genuine probe frame (by file name) that
    // lies on its finger's enrolled area, as measured outside the library;
    // probes with at least matchableShare count as matchable too.
    std::map<std::string, double> coverage;
    double matchableShare = 0.3;
    std::string model;    // every frame is of this model; empty: manifest or image size
    bool strict = false;  // refuse unreadable or wrong-sized images instead of skipping them
    EvalCrop crop;        // frames cut out of larger images
};

enum class Decision : uint8_t { Accepted, Refused, WrongFinger, Failed };
const char* decisionName(Decision d);

struct Attempt {
    int32_t probe = -1;      // frame index
    int32_t reference = -1;  // pairs: template frame; enrol-verify: the probe's finger
    int32_t answer = -1;     // enrol-verify: the finger returned, or the error code
    int32_t store = -1;      // enrol-verify: the store verified against
    bool genuine = false;
    bool done = false;
    Decision decision = Decision::Refused;
    float score = -1;        // pairs; enrol-verify with attemptScores: the best finger's score; else -1
    float threshold = -1;    // enrol-verify with attemptScores: the attempt's least accepted score
    int32_t comparisons = 0; // enrol-verify with attemptScores: samples the touch was compared with
    int32_t best = -1;       // enrol-verify with attemptScores: the accepted or best-scoring finger
    double micros = 0;
};

struct SetCounts {
    std::string set;
    int32_t stores = 0;
    int32_t fingers = 0;
    int32_t enrolledFingers = 0;
    int32_t enrolTouches = 0;
    int32_t enrolNoKeypoints = 0;   // touches KVR_Enrol refused for lack of keypoints
    int32_t enrolErrors = 0;
    int64_t genuine = 0, genuineAccepted = 0, genuineRefused = 0, wrongFinger = 0;
    int64_t impostor = 0, impostorAccepted = 0;
    int64_t errors = 0;             // verifications failing with another error
    int64_t matchable = 0, matchableAccepted = 0;  // genuine probes listed in the coverage at matchableShare
    bool done = false;

    // A false match is an impostor touch accepted or a genuine touch taken
    // for another finger; every verification is one attempt.
    int64_t falseMatches() const { return impostorAccepted + wrongFinger; }
    int64_t attempts() const { return genuine + impostor; }
    void add(const SetCounts& other);  // sums the counts, fingers and stores included
};

// One store of the enrol-verify protocol: a set's enrolled fingers.
struct StorePlan {
    size_t set = 0;  // index into ConfigurationResult::sets
    std::vector<int32_t> fingers;
    size_t begin = 0, end = 0;  // its attempts in ConfigurationResult::attempts, enrolment first
};

struct ConfigurationResult {
    Configuration config;
    float threshold = 0;            // pairs: accepted when score >= threshold
    std::vector<Attempt> attempts;  // planned order; `done` marks those run
    std::vector<SetCounts> sets;    // enrol-verify, per set of the stores
    std::vector<StorePlan> stores;  // enrol-verify
    double extractSeconds = 0;      // pairs: summed feature extraction time
    int64_t extractions = 0;        // pairs: frames whose features were extracted
    double compareSeconds = 0;      // summed time of the attempts
};

class Evaluation {
public:
    explicit Evaluation(EvalSettings settings);

    // Loads the images and plans the attempts. False with a message on input
    // that gives nothing to measure; skipped images land in warnings().
    bool prepare(const Dataset& data, std::string& error);
    // Runs until done or until *stop becomes true (stop may be null).
    void run(const std::atomic<bool>* stop);

    int64_t totalWork() const { return totalWork_; }
    int64_t doneWork() const { return doneWork_.load(); }
    bool interrupted() const { return interrupted_; }
    double wallSeconds() const { return wallSeconds_; }

    const EvalSettings& settings() const { return settings_; }
    const std::vector<DataFrame>& frames() const { return frames_; }
    const std::vector<ConfigurationResult>& results() const { return results_; }
    const std::vector<std::string>& warnings() const { return warnings_; }
    int64_t skippedFrames() const { return skipped_; }

private:
    void planPairs(ConfigurationResult& result, const std::vector<int32_t>& frames);
    bool planEnrolVerify(ConfigurationResult& result, const std::vector<int32_t>& frames, std::string& error);
    bool planOpenSet(ConfigurationResult& result, const std::vector<int32_t>& frames, std::string& error);
    bool impostorSet(const std::string& set) const;
    // Plans the enrolment touches of the fingers into a store; their number.
    int32_t addEnrolTouches(ConfigurationResult& result, const std::vector<int32_t>& frames, const std::string& set,
                            const std::vector<int32_t>& fingers, int32_t store);
    void runPairs(const std::atomic<bool>* stop);
    void runEnrolVerify(const std::atomic<bool>* stop);
    bool sameFinger(int32_t a, int32_t b) const;
    bool sameFingerSets(const std::string& a, const std::string& b) const;

    EvalSettings settings_;
    std::vector<DataFrame> frames_;
    std::vector<std::vector<uint8_t>> pixels_;
    std::vector<std::vector<int32_t>> framesOfResult_;  // frame indices per configuration
    std::vector<ConfigurationResult> results_;
    std::vector<std::string> warnings_;
    int64_t skipped_ = 0;
    int64_t totalWork_ = 0;
    std::atomic<int64_t> doneWork_{0};
    bool interrupted_ = false;
    double wallSeconds_ = 0;
};

}  // namespace kvreval
