/*
 * Carries out the tool's commands: a handler takes the parsed arguments, works through the kvr
 * library and returns an exit code. Images are loaded as frames, the frame's model decides which
 * context is made, and makeContext passes the command-line settings to it. Enrol and verify need
 * every image to load before the first touch is used, while quality and features go on past bad
 * images and count them. The JSON is built along the way in either mode and printed at the end
 * with --json; a handler that returns early prints none.
 */
#include "ToolCommands.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "ErrorText.h"
#include "FrameFile.h"
#include "ImageFile.h"
#include "CommandPictures.h"
#include "JsonWriter.h"
#include "KeyFile.h"
#include "ToolOutput.h"
#include "api/ApiSupport.h"
#include "featuredetector/FeatureDetector.h"
#include "image/ImageSegmentation.h"
#include "kvr.h"
#include "matching/IPMatcher.h"
#include "matching/consensus/ConsensusMatcher.h"
#include "matching/MatchResult.h"
#include "matching/MatchingProfile.h"
#include "matching/PairComparison.h"
#include "matching/SampleMatching.h"
#include "matching/SampleMerging.h"
#include "sensor/SensorContext.h"
#include "template/StoreLock.h"
#include "template/Template.h"

namespace kvrtool {
namespace {

// Lets ContextPtr end a context with the library's own call on every return path; unique_ptr skips
// the call for a null pointer.
struct ContextDeleter {
    void operator()(SensorContext* c) const { KVR_ContextDeinit(c); }
};
using ContextPtr = std::unique_ptr<SensorContext, ContextDeleter>;

// Hands the key file's key to the context; false (after saying why) when the
// file cannot be used.
bool applyKeyFile(SensorContext* context, const ParsedArgs& args) {
    StoreKeyBytes key{};
    std::string error;
    // readKeyFile writes `error` only when it fails. An empty `error` after a failure therefore
    // means that the file was read and the library turned the key down, and the message below is
    // chosen by that.
    bool applied = readKeyFile(args.text("--key-file"), key, error);
    if (applied) applied = KVR_SetStoreKey(context, key.data(), 32, args.has("--accept-old-stores") ? 1 : 0) == 0;
    // readKeyFile leaves the wiping to its caller. It is done here whether or not the key was
    // accepted, ahead of the message and the return.
    OPENSSL_cleanse(key.data(), key.size());
    if (!applied) printError("%s", error.empty() ? "the store key was refused" : error.c_str());
    return applied;
}

// A context of `model` with the settings given on the command line (the
// library's defaults for the others). The values were checked when parsed.
ContextPtr makeContext(const std::string& model, const ParsedArgs& args) {
    // Owned from this line on, so the null returns further down release the context too. Each of
    // them has printed its reason, and a caller has only to choose an exit code.
    ContextPtr context(KVR_ContextInit(model.c_str()));
    if (!context) {
        printError("cannot create a context of model %s", model.c_str());
        return nullptr;
    }
    if (args.has("--security-level")) KVR_SetSecurityLevel(context.get(), args.integer("--security-level", 0));
    if (args.has("--profile")) KVR_SetMatchingProfile(context.get(), args.integer("--profile", 0));
    if (args.text("--template") == "compact") {
        // Compact stores are matched by profile 1 only.
        if (args.has("--profile") && args.integer("--profile", 0) != 1) {
            printError("--template compact needs --profile 1: compact stores are matched by the accurate profile only");
            return nullptr;
        }
        KVR_SetMatchingProfile(context.get(), 1);
        KVR_SetTemplateForm(context.get(), KVR_TEMPLATE_COMPACT);
    }
    // --adaptive sets both kinds of update; --adaptive-enrol and
    // --adaptive-verify set one each and win over it.
    const int32_t both = args.integer("--adaptive", 1);
    // In these two calls the second argument picks the kind of update: 0 for verification, 1 for
    // enrolment. With --adaptive 0 alone, `both` is 0 and both calls switch their kind off. With
    // neither option given for a kind, no call is made and the library's setting stands.
    if (args.has("--adaptive") || args.has("--adaptive-verify"))
        KVR_SetAdaptiveMode(context.get(), 0, args.integer("--adaptive-verify", both));
    if (args.has("--adaptive") || args.has("--adaptive-enrol"))
        KVR_SetAdaptiveMode(context.get(), 1, args.integer("--adaptive-enrol", both));
    if (args.has("--backup-policy")) KVR_SetBackupTemplatePolicy(context.get(), args.integer("--backup-policy", 3));
    if (args.has("--key-file") && !applyKeyFile(context.get(), args)) return nullptr;
    if (args.has("--binding")) {
        // A binding works only together with a key: without one it would
        // look like protection and give none.
        if (!args.has("--key-file")) {
            printError("--binding needs --key-file: only authenticated stores can be bound");
            return nullptr;
        }
        const std::string binding = args.text("--binding");
        // Passed as bytes with a length, so the binding does not depend on a terminating zero.
        if (KVR_SetStoreBinding(context.get(), reinterpret_cast<const uint8_t*>(binding.data()),
                                static_cast<int32_t>(binding.size())) != 0) {
            printError("the store binding was refused");
            return nullptr;
        }
    }
    return context;
}

// `model` (when not empty) stands in for --model: the store's model for a
// crop.
FrameRequest frameRequest(const ParsedArgs& args, const std::string& model = {}) {
    FrameRequest request;
    // An explicit --model wins; `model` is only the fallback. With neither, the request carries an
    // empty model.
    request.model = args.text("--model", model);
    if (args.has("--crop")) parseCrop(args.text("--crop"), request.crop);
    return request;
}

// Reads one operand as a frame; prints why when it cannot be used.
bool readFrame(const std::string& path, const ParsedArgs& args, Frame& frame, const std::string& model) {
    std::string error;
    if (loadFrame(path, frameRequest(args, model), frame, error)) return true;
    printError("%s", error.c_str());
    return false;
}

// Every operand as a frame of one model, before anything is changed: false
// (after naming each bad file) when any cannot be used.
bool readAllFrames(const ParsedArgs& args, std::vector<Frame>& frames, const std::string& model = {}) {
    // Sized to the operands so that frames[i] always belongs to operands[i]; the messages here and
    // in the callers pair them by index. With no operands this would succeed with an empty vector,
    // so callers that read frames[0] rely on the command's minimum count.
    frames.resize(args.operands.size());
    size_t bad = 0;
    for (size_t i = 0; i < args.operands.size(); ++i)
        if (!readFrame(args.operands[i], args, frames[i], model)) ++bad;
    if (bad > 0) {
        printError("%zu of %zu images cannot be used; nothing was done", bad, frames.size());
        return false;
    }
    // Comparing each frame with the first is enough to show that all are equal. It lets enrol,
    // verify and match make their contexts from frames[0].model for the whole run.
    for (size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].model != frames[0].model) {
            printError("'%s' is a %s frame, '%s' a %s frame; one run takes frames of one model; nothing was done",
                       args.operands[i].c_str(), frames[i].model.c_str(), args.operands[0].c_str(),
                       frames[0].model.c_str());
            return false;
        }
    }
    return true;
}

// The operand as given, with where the frame was cut out of it.
std::string frameName(const std::string& path, const Frame& frame) {
    if (!frame.cropped) return path;
    // For a frame of 88x88 cut from a.png at 12,30 this gives "a.png [88x88 cut at 12,30]".
    return path + " [" + std::to_string(frame.image.width) + "x" + std::to_string(frame.image.height) + " cut at " +
           std::to_string(frame.cropX) + "," + std::to_string(frame.cropY) + "]";
}

// The "image" member of a frame's JSON object, and "crop" when it was cut.
void writeImage(JsonWriter& json, const std::string& path, const Frame& frame) {
    // Writes into the object the caller has open and leaves it open, so that the caller can add
    // members and must close it.
    json.member("image", path);
    if (frame.cropped) json.key("crop").beginObject().member("x", frame.cropX).member("y", frame.cropY).endObject();
}

int32_t frameBytes(const Frame& frame) { return static_cast<int32_t>(frame.image.pixels.size()); }

TemplateStoreDesc fileStore(const std::string& path) {
    TemplateStoreDesc store{};
    store.kind = KVR_STORE_FILE;
    // Only the pointer is kept: the string behind `path` has to outlive the descriptor, so pass a
    // named string and not a temporary.
    store.path = path.c_str();
    return store;
}

// How a store command opened its store, for telling its errors apart.
StoreSituation situationOf(const ParsedArgs& args, StoreCall call) {
    StoreSituation situation;
    situation.call = call;
    situation.keyGiven = args.has("--key-file");
    situation.acceptOld = args.has("--accept-old-stores");
    return situation;
}

// High digit first and in lower case: the byte 0xA7 becomes "a7". The result has two characters
// for each byte.
std::string hex(const uint8_t* bytes, int n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(static_cast<size_t>(n) * 2);
    for (int i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

// Features of one image with the given context's detector.
bool detectFeatures(SensorContext* handle, const GreyImage& image, kvr::FeatureSet& out) {
    const kvr::SensorContext& context = *kvr::fromHandle(handle);
    // The order of these three matters. The profile is made from the matcher and the detector from
    // the profile, and as locals they are destroyed in reverse, so none goes before what it was
    // made from. The features are assigned to `out` before that happens.
    std::unique_ptr<kvr::UBCMatcher> matcher = kvr::createMatcher(context);
    if (!matcher) return false;
    std::unique_ptr<kvr::MatchingProfile> profile = kvr::createMatchingProfile(context, *matcher);
    if (!profile) return false;
    std::unique_ptr<kvr::FeatureDetector> detector = profile->createDetector(context);
    if (!detector) return false;
    detector->detect(image.pixels.data(), image.width, image.height);
    out = detector->features();
    return true;
}

// Enrolment treats a store it cannot read as a new one and would overwrite
// it, so a --store that names some other file (a mistyped path, a picture)
// is refused here: it must be missing, empty, or a store that reads.
bool storeCanBeEnrolled(SensorContext* context, const std::string& storePath, const ParsedArgs& args) {
    std::error_code ec;
    const bool absent = !std::filesystem::exists(storePath, ec) || std::filesystem::file_size(storePath, ec) == 0;
    if (absent) return true;
    TemplateStoreDesc store = fileStore(storePath);
    // Counting is used as the test for a readable store. A negative count is an error code; zero
    // is a readable store with no fingers in it, which may be enrolled into.
    const int32_t count = KVR_GetTemplateCount(context, &store);
    if (count >= 0) return true;
    printError("'%s' exists but is not a store kvr can read (%s); nothing was done", storePath.c_str(),
               describeStoreError(count, storePath, situationOf(args, StoreCall::Query)).c_str());
    return false;
}

// Opens `tpl` under the store's read lock, as the library's own queries read
// a store, and lets the lock go again (the template stays in memory). 0 or
// the error; a lock file made beside a file that is no store goes again.
int32_t openForReading(const kvr::SensorContext& c, TemplateStoreDesc& store, kvr::Template& tpl) {
    kvr::StoreLock lock(store, c.backupTemplatePolicy, kvr::StoreUse::Read);
    int32_t r = lock.acquire();
    // The template is opened only under a lock that was obtained. When acquire fails, its error
    // goes straight to finish, whose result is what the caller gets.
    if (r == 0) r = tpl.open();
    return lock.finish(r);
}

// The smallest sensor model whose frame (with a quarter to spare) holds every
// keypoint of the samples not marked merged (merged samples lie in a frame of
// reference of their own); reachX and reachY get the largest coordinates seen. Empty when
// no such sample is stored.
std::string modelOfSamples(const kvr::Template& tpl, int32_t& reachX, int32_t& reachY) {
    // -1 means that no keypoint has been seen yet. The test after the loops relies on it to tell a
    // store without usable samples from one whose keypoints lie at 0.
    reachX = reachY = -1;
    std::vector<int32_t> ids;
    tpl.fingerIds(ids);
    for (int32_t id : ids) {
        const kvr::SampleList* samples = tpl.samplesOf(id);
        if (!samples) continue;
        for (const kvr::FeatureSet& sample : *samples) {
            // The status of a sample is read from its first keypoint, so the test for an empty
            // sample has to come first.
            if (sample.empty() || sample.front().status == kvr::kSampleMerged) continue;
            for (const kvr::KeypointRecord& k : sample) {
                reachX = std::max<int32_t>(reachX, k.x);
                reachY = std::max<int32_t>(reachY, k.y);
            }
        }
    }
    if (reachX < 0) return {};
    // Ordered by frame area and not by name. With a quarter added, 88x88, 96x176 and 160x160
    // become limits of 110x110, 120x220 and 200x200. A reach of x 100, y 150 is too tall for the
    // first and fits the second, giving vq60c. A reach of x 130, y 210 fits none of them and gives
    // an empty answer.
    for (const char* model : {"vq20c", "vq60c", "vq40c"}) {
        int32_t w = 0, h = 0;
        modelSize(model, w, h);
        // Updates of verification merge touches into a sample, which may
        // then reach a little beyond one frame.
        if (reachX < w + w / 4 && reachY < h + h / 4) return model;
    }
    return {};
}

// What a store says of its sensor model: the one an authenticated store's
// header records, else what its samples suggest (stores written without a
// key record none). Empty when the store is missing or cannot be read.
struct StoreModel {
    std::string model;
    // True only for a model taken from an authenticated header. A model guessed from samples
    // leaves it false, and warnOfOtherModel speaks up only in that case.
    bool recorded = false;
    // Filled only on the guessing path, so that the warning can show what the guess rests on.
    int32_t reachX = -1, reachY = -1;
};

StoreModel modelOfStore(const ParsedArgs& args, const std::string& storePath) {
    StoreModel found;
    const StoreFileFacts facts = probeStoreFile(storePath);
    // A missing or empty file, or one with version 0, gives an empty result and no message. The
    // store may be about to be created by enrol, and a foreign file is refused later by
    // storeCanBeEnrolled.
    if (!facts.exists || facts.empty || facts.version == 0) return found;
    // The header alone answers for an authenticated store, so its samples are not opened. If the
    // header names no model, `recorded` stays false and the model stays empty.
    if (facts.authenticated()) {
        found.model = facts.model;
        found.recorded = !facts.model.empty();
        return found;
    }
    // The store reached here records no model, so any model's context can open it. What counts is
    // that the context gets the same key and backup policy as the command's own.
    ContextPtr context(KVR_ContextInit("vq20c"));
    if (!context || (args.has("--key-file") && !applyKeyFile(context.get(), args))) return found;
    KVR_SetBackupTemplatePolicy(context.get(), args.integer("--backup-policy", 3));
    const kvr::SensorContext& c = *kvr::fromHandle(context.get());
    TemplateStoreDesc store = fileStore(storePath);
    // The backup policy and the store access are taken from the context at this point, so both
    // have to be set on it before the template is constructed.
    kvr::Template tpl(c.backupTemplatePolicy, &store, kvr::storeAccessOf(c));
    // A store that does not open leaves the model empty without a message. This is only a hint for
    // cropping and warning; the command opens the store again itself and reports the error there.
    if (openForReading(c, store, tpl) == 0) found.model = modelOfSamples(tpl, found.reachX, found.reachY);
    return found;
}

// The profile a sample was written under, for people: "profile 1", or
// "profile unknown" where the store does not record it.
std::string profileWord(const std::vector<uint8_t>* profiles, size_t sample) {
    // The list of profiles runs parallel to the samples. A missing list, or one too short to reach
    // this sample, counts as unknown like the explicit mark.
    if (!profiles || sample >= profiles->size() || (*profiles)[sample] == kvr::kProfileUnknown) return "profile unknown";
    // The store keeps the profile number plus one, so a stored 2 reads "profile 1".
    // warnOfOtherProfile adds the same one before it compares.
    return "profile " + std::to_string((*profiles)[sample] - 1);
}

// Warns once when most of the store's samples were written under another
// matching profile than the one verifying: each profile detects its own
// keypoints, and verifying against the other's samples refuses more touches.
void warnOfOtherProfile(const ParsedArgs& args, const std::string& model, const std::string& storePath) {
    const StoreFileFacts facts = probeStoreFile(storePath);
    if (!facts.authenticated() || !args.has("--key-file")) return;  // only these stores record it
    // Made from the same arguments and model as the context that verifies, so its matchingProfile
    // is the one that will be used, whether it was given or is the library's default.
    ContextPtr context = makeContext(model, args);
    if (!context) return;
    const kvr::SensorContext& c = *kvr::fromHandle(context.get());
    TemplateStoreDesc store = fileStore(storePath);
    kvr::Template tpl(c.backupTemplatePolicy, &store, kvr::storeAccessOf(c));
    // Passed over in silence: the verification that follows opens the same store and reports what
    // is wrong with it.
    if (openForReading(c, store, tpl) != 0) return;
    const uint8_t own = static_cast<uint8_t>(1 + c.matchingProfile);
    size_t samples = 0, other = 0;
    std::vector<int32_t> ids;
    tpl.fingerIds(ids);
    for (int32_t id : ids) {
        const std::vector<uint8_t>* profiles = tpl.sampleProfilesOf(id);
        const kvr::SampleList* list = tpl.samplesOf(id);
        // Every sample is counted in `samples`, but only those with a known and different profile
        // in `other`. Samples of unknown profile therefore weigh against the warning.
        samples += list ? list->size() : 0;
        if (profiles)
            for (uint8_t p : *profiles) other += p != kvr::kProfileUnknown && p != own;
    }
    // Strictly more than half: of 10 samples, 5 under another profile give 10 > 10 and no warning,
    // while 6 give 12 > 10 and warn. An empty store never warns.
    if (samples > 0 && other * 2 > samples)
        printError("warning: %zu of the %zu samples in '%s' were enrolled under another matching profile than "
                   "profile %d, which verifies here: it refuses more genuine touches against them; enrol again "
                   "under profile %d",
                   other, samples, storePath.c_str(), c.matchingProfile, c.matchingProfile);
}

// Warns when the touches are frames of another model than the store's
// samples seem to be: a store written without a key does not record its
// model, and the library takes touches of any model into it.
void warnOfOtherModel(const StoreModel& store, const std::string& touchModel, const std::string& storePath) {
    // A recorded model needs no warning, as an authenticated store opens only for its own model.
    // An empty guess leaves nothing to compare with. This only warns: the command goes on with the
    // touches as they are.
    if (store.recorded || store.model.empty() || store.model == touchModel) return;
    printError("warning: the samples in '%s' look like %s frames (their keypoints reach x %d, y %d), the touches "
               "are %s frames; keep one store per sensor model",
               storePath.c_str(), store.model.c_str(), store.reachX, store.reachY, touchModel.c_str());
}

// The frames of a store command. A crop without --model cuts frames of the
// store's model where the store records it (or its samples suggest it).
bool readStoreFrames(const ParsedArgs& args, const std::string& storePath, std::vector<Frame>& frames,
                     StoreModel& storeModel) {
    // Comes before the frames are loaded, because a crop has to know the model whose frame size it
    // cuts. It is also handed back to the caller.
    storeModel = modelOfStore(args, storePath);
    std::string cropModel;
    // Without --crop the store's model is not imposed on the frames. They keep the model they load
    // with, and the warning at the end compares the two.
    if (args.has("--crop") && !args.has("--model") && !storeModel.model.empty()) {
        cropModel = storeModel.model;
        printError("note: cutting %s frames, the model of the samples in '%s' (--model chooses another)",
                   cropModel.c_str(), storePath.c_str());
    }
    // On success `frames` has one entry for each operand, which makes frames[0] below valid as
    // long as the command demands at least one image.
    if (!readAllFrames(args, frames, cropModel)) return false;
    warnOfOtherModel(storeModel, frames[0].model, storePath);
    return true;
}

// The tally of a command that goes on past bad images.
int finishReading(size_t failures, size_t total, int exitCode) {
    // Bad images turn a successful run into kExitUsage but do not hide a code the command has set:
    // with one bad image and kExitLibrary, kExitLibrary is returned.
    if (failures == 0) return exitCode;
    printError("%zu of %zu images failed", failures, total);
    return exitCode == kExitOk ? kExitUsage : exitCode;
}

void writeFailure(JsonWriter& json, const std::string& image, const std::string& error) {
    // Writes a complete object of its own. It belongs directly inside the open array and must not
    // be called once the image's own object has been begun.
    json.beginObject().member("image", image).member("error", error).endObject();
}

// Runs `each(path, frame)` on every operand that reads as a frame. A bad one
// is reported on stderr and as a failure entry of `json`, and counted; the
// count is returned.
template <typename Each>
size_t forEachFrame(const ParsedArgs& args, JsonWriter& json, Each each) {
    size_t failures = 0;
    for (const std::string& path : args.operands) {
        // A fresh frame for each operand, so nothing of the previous image can remain after a
        // failed load. `each` sees it by reference, and it is gone once the call returns.
        Frame frame;
        std::string error;
        if (!loadFrame(path, frameRequest(args), frame, error)) {
            printError("%s", error.c_str());
            writeFailure(json, path, error);
            ++failures;
            continue;
        }
        // What goes wrong inside `each` is not part of the returned count; the callbacks report it
        // through their own exit code.
        each(path, frame);
    }
    return failures;
}

// Writes a --draw picture; false (with a message) when it cannot.
bool drawn(bool ok, const std::string& error) {
    // `error` is taken by reference. In a call such as drawn(draw(..., error), error) the text
    // written by the inner call is therefore seen here whichever argument is evaluated first.
    if (!ok) printError("%s", error.c_str());
    return ok;
}

// --draw pictures one image: false (with a message) for several.
bool oneImageToDraw(const ParsedArgs& args) {
    // --draw names one output path and the callers use it for every image they handle, so several
    // images would all be sent to the same file.
    if (!args.has("--draw") || args.operands.size() == 1) return true;
    printError("--draw pictures one image; %zu were given", args.operands.size());
    return false;
}

const char* kMapLegend =
    "ridge-direction map, one entry per 8x8 block: 0-23 the ridge direction in 7.5 degree steps "
    "(half a turn), -1 background (no usable ridge flow)";

}  // namespace

// Makes a context for each model only to ask for its frame size in bytes; width and height come
// from the tool's own modelSize. A model whose context cannot be made ends the command at once.
int commandInfo(const ParsedArgs& args) {
    const char* models[] = {"vq20c", "vq40c", "vq60c"};
    JsonWriter json;
    json.beginObject().member("version", KVR_Version()).key("models").beginArray();
    if (!args.has("--json")) std::printf("kvr library %s\n", KVR_Version());
    for (const char* m : models) {
        ContextPtr context(KVR_ContextInit(m));
        if (!context) return kExitLibrary;
        int32_t w = 0, h = 0;
        modelSize(m, w, h);
        const int32_t bytes = kvr::fromHandle(context.get())->frameSize();
        json.beginObject().member("name", m).member("width", w).member("height", h).member("frameBytes", bytes);
        json.endObject();
        if (!args.has("--json")) std::printf("model %-6s frame %3d x %3d (%d bytes)\n", m, w, h, bytes);
    }
    json.endArray().endObject();
    if (args.has("--json")) printJson(json);
    return kExitOk;
}

// Each image that loads gets a context of its own, because the images of one run may belong to
// different models. A failure with one image sets the exit code and the loop carries on with the
// next.
int commandQuality(const ParsedArgs& args) {
    if (!oneImageToDraw(args)) return kExitUsage;
    const bool asJson = args.has("--json");
    JsonWriter json;
    json.beginObject();
    if (args.has("--map")) json.member("mapLegend", kMapLegend);
    // This array stays open while forEachFrame runs: the callback below and writeFailure both
    // append their objects to it, in the order of the operands.
    json.key("images").beginArray();
    int exitCode = kExitOk;
    bool legendShown = false;
    const size_t failures = forEachFrame(args, json, [&](const std::string& path, const Frame& frame) {
        ContextPtr context = makeContext(frame.model, args);
        if (!context) {
            exitCode = kExitLibrary;
            return;
        }
        const GreyImage& image = frame.image;
        std::fflush(stdout);  // the library reports a failing map on stderr
        const int32_t score = KVR_GetImageQuality(context.get(), image.pixels.data(), frameBytes(frame));
        if (score < 0) {
            // Handled before the image's object is begun, since writeFailure writes a whole
            // object. The score cannot be negative otherwise, so the sign alone separates a result
            // from an error code.
            printError("%s: %s", path.c_str(), describeError(score).c_str());
            writeFailure(json, path, describeError(score));
            exitCode = kExitLibrary;
            return;
        }
        json.beginObject();
        writeImage(json, path, frame);
        json.member("model", frame.model).member("quality", score);
        if (!asJson) std::printf("%s: quality %d\n", frameName(path, frame).c_str(), score);
        if (args.has("--draw")) {
            kvr::BlockMap map;
            std::string error;
            // The picture is attempted only when the block map was made. A failure on either side
            // changes the exit code alone: the score is already in the output, and the image's
            // object goes on to be completed.
            if (kvr::ImageSegmentation().segment(image.pixels.data(), image.width, image.height, map) != 0 ||
                !drawn(kvreval::drawQualityPicture(args.text("--draw"), image, map,
                                                   frameName(path, frame) + ": quality " + std::to_string(score),
                                                   error),
                       error))
                exitCode = kExitLibrary;
        }
        if (args.has("--map")) {
            kvr::ImageSegmentation segmentation;
            kvr::BlockMap map;
            // Pushes out the lines printed so far, so that a message the library writes to stderr
            // does not appear ahead of them.
            std::fflush(stdout);
            if (segmentation.segment(image.pixels.data(), image.width, image.height, map) != 0) {
                printError("%s: %s", path.c_str(), describeError(KVR_ERR_BLOCK_MAPS).c_str());
                // The object of this image is already open and holds the score, so the error is
                // added as a member. The object has to be closed here because the return skips the
                // normal end of the callback.
                json.member("error", describeError(KVR_ERR_BLOCK_MAPS)).endObject();
                exitCode = kExitLibrary;
                return;
            }
            // The legend precedes the first map only, however many images follow. In JSON it
            // stands once at the top as mapLegend.
            if (!asJson && !legendShown) std::printf("# %s\n", kMapLegend);
            legendShown = true;
            json.key("directionMap").beginArray();
            for (int32_t r = 0; r < map.rows; ++r) {
                json.beginArray();
                for (int32_t c = 0; c < map.columns; ++c) {
                    // The entries lie row by row: with 11 columns, row 2 and column 3 are at 2 *
                    // 11 + 3 = 25. The cast makes the product a size_t rather than a 32-bit one.
                    const int32_t entry = map.entries[static_cast<size_t>(r) * map.columns + c];
                    json.value(entry);
                    if (!asJson) std::printf(c ? " %2d" : "%2d", entry);
                }
                json.endArray();
                if (!asJson) std::printf("\n");
            }
            json.endArray();
        }
        json.endObject();
    });
    // Counts only images that could not be loaded. An image that loaded but failed in the library
    // shows up in its own entry and in the exit code.
    json.endArray().member("failed", failures).endObject();
    if (asJson) printJson(json);
    return finishReading(failures, args.operands.size(), exitCode);
}

namespace {

// Adds a "touch" member to the object that is open. Enrol writes it after failed touches as well,
// so a refusal can be traced to its measurements.
void writeTouchChecks(JsonWriter& json, int32_t passed, int32_t foreground, int32_t contrast, int32_t ridges) {
    json.key("touch").beginObject().member("passed", passed != 0).member("foregroundPercent", foreground);
    json.member("ridgeContrast", contrast).member("ridgePercent", ridges).endObject();
}

std::string touchText(int32_t foreground, int32_t contrast, int32_t ridges) {
    char text[128];
    std::snprintf(text, sizeof text, "foreground %d%%, ridge contrast %d, ridges in %d%% of the frame", foreground,
                  contrast, ridges);
    return text;
}

}  // namespace

// Works in two stages. Whatever can be refused beforehand comes first: unusable frames, a failed
// context, a file that is no readable store. Then the touches are enrolled one by one, and the
// first that fails ends the run. Nothing is rolled back, so touches stored before the failure
// remain in the store.
int commandEnrol(const ParsedArgs& args) {
    const std::string storePath = args.text("--store");
    std::vector<Frame> frames;
    StoreModel storeModel;
    if (!readStoreFrames(args, storePath, frames, storeModel)) return kExitUsage;
    ContextPtr context = makeContext(frames[0].model, args);
    if (!context) return kExitLibrary;
    // Follows the precedence used in makeContext: --adaptive-enrol first, then --adaptive, then 1.
    // The warning below thus speaks of the setting the context really has.
    const bool updatesOff = args.integer("--adaptive-enrol", args.integer("--adaptive", 1)) == 0;
    if (updatesOff && frames.size() > 1)
        printError("warning: with enrolment updates off (--adaptive-enrol 0 or --adaptive 0) every touch replaces "
                   "the finger's samples: only the last of these %zu touches stays enrolled",
                   frames.size());
    TemplateStoreDesc store = fileStore(storePath);
    const int32_t finger = args.integer("--finger", 0);
    // Has to run after makeContext, since the store is read with the context's key and policy, and
    // before the first enrolment, which would overwrite a file it cannot read.
    if (!storeCanBeEnrolled(context.get(), storePath, args)) return kExitUsage;
    const bool asJson = args.has("--json");
    const std::string meaning = "the area the finger's stored samples cover, in per cent of one " + frames[0].model +
                                " frame (it passes 100 once the touches reach beyond one frame)";
    JsonWriter json;
    json.beginObject().member("store", storePath).member("finger", finger).member("model", frames[0].model);
    json.member("coverageMeaning", meaning).key("touches").beginArray();
    if (!asJson) std::printf("enrolling finger %d into %s; coverage: %s\n", finger, storePath.c_str(), meaning.c_str());
    int exitCode = kExitOk;
    bool ready = false;
    int32_t readyCoverage = 0;
    // The exit code is part of the condition, so the loop stops after the first touch that sets
    // one and the later images are not enrolled.
    for (size_t i = 0; i < frames.size() && exitCode == kExitOk; ++i) {
        const std::string& path = args.operands[i];
        KvrEnrolResult result{};
        // The struct is zeroed and told its own size before the call. Both are repeated for each
        // touch, so no value of the previous one carries over.
        result.size = sizeof result;
        // A result of zero or more is the finger's coverage in per cent after this touch; a
        // negative one is an error code.
        const int32_t r = KVR_EnrolWithResult(context.get(), frames[i].image.pixels.data(), frameBytes(frames[i]),
                                              finger, &store, &result);
        readyCoverage = result.readyCoverage;
        json.beginObject();
        writeImage(json, path, frames[i]);
        // Tested ahead of the general r < 0 branch. There it would be reported as a store error
        // and the command would not end with kExitPoorTouch.
        if (r == KVR_ERR_POOR_TOUCH) {
            json.key("coverage").null().member("outcome", "poor touch");
            printError("touch %zu (%s): poor touch, nothing stored (%s): touch again",
                       i + 1, path.c_str(),
                       touchText(result.foregroundPercent, result.ridgeContrast, result.ridgePercent).c_str());
            exitCode = kExitPoorTouch;
        } else if (r < 0) {
            const std::string error = describeStoreError(r, storePath, situationOf(args, StoreCall::Enrol));
            json.key("coverage").null().member("error", error);
            printError("touch %zu (%s): %s", i + 1, path.c_str(), error.c_str());
            exitCode = r == KVR_ERR_NO_DATA ? kExitNo : kExitLibrary;
        } else {
            json.member("coverage", r).member("addedPercent", result.addedPercent);
            json.member("merged", result.merged != 0).member("nearDuplicate", result.nearDuplicate != 0);
            json.member("ready", result.ready != 0);
            if (!asJson) {
                std::printf("touch %zu (%s): coverage %d%% (%+d)%s%s\n", i + 1, frameName(path, frames[i]).c_str(), r,
                            result.addedPercent, result.merged ? ", merged" : "",
                            result.nearDuplicate ? ", near-duplicate: place the finger elsewhere" : "");
                // Announces readiness only at the touch that first brings it. That works because
                // `ready` is updated after this test; moving the update up would silence the
                // message.
                if (result.ready && !ready)
                    std::printf("finger %d is ready: its touches cover %d%%, at least %d%%\n", finger, r,
                                result.readyCoverage);
            }
            // Once true it stays true for the run, so the closing member tells whether any touch
            // reported the finger as ready.
            ready = ready || result.ready;
        }
        // Shown at most once, as a negative result ends the loop. `i` is then the number of
        // touches already stored: a failure at the third touch has i equal to 2.
        if (r < 0 && i > 0) printError("the %zu touch(es) before it stay enrolled", i);
        writeTouchChecks(json, result.touchPassed, result.foregroundPercent, result.ridgeContrast,
                         result.ridgePercent);
        json.endObject();
    }
    json.endArray().member("ready", ready).member("readyCoverage", readyCoverage).endObject();
    if (asJson) printJson(json);
    return exitCode;
}

// Decides on each touch by itself and, unlike enrol, goes on after a failure, so every image gets
// an entry. The exit code is the worst outcome of the run and not the last.
int commandVerify(const ParsedArgs& args) {
    const std::string storePath = args.text("--store");
    std::vector<Frame> frames;
    StoreModel storeModel;
    if (!readStoreFrames(args, storePath, frames, storeModel)) return kExitUsage;
    ContextPtr context = makeContext(frames[0].model, args);
    if (!context) return kExitLibrary;
    warnOfOtherProfile(args, frames[0].model, storePath);
    const bool asJson = args.has("--json");
    // With --finger the question is whether the touch belongs to that one finger; without it,
    // which of the enrolled fingers it belongs to. The choice is made once and holds for all
    // touches.
    const bool claimed = args.has("--finger");
    const int32_t claimedFinger = args.integer("--finger", 0);
    TemplateStoreDesc store = fileStore(storePath);
    JsonWriter json;
    json.beginObject().member("store", storePath).member("model", frames[0].model);
    if (claimed) json.member("claimedFinger", claimedFinger);
    json.key("touches").beginArray();
    // The worst outcome sets the exit code: a library error, then a poor
    // touch, then no match.
    int exitCode = kExitOk;
    auto worsen = [&exitCode](int code) {
        // Ranks are looked up by exit code, because the codes are not in order of severity. After
        // a no match (code 1, rank 1) a poor touch (code 4, rank 2) takes over; a later no match
        // leaves it. A library error (code 3, rank 3) replaces both. A new exit code needs an
        // entry here.
        static const int rank[] = {0, 1, 4, 3, 2};  // by exit code 0..4: ok, no, usage, library, poor touch
        if (rank[code] > rank[exitCode]) exitCode = code;
    };
    for (size_t i = 0; i < frames.size(); ++i) {
        const std::string& path = args.operands[i];
        KvrVerifyResult result{};
        result.size = sizeof result;
        const uint8_t* pixels = frames[i].image.pixels.data();
        // Both calls answer alike: zero or more is the accepted finger's number, anything below is
        // a code. The handling that follows can therefore be shared.
        const int32_t r = claimed ? KVR_VerifyFinger(context.get(), pixels, frameBytes(frames[i]), claimedFinger,
                                                     &store, &result)
                                  : KVR_VerifyWithResult(context.get(), pixels, frameBytes(frames[i]), &store, &result);
        json.beginObject();
        writeImage(json, path, frames[i]);
        const std::string name = frameName(path, frames[i]);
        // No match is an answer and not a failure, although it comes as an error code. Only these
        // two cases go on to the score fields.
        const bool decided = r >= 0 || r == KVR_ERR_NO_MATCH;
        if (decided) {
            // A touch without keypoints has no score to speak of, so score, threshold, margin and
            // closest finger are left out of both the JSON and the text.
            const bool noKeypoints = result.outcome == KVR_OUTCOME_NO_KEYPOINTS;
            if (r >= 0) json.member("finger", r);
            else json.key("finger").null();
            json.member("outcome", r >= 0 ? "accepted" : noKeypoints ? "no keypoints" : "no match");
            if (!noKeypoints) {
                json.member("score", result.score).member("threshold", result.threshold);
                // Positive when the score lies above the threshold: a score of 0.75 against 0.5
                // gives a margin of 0.25.
                json.member("margin", result.score - result.threshold);
                json.member("scoredFinger", result.finger);
                // A negative value means that there is no such score, and it is written as null so
                // that it is not taken for a real one.
                if (result.otherScore >= 0) json.member("otherScore", result.otherScore);
                else json.key("otherScore").null();
            }
            json.member("fingersCompared", result.fingersCompared).member("samplesCompared", result.samplesCompared);
            if (!asJson) {
                if (r >= 0)
                    std::printf("%s: finger %d", name.c_str(), r);
                else
                    std::printf("%s: %s", name.c_str(), noKeypoints ? "no match (the touch gave no keypoints)" : "no match");
                if (!noKeypoints) {
                    std::printf(" (score %.3f, threshold %.3f, margin %+.3f", result.score, result.threshold,
                                result.score - result.threshold);
                    // An accepted touch has its finger at the start of the line already. For a
                    // rejected one the best scoring finger is named, provided there was one.
                    if (r < 0 && result.finger >= 0) std::printf(", closest finger %d", result.finger);
                    std::printf(")");
                }
                std::printf("\n");
            }
            if (r < 0) worsen(kExitNo);
        } else if (r == KVR_ERR_POOR_TOUCH) {
            json.key("finger").null().member("outcome", "poor touch");
            if (!asJson)
                std::printf("%s: poor touch, touch again (%s)\n", name.c_str(),
                            touchText(result.foregroundPercent, result.ridgeContrast, result.ridgePercent).c_str());
            worsen(kExitPoorTouch);
        } else {
            const std::string error = describeStoreError(r, storePath, situationOf(args, StoreCall::Verify));
            json.key("finger").null().member("outcome", "error").member("error", error);
            printError("%s: %s", path.c_str(), error.c_str());
            // A claimed finger that the store does not hold answers the question with no, so it
            // ends as kExitNo. Other errors here mean that the question could not be answered.
            worsen(r == KVR_ERR_FINGER_NOT_FOUND ? kExitNo : kExitLibrary);
        }
        // The measurements are written for answers and for poor touches. After any other error the
        // "touch" member is absent, so readers of the JSON must not count on it.
        if (r >= 0 || r == KVR_ERR_NO_MATCH || r == KVR_ERR_POOR_TOUCH)
            writeTouchChecks(json, result.touchPassed, result.foregroundPercent, result.ridgeContrast,
                             result.ridgePercent);
        json.endObject();
    }
    json.endArray().endObject();
    if (asJson) printJson(json);
    return exitCode;
}

// Opens the store through kvr::Template and not through the library's query calls, because it
// shows the status and profile of single samples. The lock is released once the template is in
// memory, so the rest works on that copy.
int commandList(const ParsedArgs& args) {
    const bool asJson = args.has("--json");
    const std::string storePath = args.text("--store");
    TemplateStoreDesc store = fileStore(storePath);
    // The context carries the backup policy and the store key; an
    // authenticated store opens only for the model its header records.
    const StoreFileFacts facts = probeStoreFile(storePath);
    const std::string model = args.text("--model", facts.model);
    // `model` may still be empty here and is kept that way, so that the output can say the model
    // is unknown. The vq20c context then serves only to open the store, and its frame size is not
    // used for the coverage.
    ContextPtr context = makeContext(model.empty() ? "vq20c" : model, args);
    if (!context) return kExitLibrary;
    // Listing matches nothing: a context of the accurate profile reads compact
    // stores as well as full ones.
    KVR_SetMatchingProfile(context.get(), 1);
    const kvr::SensorContext& c = *kvr::fromHandle(context.get());
    kvr::Template tpl(c.backupTemplatePolicy, &store, kvr::storeAccessOf(c));
    const int32_t r = openForReading(c, store, tpl);
    if (r != 0) {
        printError("%s: %s", storePath.c_str(),
                   describeStoreError(r, storePath, situationOf(args, StoreCall::Query)).c_str());
        return kExitLibrary;
    }
    // Stores written without a key do not record their model: the per cent
    // figure needs --model.
    const int32_t reference = model.empty() ? 0 : (c.coverageReference > 0 ? c.coverageReference : c.frameSize());
    std::vector<int32_t> ids;
    tpl.fingerIds(ids);
    // Taken before --finger cuts the list down to one, because the heading compares the two counts
    // and names the total.
    const size_t storedFingers = ids.size();
    if (args.has("--finger")) {
        const int32_t finger = args.integer("--finger", 0);
        // Asked before anything is printed, so that a finger not in the store ends with kExitNo
        // and a message instead of an empty listing.
        if (std::find(ids.begin(), ids.end(), finger) == ids.end()) {
            printError("finger %d is not in %s", finger, storePath.c_str());
            return kExitNo;
        }
        ids.assign(1, finger);
    } else if (args.has("--draw")) {
        printError("--draw pictures one finger: give --finger N");
        return kExitUsage;
    }
    // Indexed by the status byte of a sample's first keypoint, so the order of the words must
    // follow the library's status values. A status of 3 or more is shown as unknown.
    static const char* kStatus[] = {"detected", "merged", "excluded"};
    JsonWriter json;
    json.beginObject().member("store", storePath);
    if (model.empty())
        json.key("model").null();
    else
        json.member("model", model);
    json.key("fingers").beginArray();
    if (!asJson) {
        if (ids.size() == storedFingers)
            std::printf("%s: %zu finger(s)\n", storePath.c_str(), ids.size());
        else
            std::printf("%s: finger %d, one of %zu stored fingers\n", storePath.c_str(), ids.front(), storedFingers);
        std::printf("# profile: the matching profile that enrolled or last merged the sample (recorded by "
                    "authenticated stores written since it was added; unknown otherwise)\n");
        std::printf("# sample status: detected = one touch as captured; merged = a sample that has taken in "
                    "overlapping touches; excluded = the original of a touch merged into another sample, kept for "
                    "matching but left out of the covered area\n");
        if (reference > 0)
            std::printf("# coverage: covered area in per cent of one %s frame; not capped at 100\n", model.c_str());
        else {
            int32_t reachX = 0, reachY = 0;
            // The guess goes only into this hint. It is not used as the reference, so the coverage
            // stays unknown until --model is given.
            const std::string guess = modelOfSamples(tpl, reachX, reachY);
            std::printf("# coverage in per cent of a frame needs --model (the store does not record its model%s)\n",
                        guess.empty() ? "" : ("; its samples look like " + guess + " frames").c_str());
        }
    }
    for (int32_t id : ids) {
        kvr::SampleList samples;
        tpl.getSamples(id, samples);
        const int32_t area = kvr::sampleSetArea(samples);
        // With a reference of 7744 pixels (88x88), an area of 11616 gives 11616 * 100 / 7744 = 150
        // per cent, rounded down where it is not whole. The product is worked out in 64 bits. A
        // reference of 0 stands for an unknown model: it gives null here and must not reach the
        // division.
        json.beginObject().member("finger", id).member("coveredPixels", area);
        if (reference > 0)
            json.member("coveragePercent", static_cast<int64_t>(area) * 100 / reference);
        else
            json.key("coveragePercent").null();
        if (!asJson) {
            std::printf("finger %d: %zu sample(s), covered area %d pixels", id, samples.size(), area);
            if (reference > 0) std::printf(", coverage %lld%%", static_cast<long long>(area) * 100 / reference);
            std::printf("\n");
        }
        json.key("samples").beginArray();
        const std::vector<uint8_t>* profiles = tpl.sampleProfilesOf(id);
        for (size_t s = 0; s < samples.size(); ++s) {
            // An empty sample has no first keypoint to ask and is listed with status 0,
            // "detected".
            const uint8_t status = samples[s].empty() ? 0 : samples[s].front().status;
            const char* word = status < 3 ? kStatus[status] : "unknown";
            json.beginObject().member("status", word).member("keypoints", samples[s].size());
            const std::string profile = profileWord(profiles, s);
            // The word is compared so that text and JSON agree on what is unknown. It also guards
            // the other branch: any other word means that `profiles` is not null and has an entry
            // for this sample.
            if (profile == "profile unknown")
                json.key("profile").null();
            else
                json.member("profile", static_cast<int32_t>((*profiles)[s] - 1));
            json.endObject();
            if (!asJson) std::printf("  sample %zu: %s, %zu keypoints, %s\n", s, word, samples[s].size(), profile.c_str());
        }
        if (args.has("--draw")) {
            int32_t w = 0, h = 0;
            // Both sizes stay 0 when the model is unknown, and the picture is then asked for
            // without a frame size.
            if (!model.empty()) modelSize(model, w, h);
            std::string error, caption = "finger " + std::to_string(id) + ": covered area " + std::to_string(area) +
                                         " pixels";
            if (reference > 0) caption += ", coverage " + std::to_string(static_cast<int64_t>(area) * 100 / reference) + "%";
            // Ends the command before the JSON is printed, whereas quality and features finish
            // their output after a failed picture.
            if (!drawn(kvreval::drawCoveragePicture(args.text("--draw"), samples, w, h, caption, error), error))
                return kExitLibrary;
        }
        json.endArray().endObject();
    }
    json.endArray().endObject();
    if (asJson) printJson(json);
    return kExitOk;
}

// Makes a single change through KVR_DeleteTemplate and reports it either way: the JSON always has
// "deleted", with "error" added when it is false.
int commandDelete(const ParsedArgs& args) {
    // Deleting reads no frame; any model's context serves, but an
    // authenticated store opens only for its own model.
    const std::string storePath = args.text("--store");
    const StoreFileFacts facts = probeStoreFile(storePath);
    // The model is taken from --model, then from the store's header, then vq20c. The last serves
    // stores that record no model.
    ContextPtr context = makeContext(args.text("--model", facts.model.empty() ? "vq20c" : facts.model), args);
    if (!context) return kExitLibrary;
    // Deleting matches nothing: under the accurate profile compact stores
    // open as well.
    KVR_SetMatchingProfile(context.get(), 1);
    TemplateStoreDesc store = fileStore(storePath);
    const int32_t finger = args.integer("--finger", 0);
    const int32_t r = KVR_DeleteTemplate(context.get(), finger, &store);
    JsonWriter json;
    json.beginObject().member("store", storePath).member("finger", finger).member("deleted", r == 0);
    if (r != 0) {
        const std::string error = describeStoreError(r, storePath, situationOf(args, StoreCall::Query));
        json.member("error", error);
        // Errors are told in words with --json too; only the line for success is left out there.
        printError("finger %d: %s", finger, error.c_str());
    } else if (!args.has("--json")) {
        std::printf("finger %d deleted\n", finger);
    }
    json.endObject();
    if (args.has("--json")) printJson(json);
    if (r == 0) return kExitOk;
    // A finger that was not there is an answer and gives kExitNo; all other failures count as
    // library errors.
    return r == KVR_ERR_FINGER_NOT_FOUND ? kExitNo : kExitLibrary;
}

int commandConvert(const ParsedArgs& args) {
    const std::string storePath = args.text("--store");
    if (args.text("--template") != "compact") {
        printError("a store cannot be converted to the full form: a compact store no longer holds the full "
                   "descriptors (enrol the fingers again to get a full store)");
        return kExitUsage;
    }
    // Converting reads no frame; any model's context serves, but an
    // authenticated store opens only for its own model.
    ContextPtr context = makeContext(args.text("--model", "vq20c"), args);
    if (!context) return kExitLibrary;
    KVR_SetMatchingProfile(context.get(), 1);
    const auto sizeOf = [](const std::string& path) -> int64_t {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        return ec ? -1 : static_cast<int64_t>(size);
    };
    const std::string backup = storePath + ".bak";
    const int64_t before = sizeOf(storePath), backupBefore = sizeOf(backup);
    TemplateStoreDesc store = fileStore(storePath);
    const int32_t r = KVR_CompactStore(context.get(), &store);
    const int64_t after = sizeOf(storePath), backupAfter = sizeOf(backup);
    JsonWriter json;
    json.beginObject().member("store", storePath).member("converted", r == 0);
    if (r != 0) {
        json.member("error", describeStoreError(r, storePath));
        printError("%s: %s; nothing was changed", storePath.c_str(), describeStoreError(r, storePath).c_str());
    } else {
        json.member("bytesBefore", before).member("bytesAfter", after);
        if (backupAfter >= 0) json.member("backupBytesBefore", backupBefore).member("backupBytesAfter", backupAfter);
        if (!args.has("--json")) {
            std::printf("%s: %lld bytes before, %lld bytes compact\n", storePath.c_str(),
                        static_cast<long long>(before), static_cast<long long>(after));
            if (backupAfter >= 0)
                std::printf("%s: %lld bytes before, %lld bytes after\n", backup.c_str(),
                            static_cast<long long>(backupBefore), static_cast<long long>(backupAfter));
        }
    }
    json.endObject();
    if (args.has("--json")) printJson(json);
    return r == 0 ? kExitOk : kExitLibrary;
}

// Like quality, this makes one context for each image, since models may differ, and goes on after
// a failure. The keypoints come from the detector of the profile set in that context.
int commandFeatures(const ParsedArgs& args) {
    if (!oneImageToDraw(args)) return kExitUsage;
    const bool asJson = args.has("--json");
    JsonWriter json;
    json.beginObject().key("images").beginArray();
    int exitCode = kExitOk;
    const size_t failures = forEachFrame(args, json, [&](const std::string& path, const Frame& frame) {
        ContextPtr context = makeContext(frame.model, args);
        kvr::FeatureSet features;
        if (!context || !detectFeatures(context.get(), frame.image, features)) {
            printError("%s: %s", path.c_str(), describeError(KVR_ERR_NO_MEMORY).c_str());
            writeFailure(json, path, describeError(KVR_ERR_NO_MEMORY));
            exitCode = kExitLibrary;
            return;
        }
        std::string error;
        // A picture that fails changes only the exit code; the keypoints of the image are still
        // listed below.
        if (args.has("--draw") &&
            !drawn(kvreval::drawFeaturesPicture(args.text("--draw"), frame.image, features,
                                                frameName(path, frame) + ": " + std::to_string(features.size()) +
                                                    " keypoints",
                                                error),
                   error))
            exitCode = kExitLibrary;
        json.beginObject();
        writeImage(json, path, frame);
        json.member("model", frame.model).key("keypoints").beginArray();
        if (!asJson)
            std::printf("# %s: %zu keypoints (x y count status descriptor)\n", frameName(path, frame).c_str(),
                        features.size());
        for (const kvr::KeypointRecord& k : features) {
            // Two digits for each byte, so every descriptor has the same length and forms one word
            // at the end of the text line.
            const std::string descriptor = hex(k.descriptor, kvr::kDescriptorBytes);
            json.beginObject().member("x", k.x).member("y", k.y).member("count", k.count);
            json.member("status", k.status).member("descriptor", descriptor).endObject();
            if (!asJson) std::printf("%d %d %d %d %s\n", k.x, k.y, k.count, k.status, descriptor.c_str());
        }
        json.endArray().endObject();
    });
    json.endArray().member("failed", failures).endObject();
    if (asJson) printJson(json);
    return finishReading(failures, args.operands.size(), exitCode);
}

// Compares two images without a store. The first is treated as the template and the second as the
// probe, and the order is kept through every call. Each security level gets a new context, so
// features are detected again for it. The verdict at the chosen level alone decides the exit code.
int commandMatch(const ParsedArgs& args) {
    std::vector<Frame> frames;
    if (!readAllFrames(args, frames)) return kExitUsage;
    const Frame& a = frames[0];
    const Frame& b = frames[1];
    const bool asJson = args.has("--json");
    const int32_t chosen = args.integer("--security-level", 0);
    // Set only in the round whose level equals `chosen`; the other levels are shown for
    // information.
    bool acceptedAtChosen = false;
    JsonWriter json;
    json.beginObject().key("template").beginObject();
    writeImage(json, args.operands[0], a);
    json.endObject().key("probe").beginObject();
    writeImage(json, args.operands[1], b);
    json.endObject().member("model", a.model).member("securityLevel", chosen);
    json.member("profile", args.integer("--profile", 0)).key("levels").beginArray();
    if (!asJson)
        std::printf("template %s, probe %s (%s)\n", frameName(args.operands[0], a).c_str(),
                    frameName(args.operands[1], b).c_str(), a.model.c_str());
    // One level when --security-level names it, else all three.
    const bool oneLevel = args.has("--security-level");
    // Without --security-level, `chosen` is 0: the levels 0, 1 and 2 are run, and level 0 gives
    // the exit code and the picture. With --security-level 2 both bounds are 2 and just that level
    // runs.
    for (int32_t level = oneLevel ? chosen : 0; level <= (oneLevel ? chosen : 2); ++level) {
        ContextPtr context = makeContext(a.model, args);
        if (!context) return kExitLibrary;
        // Replaces the level makeContext may have set. It has to come before the detector and
        // matchers are made, as they are built from this context.
        KVR_SetSecurityLevel(context.get(), level);
        kvr::FeatureSet fa, fb;
        if (!detectFeatures(context.get(), a.image, fa) || !detectFeatures(context.get(), b.image, fb))
            return kExitLibrary;
        // The consensus profile has its own matcher and its own figures, so it is handled apart
        // and leaves through `continue`. The group matching further down is for the other case.
        if (args.integer("--profile", 0) == kvr::kConsensusProfile) {
            const kvr::PairComparison c = kvr::PairComparer(*kvr::fromHandle(context.get())).compare(fa, fb);
            // The alignment behind the score: how many probe keypoints it lays
            // on the template (the m of n sqrt(n / m)) and how far it turns the
            // probe. A high score from a small overlap at a large turn is what
            // the strongest impostors look like.
            const kvr::ConsensusMatch alignment =
                kvr::ConsensusMatcher(*kvr::fromHandle(context.get())).compare(fa, fb);
            // Turns radians into degrees: an angle of 0.5 is printed as 28.6.
            const double rotation = alignment.transform.angle() * 180.0 / 3.14159265358979323846;
            json.beginObject().member("level", level).member("templateKeypoints", fa.size());
            json.member("probeKeypoints", fb.size()).member("inliers", c.groupTotal);
            json.member("overlap", alignment.overlap).member("rotation", rotation);
            json.member("score", c.score).member("threshold", c.threshold);
            json.member("accepted", c.accepted).endObject();
            if (!asJson)
                std::printf("level %d: keypoints %zu/%zu, inliers %d of %d probe keypoints on the template (rotation "
                            "%.1f degrees), score %.2f (accepted from %.2f), %s\n", level, fa.size(), fb.size(),
                            c.groupTotal, alignment.overlap, rotation, c.score, c.threshold,
                            c.accepted ? "ACCEPT" : "reject");
            // The picture and the verdict belong to the same level, so that what is drawn explains
            // the exit code.
            if (level == chosen) {
                acceptedAtChosen = c.accepted;
                if (args.has("--draw")) {
                    // The consensus matcher's inliers are the pairs it kept;
                    // it has no candidate pairs of the original kind to show.
                    kvreval::MatchPicture picture{a.image, b.image, fa, fb, {}, {}, {}, {}};
                    bool mergeable = false;
                    // Run once more just to collect the kept pairs for the picture. The verdict
                    // and score in the caption remain those of `c`.
                    kvr::ConsensusMatcher(*kvr::fromHandle(context.get())).matchSamples(fa, fb, &picture.kept,
                                                                                         &mergeable);
                    char caption[160];
                    std::snprintf(caption, sizeof caption, "profile 1, level %d: %s, score %.2f (accepted from %.2f), "
                                  "%d inliers", level, c.accepted ? "ACCEPT" : "reject", c.score, c.threshold,
                                  c.groupTotal);
                    picture.caption = caption;
                    std::string error;
                    if (!drawn(kvreval::drawMatchPicture(args.text("--draw"), picture, error), error))
                        return kExitLibrary;
                }
            }
            continue;
        }
        std::unique_ptr<kvr::UBCMatcher> matcher = kvr::createMatcher(*kvr::fromHandle(context.get()));
        if (!matcher) return kExitLibrary;
        kvr::KeypointPairSet inliers;
        bool mergeable = false;
        kvr::MatchDetails details;
        // A total above zero is what counts as accepted, here and in the caption; `details`
        // supplies the figures that are shown beside it.
        const int32_t total = kvr::matchSamples(*matcher, fa, fb, &inliers, &mergeable, &details);
        json.beginObject().member("level", level).member("templateKeypoints", fa.size());
        json.member("probeKeypoints", fb.size()).member("candidatePairs", details.candidatePairs);
        json.member("groupTotal", details.total).member("score", details.score);
        // Whether the pair could be merged is told only for an accepted one; for a rejected pair
        // the member is false whatever the matcher set.
        json.member("accepted", total > 0).member("mergeable", total > 0 && mergeable);
        // A negative overlap means that there is no figure: it is null in the JSON and left out of
        // the text line.
        if (details.overlap >= 0)
            json.member("overlapPercent", details.overlap);
        else
            json.key("overlapPercent").null();
        json.endObject();
        if (!asJson) {
            std::printf("level %d: keypoints %zu/%zu, candidate pairs %d, accepted group total %d, score %.3f, %s",
                        level, fa.size(), fb.size(), details.candidatePairs, details.total, details.score,
                        total > 0 ? "ACCEPT" : "reject");
            if (total > 0) std::printf(", %s", mergeable ? "mergeable" : "not mergeable");
            if (details.overlap >= 0) std::printf(" (overlap %d%%)", details.overlap);
            std::printf("\n");
        }
        if (level == chosen) {
            acceptedAtChosen = total > 0;
            if (args.has("--draw")) {
                kvreval::MatchPicture picture{a.image, b.image, fa, fb, {}, {}, inliers, {}};
                // Fills the two candidate lists left empty in the line above. The inliers in the
                // picture are the ones behind the verdict.
                matcher->match(fa, fb, picture.candidateTemplate, picture.candidateProbe);
                char caption[160];
                std::snprintf(caption, sizeof caption, "level %d: %s, score %.3f, %d candidate pairs, accepted groups %d",
                              level, total > 0 ? "ACCEPT" : "reject", details.score, details.candidatePairs,
                              details.total);
                picture.caption = caption;
                std::string error;
                if (!drawn(kvreval::drawMatchPicture(args.text("--draw"), picture, error), error)) return kExitLibrary;
            }
        }
    }
    json.endArray().member("accepted", acceptedAtChosen).endObject();
    if (asJson) printJson(json);
    // Reached only when every level was compared; a failure on the way has returned kExitLibrary,
    // so kExitNo always means a real rejection.
    return acceptedAtChosen ? kExitOk : kExitNo;
}

}  // namespace kvrtool
