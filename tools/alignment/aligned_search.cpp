// Measures offline what verification's aligned shortcut of profile 1 does to
// the scores and how many descriptor distances it saves, against the exact
// search, on the tuning sets only (fvc2000-db1, fvc2000-db2, fcj2020 fingers
// 1 to 50, enrolled from impressions 1 to 4 as the profile stores them).
// Each compared sample of a finger is the probe against the finger's other
// samples (genuine) and against the samples of the next five fingers
// (impostor, each finger apart); every comparison is a finger's best score as
// verification computes it, at level 1.
// Usage: kvr_aligned_search [--model=FOLDER] [S,F[,M] ...]   (default: a sweep)
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../codebook/TuningFingers.h"
#include "api/ApiSupport.h"
#include "matching/MatchResult.h"
#include "matching/consensus/ConsensusMatcher.h"

namespace {

using kvr::AlignedSearchOptions;
using Positions = std::vector<std::array<int16_t, 4>>;  // inlier pairs by their positions

Positions positionsOf(const kvr::KeypointPairSet& pairs) {
    Positions out;
    for (const auto& [t, p] : pairs) out.push_back({t.x, t.y, p.x, p.y});
    return out;
}

struct Outcome {
    std::vector<float> genuine, impostor;  // best scores per comparison
    int64_t genuineDistances = 0, impostorDistances = 0, afterDistances = 0;
    int64_t impostorComparisons = 0, impostorWeak = 0;
    std::vector<float> genuineBar, after;  // per impostor comparison: the genuine finger's bar, the score from it
    int64_t sameInliers = 0;  // genuine comparisons with the very inlier pairs of the exact search
};

// Each probe against its own finger and five others, each search bounded as
// verification bounds it: from `from` (0 as the report's search), and the
// impostor fingers also from the genuine finger's score as when the genuine
// finger came first (`after`).
Outcome measure(const std::vector<kvr::SampleList>& fingers, const kvr::SensorContext& context,
                const AlignedSearchOptions& aligned, float from, std::vector<std::vector<Positions>>* inliers,
                const std::vector<std::vector<Positions>>* exactInliers) {
    kvr::ConsensusMatcher matcher(context);
    matcher.aligned = aligned;
    Outcome o;
    kvr::MatchResult result;
    const auto distancesOf = [&](const auto& call) {
        const int64_t before = matcher.counts().distances;
        call();
        return matcher.counts().distances - before;
    };
    for (size_t f = 0; f < fingers.size(); ++f)
        for (size_t j = 0; j < fingers[f].size(); ++j) {
            const kvr::FeatureSet& probe = fingers[f][j];
            kvr::SampleList others;
            for (size_t k = 0; k < fingers[f].size(); ++k)
                if (k != j) others.push_back(fingers[f][k]);
            float genuine = 0;
            o.genuineDistances += distancesOf([&] { genuine = matcher.bestScore(others, probe, from, result); });
            o.genuine.push_back(genuine);
            if (inliers) (*inliers)[f].push_back(positionsOf(result.inliers));
            if (exactInliers) o.sameInliers += (*exactInliers)[f][j] == positionsOf(result.inliers);
            for (size_t g = 1; g <= 5 && g < fingers.size(); ++g) {
                const kvr::SampleList& other = fingers[(f + g) % fingers.size()];
                const int64_t weak = matcher.counts().weakFirst, compared = matcher.counts().comparisons;
                float s = 0;
                o.impostorDistances += distancesOf([&] { s = matcher.bestScore(other, probe, from, result); });
                o.impostor.push_back(s);
                o.impostorWeak += matcher.counts().weakFirst - weak;
                o.impostorComparisons += matcher.counts().comparisons - compared;
                const float bar = std::max(from, genuine);
                float after = 0;
                o.afterDistances += distancesOf([&] { after = matcher.bestScore(other, probe, bar, result); });
                o.genuineBar.push_back(bar);
                o.after.push_back(after);
            }
        }
    return o;
}

// The score that a share q of the scores stay below.
float quantile(std::vector<float> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

int64_t atLeast(const std::vector<float>& v, float t) {
    return std::count_if(v.begin(), v.end(), [t](float s) { return s >= t; });
}

bool parseVariant(const std::string& text, AlignedSearchOptions& out) {
    const int n = std::sscanf(text.c_str(), "%d,%lf,%d", &out.stride, &out.reach, &out.minInliers);
    return n >= 2 && out.stride >= 2 && out.reach > 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (kvrtest::frameManifest().empty()) {
        std::fprintf(stderr, "the shared data is not there\n");
        return 1;
    }
    std::vector<AlignedSearchOptions> variants;
    std::string only;  // --model=FOLDER: that model alone
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).rfind("--model=", 0) == 0) {
            only = argv[i] + 8;
            continue;
        }
        AlignedSearchOptions v;
        if (!parseVariant(argv[i], v)) {
            std::fprintf(stderr, "usage: kvr_aligned_search [S,F[,M] ...]\n");
            return 2;
        }
        variants.push_back(v);
    }
    if (variants.empty())
        for (int stride : {3, 4})
            for (int least : {3, 4, 5}) {
                AlignedSearchOptions v;  // the inlier floor alone
                v.stride = stride;
                v.reach = 100;
                v.minInliers = least;
                variants.push_back(v);
            }
    std::printf("model    from  variant  | genuine: accepted exact/variant, lost, changed, same inliers, distances"
                " | impostor: >=accept exact/variant, p99.9 exact/variant, raised, distances, weak"
                " | after the genuine finger: distances, wins lost\n");
    for (const kvrtrain::Model& m : kvrtrain::kModels) {
        if (!only.empty() && only != m.folder) continue;
        const std::vector<kvr::SampleList> fingers = kvrtrain::enrolFingers(m);
        SensorContext* handle = KVR_ContextInit(m.name);
        KVR_SetMatchingProfile(handle, 1);
        KVR_SetSecurityLevel(handle, 1);
        const kvr::SensorContext& context = *kvr::fromHandle(handle);
        const float accept = kvr::ConsensusMatcher(context).acceptScore;
        for (const float from : {0.0f}) {
            std::vector<std::vector<Positions>> exactInliers(fingers.size());
            const Outcome exact = measure(fingers, context, {}, from, &exactInliers, nullptr);
            std::printf("%-8s %5.2f exact    | %zu: %lld, %.0f distances | %zu: %lld, p99.9 %.2f, %.0f distances"
                        " | %.0f distances\n",
                        m.folder, from, exact.genuine.size(), static_cast<long long>(atLeast(exact.genuine, accept)),
                        static_cast<double>(exact.genuineDistances) / static_cast<double>(exact.genuine.size()),
                        exact.impostor.size(), static_cast<long long>(atLeast(exact.impostor, accept)),
                        quantile(exact.impostor, 0.999),
                        static_cast<double>(exact.impostorDistances) / static_cast<double>(exact.impostor.size()),
                        static_cast<double>(exact.afterDistances) / static_cast<double>(exact.impostor.size()));
            for (const AlignedSearchOptions& v : variants) {
                const Outcome o = measure(fingers, context, v, from, nullptr, &exactInliers);
                int64_t lost = 0, changed = 0, raised = 0;
                for (size_t i = 0; i < o.genuine.size(); ++i) {
                    lost += exact.genuine[i] >= accept && !(o.genuine[i] >= accept);
                    changed += o.genuine[i] != exact.genuine[i];
                }
                int64_t afterLost = 0;  // impostor fingers that beat the genuine one under the exact search only
                for (size_t i = 0; i < o.impostor.size(); ++i) {
                    raised += o.impostor[i] > exact.impostor[i];
                    afterLost += exact.after[i] > exact.genuineBar[i] && !(o.after[i] > o.genuineBar[i]);
                }
                char name[48];
                std::snprintf(name, sizeof name, "%d,%g,%d", v.stride, v.reach, v.minInliers);
                std::printf("%-8s %5.2f %-8s | %lld/%lld, lost %lld, changed %lld, same %lld, %.3f | %lld/%lld, "
                            "%.2f/%.2f, raised %lld, %.3f, weak %.3f | %.3f, lost %lld\n",
                            m.folder, from, name, static_cast<long long>(atLeast(exact.genuine, accept)),
                            static_cast<long long>(atLeast(o.genuine, accept)), static_cast<long long>(lost),
                            static_cast<long long>(changed), static_cast<long long>(o.sameInliers),
                            static_cast<double>(o.genuineDistances) / static_cast<double>(exact.genuineDistances),
                            static_cast<long long>(atLeast(exact.impostor, accept)),
                            static_cast<long long>(atLeast(o.impostor, accept)), quantile(exact.impostor, 0.999),
                            quantile(o.impostor, 0.999), static_cast<long long>(raised),
                            static_cast<double>(o.impostorDistances) / static_cast<double>(exact.impostorDistances),
                            static_cast<double>(o.impostorWeak) / static_cast<double>(o.impostorComparisons),
                            static_cast<double>(o.afterDistances) / static_cast<double>(exact.afterDistances),
                            static_cast<long long>(afterLost));
                std::fflush(stdout);
            }
        }
        KVR_ContextDeinit(handle);
    }
    return 0;
}
