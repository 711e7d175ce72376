/*
 * Keeps a context's matching objects between calls and rebuilds them when a setting they copied
 * has changed. Each call takes a snapshot of the parameters and compares it with the one stored
 * beside the kept objects; a difference replaces the whole set. The sample layouts live in the
 * same set, so they go with it, and contextMatchers has to run before keepSampleLayouts has
 * anything to fill.
 */
#include "api/ContextMatching.h"

#include <new>

#include "matching/consensus/TemplateLayouts.h"
#include "sensor/SensorContext.h"

namespace kvr {
namespace {

// Every context parameter the matcher, the profile and the workers copy when
// they are made.
struct MatchingParameters {
    int32_t neighbourhoodSize, minGroupSize, mergeRadius, maxSampleKeypoints, reprojTolerance;
    float acceptScore, mergeScore, ratioThreshold;
    double maxLogScaleDiff;
    int32_t matchingProfile, securityLevel, consensusCandidates, consensusSeeds;
    double consensusTolerance, consensusMaxRotation, consensusVerifyRotation;
    AlignedSearchOptions consensusAligned;
    int32_t workerCount;
    // Compares every field, so a field added here counts at once, but parametersOf must fill it
    // too or its changes go unnoticed.
    bool operator==(const MatchingParameters&) const = default;
};

MatchingParameters parametersOf(const SensorContext& c) {
    // Filled by position: the order must follow the declaration above, as two swapped fields of
    // the same type would still compile.
    return {c.neighbourhoodSize,   c.minGroupSize,       c.mergeRadius,     c.maxSampleKeypoints,
            c.reprojTolerance,     c.acceptScore,        c.mergeScore,      c.ratioThreshold,
            c.maxLogScaleDiff,     c.matchingProfile,    c.securityLevel,   c.consensusCandidates,
            c.consensusSeeds,      c.consensusTolerance, c.consensusMaxRotation, c.consensusVerifyRotation,
            c.consensusAligned, c.workerCount};
}

}  // namespace

// Members are destroyed in reverse order, so the workers and the profile go before the matcher;
// keep the matcher declared ahead of them.
struct KeptMatching {
    MatchingParameters parameters;
    std::unique_ptr<UBCMatcher> matcher;         // outlives the profile that refers to it
    std::unique_ptr<MatchingProfile> profile;
    std::unique_ptr<FingerSearch> workers;
    TemplateLayouts layouts;  // read by the profile and the workers
};

bool contextMatchers(SensorContext& context, ContextMatchers& out) {
    const MatchingParameters now = parametersOf(context);
    KeptMatching* kept = context.matching.get();
    if (!kept || !(kept->parameters == now)) {
        // Released before the new set is built, so the two never take memory together, and a
        // failure below leaves nothing half made in the context.
        context.matching.reset();
        try {
            auto fresh = std::make_shared<KeptMatching>();
            fresh->parameters = now;
            fresh->matcher = createMatcher(context);
            if (!fresh->matcher) return false;
            fresh->profile = createMatchingProfile(context, *fresh->matcher);
            if (!fresh->profile) return false;
            if (context.workerCount > 1) fresh->workers = std::make_unique<FingerSearch>(context, context.workerCount);
            // The profile and the workers hold this address. It stays valid because the set lives
            // on the heap and only the pointer to it is moved.
            fresh->profile->useLayouts(&fresh->layouts);
            if (fresh->workers) fresh->workers->useLayouts(&fresh->layouts);
            // Taken before the move, which leaves fresh empty.
            kept = fresh.get();
            context.matching = std::move(fresh);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    // The caller borrows these pointers; they hold until a later call finds changed parameters and
    // drops the set.
    out.matcher = kept->matcher.get();
    out.profile = kept->profile.get();
    out.workers = kept->workers.get();
    return true;
}

void keepSampleLayouts(SensorContext& context, const std::shared_ptr<Template>& opened,
                       const std::vector<const SampleList*>& fingers) {
    KeptMatching* kept = context.matching.get();
    if (!kept) return;
    // The layouts take about as much memory again as the samples; hosts that
    // chose the compact form for its size lay each sample out per comparison.
    if (context.templateForm != 0) {
        // Only the layouts go; the matcher, profile and workers stay for the next call.
        kept->layouts.clear();
        return;
    }
    // The template is named before its samples are added, since this step drops the layouts of an
    // earlier one.
    kept->layouts.use(opened);
    for (const SampleList* f : fingers) kept->layouts.cover(*f);
}

}  // namespace kvr
