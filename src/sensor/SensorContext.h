// SensorContext: the handle of every exported call. It holds every tuning
// parameter of detection and matching (one table, in one place), the host
// settings changed by the setters, the capture buffer of the running call and
// the per-finger verification counts that outlive calls. Detectors and the
// matcher copy what they need when they are created, so a change applies from
// the next call on. One subclass per sensor model supplies the frame handling.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "matching/consensus/AlignedSearch.h"
#include "stream/StoreKey.h"

namespace kvr {

class BitmapUtil;
class OpenedTemplateCache;
class SavedStoreMark;
struct KeptDetector;
struct KeptMatching;

class SensorContext {
public:
    SensorContext() = default;
    virtual ~SensorContext() = default;
    SensorContext(const SensorContext&) = delete;
    SensorContext& operator=(const SensorContext&) = delete;

    virtual const char* modelName() const = 0;
    virtual int32_t reservedStatus() const = 0;
    // Frames in the attached capture buffer.
    virtual int32_t frameCount() const = 0;
    // Copies frame `index` of the capture into `image` (which then owns it);
    // `condition` asks for the model's frame conditioning where it has one.
    virtual int32_t getFrame(BitmapUtil& image, int32_t index, bool condition) = 0;
    // Bytes (equal to pixels) of one frame.
    virtual int32_t frameSize() const = 0;
    virtual void reservedHook() = 0;
    // Attaches the host's capture buffer for the running call.
    virtual int32_t attachCapture(const uint8_t* capture, int32_t size) = 0;

    virtual int32_t frameWidth() const = 0;
    virtual int32_t frameHeight() const = 0;

    // --- parameters and settings, with the defaults of a new context -------
    // (these equal security level 0)
    int32_t coverageReference = -1;   // reference area of the coverage; <= 0: frameSize()
    int32_t securityLevel = 0;        // last level applied
    int32_t backupTemplatePolicy = 3; // backup bits handed to every Template
    bool conditionFrames = false;     // frame conditioning of the 96x176 model
    int32_t adaptiveEnrol = 1;        // enrolment merges overlapping samples
    int32_t adaptiveVerify = 1;       // verification merges the touch and saves
    int32_t enrolReadyCoverage = 200; // coverage from which enrolment reports "ready"
    int32_t detectorKind = 0;         // 1: NewFast box-filter detector, else Kvrf

    double peakThreshold = 0.01;
    double edgeThreshold = 22.0;      // set by the security level
    int32_t levelsPerOctave = 2;
    int32_t firstOctave = 0;
    int32_t lastOctave = 0;
    double suppressionTolerance = 0.5;
    int32_t patchRadius = 20;         // patch side 2 * 20 + 1 = 41
    bool warpPatches = true;
    double patchExtent = 4.0;
    double patchSmoothing = 0.1;

    float ratioThreshold = 0.75f;
    int32_t minGroupSize = 5;
    int32_t neighbourhoodSize = 24;
    float acceptScore = 0.3f;         // set by the security level
    float mergeScore = 0.6f;
    int32_t mergeRadius = 8;
    int32_t maxSampleKeypoints = 2000;
    double maxLogScaleDiff = 0.22314355131420976;  // ln 1.25
    int32_t reprojTolerance = 7;      // set by the security level

    float neighbourRadius = 6.0f;
    int32_t intensityClasses = 6;
    int32_t neighbourCount = 4;
    int32_t brightLimit = 240;
    int32_t darkLimit = 0;
    int32_t maxOutOfRange = 50;

    // Matching profile: 0 the default matcher, 1 the consensus matcher
    // (KVR_SetMatchingProfile). The settings below serve profile 1 only.
    int32_t matchingProfile = 0;
    double consensusEdgeThreshold = 22.0;  // detection limit at every security level
    bool consensusNormalise = true;        // detect on a contrast-normalised frame
    int32_t consensusCandidates = 3;       // descriptor candidates per probe keypoint
    int32_t consensusSeeds = 40;           // distinctive pairs that propose alignments
    double consensusTolerance = 3.0;       // inlier residual, pixels
    double consensusMaxRotation = 45.0;    // degrees, enrolment and 1:1 comparisons
    // The largest turn verification accepts between a touch and a stored
    // sample, degrees; each model sets its own. Enrolment's merge keeps
    // consensusMaxRotation, so the stored samples do not depend on it.
    double consensusVerifyRotation = 45.0;
    // Verification's shortcut of the descriptor search (internal): each model
    // sets its measured one, stride 0 is the exact search. Not settable
    // through the interface.
    AlignedSearchOptions consensusAligned;

    // Successful verifications per finger; orders fingers in verification.
    std::map<int32_t, int32_t> verifyCounts;

    // Host key of authenticated stores (KVR_SetStoreKey); wiped with the context.
    StoreKey storeKey;
    // Grows with every setter call that changes how stores are read or
    // written, so anything kept from an earlier call can tell it is stale.
    uint64_t settingsGeneration = 0;

    // Stored template form (KVR_SetTemplateForm): 0 full, 1 compact.
    int32_t templateForm = 0;
    // Memory stores need only the room a call writes (KVR_SetRightSizedStores);
    // always so under the compact form.
    bool rightSizedStores = false;
    bool rightSized() const { return rightSizedStores || templateForm == 1; }

    // Threads a verification spreads its comparisons over (1 to 64).
    int32_t workerCount = 1;
    // The template the last verification opened, kept while its store's
    // bytes and the settings stay the same; made on first use.
    std::shared_ptr<OpenedTemplateCache> templateCache;
    // The memory store this context's enrolment saved last; made on first use.
    std::shared_ptr<SavedStoreMark> savedStore;
    // The flows' detector with the parameters it was made with (kept by
    // contextDetector, featuredetector/FeatureDetector.cpp).
    std::shared_ptr<KeptDetector> detector;
    // The flows' matcher, matching profile and verification workers with the
    // parameters they were made with (kept by contextMatchers,
    // api/ContextMatching.cpp).
    std::shared_ptr<KeptMatching> matching;
};

}  // namespace kvr
