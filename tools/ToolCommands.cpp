#include "ToolCommands.h"

#include <cstdio>
#include <memory>

#include "ErrorText.h"
#include "ImageFile.h"
#include "InspectionPictures.h"
#include "api/ApiSupport.h"
#include "featuredetector/FeatureDetector.h"
#include "image/ImageSegmentation.h"
#include "kvr.h"
#include "matching/IPMatcher.h"
#include "matching/MatchResult.h"
#include "matching/SampleMatching.h"
#include "matching/SampleMerging.h"
#include "sensor/SensorContext.h"
#include "template/Template.h"

namespace kvrtool {
namespace {

struct ContextDeleter {
    void operator()(SensorContext* c) const { KVR_ContextDeinit(c); }
};
using ContextPtr = std::unique_ptr<SensorContext, ContextDeleter>;

// A context of `model` with the options' settings applied; null (with a
// message) when the model or a setting is refused.
ContextPtr makeContext(const std::string& model, const ToolOptions& options) {
    ContextPtr context(KVR_ContextInit(model.c_str()));
    if (!context) {
        std::fprintf(stderr, "kvr: unknown model '%s'; known: vq20c, vq40c, vq60c\n", model.c_str());
        return nullptr;
    }
    if (options.securityLevel >= 0 || options.securityLevel < -1) {
        const int32_t r = KVR_SetSecurityLevel(context.get(), options.securityLevel);
        if (r != 0) {
            std::fprintf(stderr, "kvr: security level %d refused: %s\n", options.securityLevel,
                         describeError(r).c_str());
            return nullptr;
        }
    }
    if (options.adaptive >= 0) {
        KVR_SetAdaptiveMode(context.get(), 0, options.adaptive);
        KVR_SetAdaptiveMode(context.get(), 1, options.adaptive);
    }
    if (options.backupPolicy >= 0) KVR_SetBackupTemplatePolicy(context.get(), options.backupPolicy);
    return context;
}

// Loads an image and checks it against the model (given, or taken from the
// size). Prints the reason and returns false when it cannot be used.
bool loadFrame(const std::string& path, const ToolOptions& options, GreyImage& image, std::string& model) {
    std::string error;
    if (!loadGreyImage(path, image, error)) {
        std::fprintf(stderr, "kvr: %s\n", error.c_str());
        return false;
    }
    if (!options.model.empty()) {
        int32_t w = 0, h = 0;
        if (!modelSize(options.model, w, h)) {
            std::fprintf(stderr, "kvr: unknown model '%s'; known: vq20c, vq40c, vq60c\n", options.model.c_str());
            return false;
        }
        if (w != image.width || h != image.height) {
            std::fprintf(stderr, "kvr: image '%s' is %dx%d; model %s takes %dx%d frames\n", path.c_str(),
                         image.width, image.height, options.model.c_str(), w, h);
            return false;
        }
        model = options.model;
        return true;
    }
    const char* found = modelForSize(image.width, image.height);
    if (!found) {
        std::fprintf(stderr, "kvr: image '%s' is %dx%d; expected a frame of %s\n", path.c_str(), image.width,
                     image.height, expectedSizes().c_str());
        return false;
    }
    model = found;
    return true;
}

// A frame with a context of its model, ready for a call.
struct PreparedFrame {
    GreyImage image;
    std::string model;
    ContextPtr context;
    int32_t size() const { return static_cast<int32_t>(image.pixels.size()); }
};

bool prepareFrame(const std::string& path, const ToolOptions& options, PreparedFrame& frame) {
    if (!loadFrame(path, options, frame.image, frame.model)) return false;
    frame.context = makeContext(frame.model, options);
    return frame.context != nullptr;
}

TemplateStoreDesc fileStore(const std::string& path) {
    TemplateStoreDesc store{};
    store.kind = KVR_STORE_FILE;
    store.path = path.c_str();
    return store;
}

bool needStore(const ToolOptions& options) {
    if (options.store.empty()) {
        std::fprintf(stderr, "kvr: --store PATH is required\n");
        return false;
    }
    return true;
}

bool needFinger(const ToolOptions& options) {
    if (!options.fingerGiven) {
        std::fprintf(stderr, "kvr: --finger N is required\n");
        return false;
    }
    return true;
}

void printHex(const uint8_t* bytes, int n) {
    for (int i = 0; i < n; ++i) std::printf("%02x", bytes[i]);
}

// Features of one image with the given context's detector.
bool detectFeatures(SensorContext* handle, const GreyImage& image, kvr::FeatureSet& out) {
    std::unique_ptr<kvr::FeatureDetector> detector = kvr::createFeatureDetector(*kvr::fromHandle(handle));
    if (!detector) return false;
    detector->detect(image.pixels.data(), image.width, image.height);
    out = detector->features();
    return true;
}

// Writes a --draw picture; false (with a message) when it cannot.
bool drawn(bool ok, const std::string& error) {
    if (!ok) std::fprintf(stderr, "kvr: %s\n", error.c_str());
    return ok;
}

}  // namespace

int commandInfo() {
    std::printf("kvr library %s\n", KVR_Version());
    const char* models[] = {"vq20c", "vq40c", "vq60c"};
    for (const char* m : models) {
        ContextPtr context(KVR_ContextInit(m));
        if (!context) return kExitLibrary;
        int32_t w = 0, h = 0;
        modelSize(m, w, h);
        std::printf("model %-6s frame %3d x %3d (%d bytes)\n", m, w, h,
                    kvr::fromHandle(context.get())->frameSize());
    }
    return kExitOk;
}

int commandQuality(const ToolOptions& options) {
    if (options.images.empty()) {
        std::fprintf(stderr, "kvr: quality needs an IMAGE\n");
        return kExitUsage;
    }
    int exitCode = kExitOk;
    for (const std::string& path : options.images) {
        PreparedFrame frame;
        if (!prepareFrame(path, options, frame)) return kExitUsage;
        const GreyImage& image = frame.image;
        const int32_t score = KVR_GetImageQuality(frame.context.get(), image.pixels.data(), frame.size());
        if (score < 0) {
            std::fprintf(stderr, "kvr: %s: %s\n", path.c_str(), describeError(score).c_str());
            exitCode = kExitLibrary;
            continue;
        }
        std::printf("%s: quality %d\n", path.c_str(), score);
        if (!options.draw.empty()) {
            kvr::BlockMap map;
            std::string error;
            if (kvr::ImageSegmentation().segment(image.pixels.data(), image.width, image.height, map) != 0 ||
                !drawn(kvreval::drawQualityPicture(options.draw, image, map,
                                                   path + ": quality " + std::to_string(score), error),
                       error))
                return kExitLibrary;
        }
        if (options.map) {
            kvr::ImageSegmentation segmentation;
            kvr::BlockMap map;
            if (segmentation.segment(image.pixels.data(), image.width, image.height, map) != 0) {
                std::fprintf(stderr, "kvr: %s: %s\n", path.c_str(), describeError(KVR_ERR_BLOCK_MAPS).c_str());
                exitCode = kExitLibrary;
                continue;
            }
            for (int32_t r = 0; r < map.rows; ++r) {
                for (int32_t c = 0; c < map.columns; ++c)
                    std::printf(c ? " %2d" : "%2d", map.entries[static_cast<size_t>(r) * map.columns + c]);
                std::printf("\n");
            }
        }
    }
    return exitCode;
}

int commandEnrol(const ToolOptions& options) {
    if (!needStore(options) || !needFinger(options)) return kExitUsage;
    if (options.images.empty()) {
        std::fprintf(stderr, "kvr: enrol needs at least one IMAGE\n");
        return kExitUsage;
    }
    ContextPtr context;
    std::string contextModel;
    TemplateStoreDesc store = fileStore(options.store);
    for (size_t i = 0; i < options.images.size(); ++i) {
        GreyImage image;
        std::string model;
        if (!loadFrame(options.images[i], options, image, model)) return kExitUsage;
        if (!context) {
            context = makeContext(model, options);
            contextModel = model;
            if (!context) return kExitUsage;
        } else if (model != contextModel) {
            std::fprintf(stderr, "kvr: '%s' is a %s frame, the earlier touches were %s frames\n",
                         options.images[i].c_str(), model.c_str(), contextModel.c_str());
            return kExitUsage;
        }
        const int32_t r = KVR_Enrol(context.get(), image.pixels.data(), static_cast<int32_t>(image.pixels.size()),
                                    options.finger, nullptr, &store);
        if (r < 0) {
            std::fprintf(stderr, "kvr: touch %zu (%s): %s\n", i + 1, options.images[i].c_str(),
                         describeError(r).c_str());
            return r == KVR_ERR_NO_DATA ? kExitNo : kExitLibrary;
        }
        std::printf("touch %zu (%s): coverage %d%%\n", i + 1, options.images[i].c_str(), r);
    }
    return kExitOk;
}

int commandVerify(const ToolOptions& options) {
    if (!needStore(options)) return kExitUsage;
    if (options.images.empty()) {
        std::fprintf(stderr, "kvr: verify needs an IMAGE\n");
        return kExitUsage;
    }
    TemplateStoreDesc store = fileStore(options.store);
    int exitCode = kExitOk;
    for (const std::string& path : options.images) {
        PreparedFrame frame;
        if (!prepareFrame(path, options, frame)) return kExitUsage;
        const int32_t r = KVR_Verify(frame.context.get(), frame.image.pixels.data(), frame.size(), &store);
        if (r >= 0) {
            std::printf("%s: finger %d\n", path.c_str(), r);
        } else if (r == KVR_ERR_NO_MATCH) {
            std::printf("%s: no match\n", path.c_str());
            if (exitCode == kExitOk) exitCode = kExitNo;
        } else {
            std::fprintf(stderr, "kvr: %s: %s\n", path.c_str(), describeError(r).c_str());
            exitCode = kExitLibrary;
        }
    }
    return exitCode;
}

int commandList(const ToolOptions& options) {
    if (!needStore(options)) return kExitUsage;
    TemplateStoreDesc store = fileStore(options.store);
    const int32_t policy = options.backupPolicy >= 0 ? options.backupPolicy : 3;
    kvr::Template tpl(policy, &store);
    const int32_t r = tpl.open();
    if (r != 0) {
        std::fprintf(stderr, "kvr: %s: %s\n", options.store.c_str(), describeError(r).c_str());
        return kExitLibrary;
    }
    int32_t frameWidth = 0, frameHeight = 0;
    const bool percent = !options.model.empty() && modelSize(options.model, frameWidth, frameHeight);
    std::vector<int32_t> ids;
    tpl.fingerIds(ids);
    std::printf("%s: %zu finger(s)\n", options.store.c_str(), ids.size());
    static const char* kStatus[] = {"detected", "merged", "excluded"};
    if (options.fingerGiven) ids.assign(1, options.finger);
    for (int32_t id : ids) {
        kvr::SampleList samples;
        if (tpl.getSamples(id, samples) != 0 && options.fingerGiven) {
            std::fprintf(stderr, "kvr: finger %d is not in %s\n", id, options.store.c_str());
            return kExitNo;
        }
        const int32_t area = kvr::sampleSetArea(samples);
        std::printf("finger %d: %zu sample(s), covered area %d pixels", id, samples.size(), area);
        if (percent) std::printf(" (%d%% of a %s frame)", area * 100 / (frameWidth * frameHeight), options.model.c_str());
        std::printf("\n");
        for (size_t s = 0; s < samples.size(); ++s) {
            const uint8_t status = samples[s].empty() ? 0 : samples[s].front().status;
            std::printf("  sample %zu: status %d (%s), %zu keypoints\n", s, status,
                        status < 3 ? kStatus[status] : "unknown", samples[s].size());
        }
        if (options.fingerGiven && !options.draw.empty()) {
            std::string error, caption = "finger " + std::to_string(id) + ": covered area " + std::to_string(area) + " pixels";
            if (percent) caption += " (" + std::to_string(area * 100 / (frameWidth * frameHeight)) + "% of a frame)";
            if (!drawn(kvreval::drawCoveragePicture(options.draw, samples, frameWidth, frameHeight, caption, error), error))
                return kExitLibrary;
        }
    }
    return kExitOk;
}

int commandDelete(const ToolOptions& options) {
    if (!needStore(options) || !needFinger(options)) return kExitUsage;
    ContextPtr context = makeContext(options.model.empty() ? "vq20c" : options.model, options);
    if (!context) return kExitUsage;
    TemplateStoreDesc store = fileStore(options.store);
    const int32_t r = KVR_DeleteTemplate(context.get(), options.finger, &store);
    if (r != 0) {
        std::fprintf(stderr, "kvr: finger %d: %s\n", options.finger, describeError(r).c_str());
        return r == KVR_ERR_FINGER_NOT_FOUND ? kExitNo : kExitLibrary;
    }
    std::printf("finger %d deleted\n", options.finger);
    return kExitOk;
}

int commandFeatures(const ToolOptions& options) {
    if (options.images.size() != 1) {
        std::fprintf(stderr, "kvr: features needs exactly one IMAGE\n");
        return kExitUsage;
    }
    PreparedFrame frame;
    if (!prepareFrame(options.images[0], options, frame)) return kExitUsage;
    const std::string& model = frame.model;
    kvr::FeatureSet features;
    if (!detectFeatures(frame.context.get(), frame.image, features)) return kExitLibrary;
    std::string drawError;
    if (!options.draw.empty() &&
        !drawn(kvreval::drawFeaturesPicture(options.draw, frame.image, features,
                                            options.images[0] + ": " + std::to_string(features.size()) + " keypoints",
                                            drawError),
               drawError))
        return kExitLibrary;
    if (options.json) {
        std::printf("{\"image\": \"%s\", \"model\": \"%s\", \"keypoints\": [", options.images[0].c_str(), model.c_str());
        for (size_t i = 0; i < features.size(); ++i) {
            const kvr::KeypointRecord& k = features[i];
            std::printf("%s\n  {\"x\": %d, \"y\": %d, \"count\": %d, \"status\": %d, \"descriptor\": \"", i ? "," : "",
                        k.x, k.y, k.count, k.status);
            printHex(k.descriptor, kvr::kDescriptorBytes);
            std::printf("\"}");
        }
        std::printf("\n]}\n");
    } else {
        std::printf("# %s: %zu keypoints (x y count status descriptor)\n", options.images[0].c_str(), features.size());
        for (const kvr::KeypointRecord& k : features) {
            std::printf("%d %d %d %d ", k.x, k.y, k.count, k.status);
            printHex(k.descriptor, kvr::kDescriptorBytes);
            std::printf("\n");
        }
    }
    return kExitOk;
}

int commandMatch(const ToolOptions& options) {
    if (options.images.size() != 2) {
        std::fprintf(stderr, "kvr: match needs IMAGE_A (template) and IMAGE_B (probe)\n");
        return kExitUsage;
    }
    GreyImage a, b;
    std::string modelA, modelB;
    if (!loadFrame(options.images[0], options, a, modelA) || !loadFrame(options.images[1], options, b, modelB))
        return kExitUsage;
    if (modelA != modelB) {
        std::fprintf(stderr, "kvr: the images are frames of different models (%s, %s)\n", modelA.c_str(),
                     modelB.c_str());
        return kExitUsage;
    }
    bool acceptedAtChosen = false;
    const int32_t chosen = options.securityLevel >= 0 ? options.securityLevel : 0;
    std::printf("template %s, probe %s (%s)\n", options.images[0].c_str(), options.images[1].c_str(), modelA.c_str());
    for (int32_t level = 0; level <= 2; ++level) {
        ToolOptions levelOptions = options;
        levelOptions.securityLevel = level;
        ContextPtr context = makeContext(modelA, levelOptions);
        if (!context) return kExitUsage;
        kvr::FeatureSet fa, fb;
        if (!detectFeatures(context.get(), a, fa) || !detectFeatures(context.get(), b, fb)) return kExitLibrary;
        std::unique_ptr<kvr::UBCMatcher> matcher = kvr::createMatcher(*kvr::fromHandle(context.get()));
        if (!matcher) return kExitLibrary;
        kvr::KeypointPairSet inliers;
        bool mergeable = false;
        kvr::MatchDetails details;
        const int32_t total = kvr::matchSamples(*matcher, fa, fb, &inliers, &mergeable, &details);
        std::printf("level %d: keypoints %zu/%zu, candidate pairs %d, accepted group total %d, score %.3f, %s",
                    level, fa.size(), fb.size(), details.candidatePairs, details.total, details.score,
                    total > 0 ? "ACCEPT" : "reject");
        if (total > 0) std::printf(", %s", mergeable ? "mergeable" : "not mergeable");
        if (details.overlap >= 0) std::printf(" (overlap %d%%)", details.overlap);
        std::printf("\n");
        if (level == chosen) {
            acceptedAtChosen = total > 0;
            if (!options.draw.empty()) {
                kvreval::MatchPicture picture{a, b, fa, fb, {}, {}, inliers, {}};
                matcher->match(fa, fb, picture.candidateTemplate, picture.candidateProbe);
                char caption[160];
                std::snprintf(caption, sizeof caption, "level %d: %s, score %.3f, %d candidate pairs, accepted groups %d",
                              level, total > 0 ? "ACCEPT" : "reject", details.score, details.candidatePairs,
                              details.total);
                picture.caption = caption;
                std::string error;
                if (!drawn(kvreval::drawMatchPicture(options.draw, picture, error), error)) return kExitLibrary;
            }
        }
    }
    return acceptedAtChosen ? kExitOk : kExitNo;
}

}  // namespace kvrtool
