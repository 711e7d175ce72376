#include "template/Template.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <new>

#include "stream/FileStreams.h"
#include "stream/MemoryStreams.h"
#include "template/CompactSection.h"
#include "template/FingerUuid.h"
#include "template/SavedStoreMark.h"
#include "template/ScratchOutputStream.h"
#include "template/StoreFiles.h"
#include "template/Template_authenticated.h"
#include "template/Template_latest.h"

namespace kvr {
namespace {

constexpr int32_t kUuidAttempts = 5;

// Two samples with the same keypoint records, byte for byte.
bool sameSample(const FeatureSet& a, const FeatureSet& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

// Whether a backup read with `backup` standing may answer for a main file of
// `main` standing that could not be read: an authenticated main file only by
// an authenticated backup, never by an older generation.
bool mayStandIn(StoreStanding main, StoreStanding backup) {
    return main != StoreStanding::kAuthenticated || backup == StoreStanding::kAuthenticated;
}

// Asks `question` of the stored bytes. `standsInFor` (a backup asked for a
// main file that could not answer) is the main file's standing: a backup
// that may not stand in for it is not asked at all, so the question writes
// nothing for it.
template <class Question>
int32_t askStream(InputStream& source, const StoreAccess& access, Question& question, StoreStanding& standing,
                  const StoreStanding* standsInFor = nullptr) {
    const LoaderChoice choice = chooseLoader(source, access, nullptr);
    standing = choice.standing;
    if (standing == StoreStanding::kRefused) return choice.refusal;
    if (standsInFor && !mayStandIn(*standsInFor, standing)) return KVR_ERR_BAD_TEMPLATE;
    if (!choice.loader) return KVR_ERR_NO_MEMORY;
    return question(*choice.loader, source);
}

}  // namespace

Template::Template(int32_t backupPolicy, TemplateStoreDesc* store, StoreAccess access)
    : backupPolicy_(backupPolicy), access_(std::move(access)) {
    rebind(store);
}

void Template::rebind(TemplateStoreDesc* store) {
    store_ = store;
    if (!store_) return;
    if (store_->kind == KVR_STORE_FILE) {
        if (store_->path) storePath_ = store_->path;
    } else if (store_->kind == KVR_STORE_MEMORY) {
        store_->path = nullptr;
    }
}

Template::~Template() = default;

bool Template::isMemoryStore() const { return store_ && store_->kind == KVR_STORE_MEMORY; }

void Template::clearMaps() {
    fingers_.clear();
    uuidSet_.clear();
    fingerUuids_.clear();
    sampleProfiles_.clear();
}

int32_t Template::loadFromStream(InputStream& source, StoreStanding& standing, bool digestVouched) {
    identity_ = StoreIdentity{};
    storedCompact_ = isCompactVersion(probeVersion(source));
    const LoaderChoice choice = chooseLoader(source, access_, &identity_);
    standing = choice.standing;
    clearMaps();
    if (standing == StoreStanding::kRefused) return choice.refusal;
    if (!choice.loader) return KVR_ERR_NO_MEMORY;
    choice.loader->sampleProfiles = &sampleProfiles_;
    choice.loader->digestVouched = digestVouched;
    return choice.loader->load(source, fingers_, fingerUuids_, uuidSet_, dataSeed_);
}

int32_t Template::writeToStream(OutputStream& sink, int32_t& storedSize) {
    // With a store key every save writes the authenticated generation, so a
    // store read in the old one is rewritten authenticated.
    // A compact store stays compact: its full descriptors are gone.
    const bool compact = writesCompact();
    // Compact samples without counts need the generation that knows them;
    // a store without any keeps the number every compact reader knows.
    const bool countless = compact && compactLeavesOutCounts(fingers_);
    if (access_.hasKey()) {
        const int32_t version = !compact   ? kAuthenticatedTemplateVersion
                                : countless ? kCountlessAuthenticatedVersion
                                            : kCompactAuthenticatedVersion;
        Template_authenticated writer(access_, &identity_, version);
        writer.sampleProfiles = &sampleProfiles_;
        return writer.save(sink, fingers_, fingerUuids_, uuidSet_, dataSeed_, storedSize);
    }
    Template_latest writer(!compact ? kCurrentTemplateVersion : countless ? kCountlessTemplateVersion : kCompactTemplateVersion);
    writer.compactSamples = compact;
    return writer.save(sink, fingers_, fingerUuids_, uuidSet_, dataSeed_, storedSize);
}

int32_t Template::open() {
    if (!store_) return KVR_ERR_NULL_POINTER;
    // Only the accurate profile compares compact samples.
    if (access_.compact && !access_.readsCompact) return KVR_ERR_INVALID_PARAMETER;
    damagedMain_ = false;
    StoreStanding standing = StoreStanding::kOrdinary;
    if (isMemoryStore()) {
        MemoryInputStream source(store_->buffer, store_->usedSize);
        // Bytes exactly as this caller saved them last carry a data digest
        // that holds; any other bytes are checked in full.
        const bool vouched = savedMark_ && store_->usedSize > 0 &&
                             savedMark_->matches(store_->buffer, static_cast<size_t>(store_->usedSize));
        const int32_t r = loadFromStream(source, standing, vouched);
        if (r != 0) clearMaps();  // a partial load is no template
        return r;
    }
    loadState_ = kLoadFailed;
    int32_t r = checkStorePath(storePath_);
    if (r != 0) return r;
    {
        FileInputStream main(storePath_);
        r = loadFromStream(main, standing);
    }
    if (r == 0) {
        loadState_ = kLoadMain;
        return 0;
    }
    clearMaps();
    // A refused store is neither restored over nor rewritten.
    if (standing == StoreStanding::kRefused) {
        loadState_ = kLoadFailed;
        return r;
    }
    if (!(backupPolicy_ & kBackupFallback)) {
        if (r == KVR_ERR_NO_TEMPLATE) loadState_ = kLoadMain;  // a new store
        return r;
    }
    const std::string backup = backupPath();
    int32_t rb = checkStorePath(backup);
    StoreStanding backupStanding = StoreStanding::kOrdinary;
    if (rb == 0) {
        FileInputStream source(backup);
        rb = loadFromStream(source, backupStanding);
    }
    if (rb == 0 && !mayStandIn(standing, backupStanding)) {
        // An authenticated main file that fails its check (a wrong key, a
        // wrong binding, or damage) is answered for only by a backup that
        // passes the same check; an older generation would be saved over it.
        clearMaps();
        loadState_ = kLoadFailed;
        return r;
    }
    if (rb == 0) {
        loadState_ = kLoadRestored;
        copyFile(backup, storePath_);  // a failed restore still leaves the backup loaded
        return 0;
    }
    clearMaps();
    // An authenticated store that fails its check may be read under a wrong
    // key: it never reads as new, so it is never replaced by an empty store.
    if (standing == StoreStanding::kAuthenticated) {
        loadState_ = kLoadFailed;
        return r;
    }
    // Neither file can be read. With no backup at all, a missing or damaged
    // main file reads as a new store; a damaged one is kept aside by the save
    // that replaces it.
    const bool damaged = r == KVR_ERR_BAD_TEMPLATE || r == KVR_ERR_EMPTY_SAMPLE;
    if (rb == KVR_ERR_NO_TEMPLATE && (r == KVR_ERR_NO_TEMPLATE || damaged)) {
        loadState_ = kLoadMain;
        damagedMain_ = damaged;
    }
    return rb;
}

int32_t Template::writeMemory() {
    // Under the right-sized rule the save is made whole first, so that a
    // buffer too small by any amount is told apart from a failed write.
    ScratchOutputStream sink(access_.rightSized ? INT32_MAX : store_->capacity);
    // A save is usually a little larger than the store it replaces.
    if (store_->usedSize > 0) sink.reserve(static_cast<size_t>(store_->usedSize) + store_->usedSize / 2 + 4096);
    int32_t storedSize = 0;
    const int32_t r = writeToStream(sink, storedSize);
    if (r != 0) return r;
    if (access_.rightSized && storedSize > store_->capacity) return KVR_ERR_NO_MEMORY;
    const std::vector<uint8_t>& bytes = sink.bytes();
    if (!store_->buffer || storedSize < 0 || storedSize > store_->capacity ||
        bytes.size() < static_cast<size_t>(storedSize))
        return KVR_ERR_WRITE;
    std::memcpy(store_->buffer, bytes.data(), static_cast<size_t>(storedSize));
    store_->usedSize = storedSize;
    if (savedMark_) savedMark_->remember(store_->buffer, static_cast<size_t>(storedSize));
    return 0;
}

int32_t Template::writeFiles() {
    const bool fallback = backupPolicy_ & kBackupFallback;
    const bool writeFirst = fallback && (backupPolicy_ & kBackupWriteFirst);
    // The files to write, in the order they are replaced.
    std::vector<std::string> targets;
    if (loadState_ == kLoadMain) {
        if (writeFirst) targets.push_back(backupPath());
        targets.push_back(storePath_);
    } else if (loadState_ == kLoadRestored) {
        targets.push_back(storePath_);
        if (backupPolicy_ & kBackupWriteFirst) targets.push_back(backupPath());
    } else {
        return KVR_ERR_WRITE;  // a store that failed to load is never overwritten
    }
    for (const std::string& target : targets)
        if (checkStorePath(target) != 0) return KVR_ERR_WRITE;

    ScratchOutputStream sink(INT32_MAX);
    int32_t storedSize = 0;
    int32_t r = writeToStream(sink, storedSize);
    if (r != 0) return r;
    std::vector<uint8_t> bytes = sink.bytes();
    if (storedSize < 0 || bytes.size() < static_cast<size_t>(storedSize)) return KVR_ERR_WRITE;
    bytes.resize(static_cast<size_t>(storedSize));

    removeStaleTemporaries(storePath_);
    if (fallback) removeStaleTemporaries(backupPath());
    std::string damagedCopy;
    if (damagedMain_ && keepDamagedCopy(storePath_, damagedCopy) != 0) return KVR_ERR_WRITE;
    r = replaceFiles(targets, bytes);
    if (r != 0) {
        if (!damagedCopy.empty()) ::unlink(damagedCopy.c_str());  // the damaged file is still in place
        return r;
    }
    damagedMain_ = false;
    store_->usedSize = storedSize;
    return 0;
}

int32_t Template::save() {
    if (!modified_) return 0;
    if (!store_) return KVR_ERR_NULL_POINTER;
    int32_t r;
    try {
        if (isMemoryStore()) {
            r = writeMemory();
        } else {
            std::string directory;
            std::vector<std::string> created;
            r = directoryOf(storePath_, directory) ? makePath(directory, kStoreDirectoryMode, &created) : 0;
            if (r == 0) r = writeFiles();
            if (r != 0) removeDirectories(created);  // a failed save leaves no trace
        }
    } catch (const std::bad_alloc&) {
        return KVR_ERR_NO_MEMORY;
    }
    if (r == 0) modified_ = false;
    return r;
}

int32_t Template::fingerCount() const { return static_cast<int32_t>(fingers_.size()); }

void Template::fingerIds(std::vector<int32_t>& out) const {
    out.clear();
    out.reserve(fingers_.size());
    for (const auto& entry : fingers_) out.push_back(entry.first);
}

bool Template::hasFinger(int32_t id) const { return fingers_.count(id) != 0; }

int32_t Template::getSamples(int32_t id, SampleList& out) const {
    const auto it = fingers_.find(id);
    if (it == fingers_.end()) return KVR_ERR_FINGER_NOT_FOUND;
    out = it->second;
    return 0;
}

const SampleList* Template::samplesOf(int32_t id) const {
    const auto it = fingers_.find(id);
    return it == fingers_.end() ? nullptr : &it->second;
}

const std::vector<uint8_t>* Template::sampleProfilesOf(int32_t id) const {
    const auto it = sampleProfiles_.find(id);
    return it == sampleProfiles_.end() ? nullptr : &it->second;
}

std::string Template::newFingerUuid(int32_t attempt) { return makeFingerUuid(attempt); }

int32_t Template::setSamples(int32_t id, const SampleList& samples) {
    if (isMemoryStore()) {
        if (store_->usedSize < 0) return KVR_ERR_INVALID_PARAMETER;
        if (!access_.rightSized && static_cast<int64_t>(store_->capacity) - store_->usedSize < kSampleUpdateRoom)
            return KVR_ERR_NO_MEMORY;
    }
    try {
        // Samples kept as they were keep their profile; new and merged ones
        // are this context's.
        const uint8_t current = access_.matchingProfile >= 0 ? static_cast<uint8_t>(1 + access_.matchingProfile)
                                                              : kProfileUnknown;
        std::vector<uint8_t> profiles(samples.size(), current);
        const auto before = fingers_.find(id);
        const auto marks = sampleProfiles_.find(id);
        if (before != fingers_.end() && marks != sampleProfiles_.end())
            for (size_t s = 0; s < samples.size(); ++s)
                for (size_t o = 0; o < before->second.size() && o < marks->second.size(); ++o)
                    if (sameSample(samples[s], before->second[o])) {
                        profiles[s] = marks->second[o];
                        break;
                    }
        sampleProfiles_[id] = std::move(profiles);
        fingers_.erase(id);
        if (!fingerUuids_.count(id)) {
            std::string uuid;
            for (int32_t attempt = 0; attempt < kUuidAttempts && uuid.empty(); ++attempt) {
                std::string candidate = newFingerUuid(attempt);
                if (!candidate.empty() && !uuidSet_.count(candidate)) uuid = std::move(candidate);
            }
            if (uuid.empty()) return KVR_ERR_WRITE;
            uuidSet_.insert(uuid);
            fingerUuids_.emplace(id, uuid);
        }
        fingers_.emplace(id, samples);
    } catch (const std::bad_alloc&) {
        return KVR_ERR_NO_MEMORY;
    }
    modified_ = true;
    return 0;
}

void Template::markChanged() { modified_ = true; }

int32_t Template::removeFinger(int32_t id) {
    const auto it = fingers_.find(id);
    if (it == fingers_.end()) return KVR_ERR_FINGER_NOT_FOUND;
    fingers_.erase(it);
    sampleProfiles_.erase(id);
    const auto uuid = fingerUuids_.find(id);
    if (uuid != fingerUuids_.end()) {
        uuidSet_.erase(uuid->second);
        fingerUuids_.erase(uuid);
    }
    modified_ = true;
    return 0;
}

template <class Question>
int32_t Template::askStore(Question&& question) {
    if (!store_) return KVR_ERR_NULL_POINTER;
    StoreStanding standing = StoreStanding::kOrdinary;
    if (isMemoryStore()) {
        MemoryInputStream source(store_->buffer, store_->usedSize);
        return askStream(source, access_, question, standing);
    }
    int32_t r = checkStorePath(storePath_);
    if (r != 0) return r;
    {
        FileInputStream main(storePath_);
        r = askStream(main, access_, question, standing);
    }
    // As in open, a refused main file is answered for by nothing else.
    if ((r == KVR_ERR_NO_TEMPLATE || r == KVR_ERR_BAD_TEMPLATE) && (backupPolicy_ & kBackupFallback) &&
        standing != StoreStanding::kRefused && checkStorePath(backupPath()) == 0) {
        FileInputStream backup(backupPath());
        StoreStanding backupStanding = StoreStanding::kOrdinary;
        const int32_t rb = askStream(backup, access_, question, backupStanding, &standing);
        if (rb >= 0) r = rb;
    }
    return r;
}

int32_t Template::countStoredFingers() {
    return askStore([](TemplateLoader& loader, InputStream& source) { return loader.countFingers(source); });
}

int32_t Template::listStoredFingers(int32_t* ids, int32_t capacity) {
    return askStore([&](TemplateLoader& loader, InputStream& source) {
        return loader.listFingerIds(source, ids, capacity);
    });
}

int32_t Template::storedFingerAnswer(int32_t id) {
    return askStore([&](TemplateLoader& loader, InputStream& source) { return loader.containsFinger(source, id); });
}

bool Template::isStoredFinger(int32_t id) { return storedFingerAnswer(id) == 1; }

int32_t Template::storedSaveCount(uint32_t& count) {
    uint32_t answer = 0;
    const int32_t r = askStore([&](TemplateLoader& loader, InputStream& source) {
        uint32_t stored = 0;
        const int32_t found = loader.saveCountOf(source, stored);
        if (found == 0) answer = stored;
        return found;
    });
    if (r == 0) count = answer;
    return r;
}

}  // namespace kvr
