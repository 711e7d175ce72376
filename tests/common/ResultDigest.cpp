/*
 * Runs detection, pair comparison, enrolment and verification over real frames and writes one text
 * line per result. writeDigest splits a scope into model, set and, where fingers are grouped,
 * group, and gives each piece to its own ModelSetDigest. That object loads its frames and then
 * passes state from step to step: detection stores the features that pair matching reads, and
 * enrolment returns the store bytes from which both verification passes start. Frames are sorted
 * by path, so the order of lines does not depend on the order of the manifest.
 */
#include "common/ResultDigest.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "common/TestData.h"
#include "featuredetector/FeatureDetector.h"
#include "kvr.h"
#include "matching/IPMatcher.h"
#include "matching/MatchResult.h"
#include "matching/MatchingProfile.h"
#include "matching/SampleMatching.h"
#include "sensor/SensorRegistry.h"
#include "template/Template.h"

namespace kvrtest {
namespace {

// FNV-1a over 64 bits: enough to tell two results apart, and needs nothing.
class Hash {
public:
    // The state carries over between calls, so bytes added in two pieces hash the same as in one;
    // callers that need a boundary must hash a length as well.
    void add(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) value_ = (value_ ^ p[i]) * 0x100000001b3ull;
    }
    template <class T>
    void addValue(const T& v) {
        // Hashes the value as it lies in memory, so T must have no padding or pointers if equal
        // values are to hash alike.
        add(&v, sizeof v);
    }
    void addRecords(const kvr::FeatureSet& set) {
        // The count goes in first because the records carry no boundaries: samples of 3 and 2
        // records would otherwise hash like samples of 2 and 3 made of the same bytes.
        addValue(static_cast<uint64_t>(set.size()));
        if (!set.empty()) add(set.data(), set.size() * sizeof(kvr::KeypointRecord));
    }
    std::string hex() const {
        // Sixteen zero-padded digits and the terminating null.
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value_));
        return text;
    }

private:
    uint64_t value_ = 0xcbf29ce484222325ull;
};

// Prints the exact bit pattern, so a score that moves by its last bit still shows, where rounded
// decimals could hide it; 1.0f gives 3f800000.
std::string floatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    char text[9];
    std::snprintf(text, sizeof text, "%08x", bits);
    return text;
}

// Keeps the location of the data folder out of the digest: /data/frames/88x88/a.pgm becomes a.pgm,
// and a path without a slash is returned whole.
std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Frame {
    FrameEntry entry;
    GreyImage image;
    kvr::FeatureSet features;
};

bool contains(const std::vector<int>& list, int v) { return std::find(list.begin(), list.end(), v) != list.end(); }

}  // namespace

// The descriptor is a copy, but its pointers still refer to the caller's path or buffer. The hash
// follows the order in which fingerIds lists the fingers, so a mere reordering changes it.
std::string storeContent(TemplateStoreDesc desc) {
    kvr::Template tpl(0, &desc);
    const int32_t r = tpl.open();
    // An error code of -3, for example, gives "open-3", which cannot be mistaken for a 16-digit
    // hash.
    if (r != 0) return "open" + std::to_string(r);
    Hash h;
    std::vector<int32_t> ids;
    tpl.fingerIds(ids);
    for (int32_t id : ids) {
        kvr::SampleList samples;
        tpl.getSamples(id, samples);
        h.addValue(id);
        h.addValue(static_cast<uint64_t>(samples.size()));
        for (const kvr::FeatureSet& s : samples) h.addRecords(s);
    }
    return h.hex();
}

namespace {

// The buffer must stay declared before desc: members are initialised in declaration order, and
// desc takes its pointer and size from the buffer. A copy of this struct would have a desc that
// still points into the first one's buffer.
struct MemoryStore {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(KVR_MEMORY_CHUNK_SIZE + 16000000);
    TemplateStoreDesc desc{KVR_STORE_MEMORY, nullptr, buffer.data(), 0, static_cast<int32_t>(buffer.size())};
};

class ModelSetDigest {
public:
    ModelSetDigest(const DigestScope& scope, const std::string& model, const std::string& set, std::ostream& out)
        : scope_(scope), model_(model), set_(set), out_(out) {}

    // With no frames it writes nothing, and the later steps may rely on frames_ holding at least
    // one.
    void run() {
        if (!loadFrames()) return;
        detectFrames();
        matchPairs();
        const std::vector<uint8_t> store = enrolFingers();
        // Each pass copies the enrolled bytes into a store of its own, so neither sees what the
        // other did to it.
        verifyProbes(store, false);
        verifyProbes(store, true);
    }

private:
    bool loadFrames() {
        for (const FrameEntry& e : framesOfModel(model_)) {
            if (e.db != set_ || !(contains(scope_.enrolFingers, e.finger) || contains(scope_.impostorFingers, e.finger)))
                continue;
            Frame f{e, readPgm(e.file), {}};
            // readPgm reports failure as width 0; such a frame is left out and gets no line.
            if (f.image.width > 0) frames_.push_back(std::move(f));
        }
        std::sort(frames_.begin(), frames_.end(),
                  [](const Frame& a, const Frame& b) { return a.entry.file < b.entry.file; });
        return !frames_.empty();
    }

    void detectFrames() {
        std::unique_ptr<kvr::SensorContext> context(kvr::createContext(modelNameFor(model_)));
        std::unique_ptr<kvr::FeatureDetector> detector;
        // A profile other than 0 supplies its own detector, so the F lines hash the keypoints that
        // belong to that profile.
        if (scope_.profile == 0) {
            detector = kvr::createFeatureDetector(*context);
        } else {
            context->matchingProfile = scope_.profile;
            std::unique_ptr<kvr::UBCMatcher> matcher = kvr::createMatcher(*context);
            detector = kvr::createMatchingProfile(*context, *matcher)->createDetector(*context);
        }
        for (Frame& f : frames_) {
            detector->detect(f.image.pixels.data(), f.image.width, f.image.height);
            // Kept in the frame because matchPairs compares these features instead of detecting
            // again.
            f.features = detector->features();
            Hash h;
            h.addRecords(f.features);
            out_ << "F " << model_ << ' ' << baseName(f.entry.file) << " n=" << f.features.size() << " h=" << h.hex()
                 << '\n';
        }
    }

    void matchPairs() {
        std::unique_ptr<kvr::SensorContext> context(kvr::createContext(modelNameFor(model_)));
        context->matchingProfile = scope_.profile;
        std::unique_ptr<kvr::UBCMatcher> matcher = kvr::createMatcher(*context);
        std::unique_ptr<kvr::MatchingProfile> profile = kvr::createMatchingProfile(*context, *matcher);
        // Pointers into frames_ stay valid because nothing is added to it after loadFrames.
        std::vector<const Frame*> chosen;
        for (const Frame& f : frames_)
            if (scope_.pairsOfAllFrames || f.entry.k == 0) chosen.push_back(&f);
        for (size_t i = 0; i < chosen.size(); ++i) {
            // Starting past i compares each pair once and no frame with itself: 40 chosen frames
            // give 40 * 39 / 2 = 780 lines.
            for (size_t j = i + 1; j < chosen.size(); ++j) {
                if (scope_.profile != 0) {
                    // The profile's comparison of the pair: verdict, sample,
                    // merge decision and inliers.
                    kvr::MatchResult result;
                    // The later frame stands in for a stored finger with a single sample, and the
                    // earlier one is compared against it.
                    const kvr::SampleList samples{chosen[j]->features};
                    const int32_t r = profile->matchFinger(samples, chosen[i]->features, result);
                    Hash h;
                    for (const auto& [t, p] : result.inliers) {
                        h.addValue(t);
                        h.addValue(p);
                    }
                    // These fields differ from those written under profile 0, so P lines of the
                    // two kinds cannot be compared with each other.
                    out_ << "P " << model_ << ' ' << baseName(chosen[i]->entry.file) << ' '
                         << baseName(chosen[j]->entry.file) << " r=" << r << " sample=" << result.templateIndex
                         << " mergeable=" << result.mergeable << " inliers=" << result.inliers.size() << ':'
                         << h.hex() << '\n';
                    continue;
                }
                kvr::KeypointPairSet inliers;
                bool mergeable = false;
                kvr::MatchDetails d;
                const int32_t r =
                    kvr::matchSamples(*matcher, chosen[i]->features, chosen[j]->features, &inliers, &mergeable, &d);
                // The number of inliers is printed beside the hash, so it is not hashed as well.
                Hash h;
                for (const auto& [t, p] : inliers) {
                    h.addValue(t);
                    h.addValue(p);
                }
                out_ << "P " << model_ << ' ' << baseName(chosen[i]->entry.file) << ' '
                     << baseName(chosen[j]->entry.file) << " r=" << r << " pairs=" << d.candidatePairs
                     << " total=" << d.total << " score=" << floatBits(d.score) << " overlap=" << d.overlap
                     << " accepted=" << d.accepted << " mergeable=" << mergeable << " inliers=" << inliers.size()
                     << ':' << h.hex() << '\n';
            }
        }
    }

    // Returns null when the set lacks that frame or it could not be read; enrolFingers then skips
    // the touch.
    const Frame* frameOf(int finger, int impression, int k) const {
        for (const Frame& f : frames_)
            if (f.entry.finger == finger && f.entry.impression == impression && f.entry.k == k) return &f;
        return nullptr;
    }

    // Taken from the first frame and used for all, so the frames of one model must share their
    // dimensions; 88x88 gives 7744 bytes.
    int32_t frameSize() const { return static_cast<int32_t>(frames_.front().image.pixels.size()); }

    // Impressions 1 to 4, frames 0 and 1 of each finger, one store for all;
    // returns the used bytes of the store.
    std::vector<uint8_t> enrolFingers() {
        SensorContext* context = KVR_ContextInit(modelNameFor(model_));
        KVR_SetMatchingProfile(context, scope_.profile);
        MemoryStore store;
        for (int finger : scope_.enrolFingers) {
            int touch = 0;
            for (int impression = 1; impression <= 4; ++impression) {
                for (int k = 0; k <= 1; ++k) {
                    const Frame* f = frameOf(finger, impression, k);
                    if (!f) continue;
                    const int32_t coverage =
                        KVR_Enrol(context, f->image.pixels.data(), frameSize(), finger, nullptr, &store.desc);
                    // Only frames that exist advance the touch number, so it runs without gaps
                    // from 0 to at most 7. A failed enrolment is recorded through its return value
                    // and does not end the loop.
                    out_ << "E " << model_ << ' ' << set_ << ' ' << finger << " touch=" << touch++
                         << " coverage=" << coverage << " store=" << storeContent(store.desc) << '\n';
                }
            }
        }
        KVR_ContextDeinit(context);
        // Only the used part is returned, not the whole buffer of more than 16 MB.
        return {store.buffer.begin(), store.buffer.begin() + store.desc.usedSize};
    }

    // Impressions 5 onwards (to 8 in the FVC sets, 6 in fcj2020), frame 0,
    // of every finger in scope.
    void verifyProbes(const std::vector<uint8_t>& stored, bool adaptive) {
        SensorContext* context = KVR_ContextInit(modelNameFor(model_));
        KVR_SetAdaptiveMode(context, 0, adaptive ? 1 : 0);
        KVR_SetMatchingProfile(context, scope_.profile);
        MemoryStore store;
        // The bytes fit because they came from a MemoryStore of the same size; usedSize must be
        // set along with them.
        std::copy(stored.begin(), stored.end(), store.buffer.begin());
        store.desc.usedSize = static_cast<int32_t>(stored.size());
        for (const Frame& f : frames_) {
            // Skips the impressions used for enrolment, so no probe is compared with its own
            // image.
            if (f.entry.impression < 5 || f.entry.k != 0) continue;
            const int32_t verdict = KVR_Verify(context, f.image.pixels.data(), frameSize(), &store.desc);
            out_ << (adaptive ? "A " : "V ") << model_ << ' ' << baseName(f.entry.file) << " verdict=" << verdict;
            // With updates on, a probe can change the store that the next one meets, so these
            // lines depend on the probe order as well.
            if (adaptive) out_ << " store=" << storeContent(store.desc);
            out_ << '\n';
        }
        KVR_ContextDeinit(context);
    }

    // A reference: writeDigest keeps its scope or group copy alive until run returns.
    const DigestScope& scope_;
    std::string model_, set_;
    std::ostream& out_;
    std::vector<Frame> frames_;
};

}  // namespace

DigestScope fullScope() {
    DigestScope s;
    s.models = {"88x88", "160x160", "96x176"};
    s.sets = {"fvc2000-db1", "fvc2000-db2", "fvc2002-db2"};
    for (int f = 101; f <= 110; ++f) s.enrolFingers.push_back(f);
    return s;
}

DigestScope ciScope() {
    DigestScope s;
    s.models = {"88x88", "160x160", "96x176"};
    s.sets = {"fvc2002-db2"};
    s.enrolFingers = {101, 102, 103};
    // Never enrolled, but their frames are loaded too, so they also appear in the F and P lines.
    s.impostorFingers = {104, 105};
    s.pairsOfAllFrames = false;
    return s;
}

DigestScope fcjScope() {
    DigestScope s;
    s.models = {"88x88", "160x160", "96x176"};
    s.sets = {"fcj2020"};
    for (int f = 1; f <= 100; ++f) s.enrolFingers.push_back(f);
    // 100 fingers in fours make 25 groups.
    s.fingersPerGroup = 4;
    return s;
}

int groupCount(const DigestScope& scope) {
    if (scope.fingersPerGroup <= 0) return 1;
    const int n = static_cast<int>(scope.enrolFingers.size());
    // Rounds up, so a short last group counts: 10 fingers in fours give (10 + 3) / 4 = 3.
    return (n + scope.fingersPerGroup - 1) / scope.fingersPerGroup;
}

void writeDigest(const DigestScope& scope, std::ostream& out) {
    for (const std::string& model : scope.models) {
        for (const std::string& set : scope.sets) {
            if (scope.fingersPerGroup <= 0) {
                ModelSetDigest(scope, model, set, out).run();
                continue;
            }
            const int groups = groupCount(scope);
            for (int g = 1; g <= groups; ++g) {
                if (scope.onlyGroup != 0 && g != scope.onlyGroup) continue;
                DigestScope group = scope;
                // Group 2 of four takes indexes 4 to 7; the end is capped at the list size for a
                // short last group.
                const auto first = scope.enrolFingers.begin() + (g - 1) * scope.fingersPerGroup;
                const auto last = scope.enrolFingers.begin() +
                                  std::min<size_t>(g * scope.fingersPerGroup, scope.enrolFingers.size());
                group.enrolFingers.assign(first, last);
                group.impostorFingers.clear();
                ModelSetDigest(group, model, set, out).run();
            }
        }
    }
}

}  // namespace kvrtest
