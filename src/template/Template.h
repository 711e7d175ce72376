// Template: the in-memory image of one template store (a file with an
// optional ".bak" backup beside it, or a buffer the host owns) for the length
// of one exported call. The exports and the enrolment and verification flows
// build one, open it, read and change fingers in memory, save when they
// changed something and destroy it; nothing survives the call but what was
// saved. Saving never damages what was stored: files are replaced through a
// temporary file, memory stores through scratch space.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "features/FeatureSet.h"
#include "kvr.h"
#include "template/TemplateLoader.h"

namespace kvr {

// Free room a memory store must offer to take changed samples: a quarter of
// KVR_MEMORY_CHUNK_SIZE.
inline constexpr int32_t kSampleUpdateRoom = 7650000;

// Backup policy bits.
inline constexpr int32_t kBackupFallback = 1;   // read from and restore out of the backup
inline constexpr int32_t kBackupWriteFirst = 2; // with bit 0: save through the backup

// loadState values of a file store.
inline constexpr int32_t kLoadFailed = 0;    // must not be overwritten
inline constexpr int32_t kLoadMain = 1;      // main file loaded, or nothing stored yet
inline constexpr int32_t kLoadRestored = 2;  // restored from the backup file

class InputStream;
class OutputStream;
class SavedStoreMark;

class Template {
public:
    // Keeps both pointers' targets as the caller's; a memory store record's
    // path is set to null here. With a store key in `access`, saves write the
    // authenticated generation and reads follow the key's rules.
    Template(int32_t backupPolicy, TemplateStoreDesc* store, StoreAccess access = {});
    virtual ~Template();
    Template(const Template&) = delete;
    Template& operator=(const Template&) = delete;

    // Loads the store into memory: 0, -60000 when nothing is stored yet, or
    // another error (the maps are then empty). A file store's path must name
    // a regular file or nothing (-60003 otherwise, see checkStorePath). With
    // backup bit 0 and no backup, a damaged main file reads as a new store.
    int32_t open();
    // Writes the template when it changed: 0, -60003 or -60004. The main file
    // and the backup are replaced together: on failure both hold what they
    // held before, and directories the save made are removed. A damaged main
    // file that open read as new is first kept as
    // "PATH.damaged-YYYYMMDDTHHMMSSZ". Temporary files that killed saves of
    // this store left behind are removed (callers hold the store lock).
    int32_t save();

    // Points the template at this call's store record (the same store the
    // template was opened from), as the constructor does.
    void rebind(TemplateStoreDesc* store);
    // The mark of the memory store the caller saved last (not owned; null
    // for none): open skips the data digest of bytes it matches, and a save
    // of a memory store updates it.
    void setSavedMark(SavedStoreMark* mark) { savedMark_ = mark; }

    int32_t fingerCount() const;
    void fingerIds(std::vector<int32_t>& out) const;
    bool hasFinger(int32_t id) const;
    // 0, or -60005 (out untouched).
    int32_t getSamples(int32_t id, SampleList& out) const;
    // The finger's samples in place, or null when it is not stored.
    const SampleList* samplesOf(int32_t id) const;
    // The matching profile that wrote each of the finger's samples (see
    // SampleProfiles), or null when none is recorded for it.
    const std::vector<uint8_t>* sampleProfilesOf(int32_t id) const;
    // Replaces a finger's samples, giving a new finger its identifier text.
    // A sample kept unchanged keeps its recorded profile; the others are
    // marked with the context's. 0, -60004, -60016 or -60003.
    int32_t setSamples(int32_t id, const SampleList& samples);
    // 0, or -60005.
    int32_t removeFinger(int32_t id);
    // Makes the next save write the store although nothing changed (a
    // rewrite in another form).
    void markChanged();

    // Questions answered from the stored bytes, without open; the backup
    // answers when bit 0 is set and the main file cannot.
    int32_t countStoredFingers();
    int32_t listStoredFingers(int32_t* ids, int32_t capacity);
    bool isStoredFinger(int32_t id);
    // isStoredFinger's answer before it becomes a truth value: 1, 0 or the
    // error that kept the store from answering.
    int32_t storedFingerAnswer(int32_t id);
    // The stored save count (0 for a store in the unauthenticated
    // generation): 0 with `count` set, or an error with `count` untouched.
    int32_t storedSaveCount(uint32_t& count);

    int32_t dataSeed() const { return dataSeed_; }
    int32_t loadState() const { return loadState_; }
    bool modified() const { return modified_; }
    const FingerUuidMap& fingerUuids() const { return fingerUuids_; }
    const std::string& storePath() const { return storePath_; }
    // The store record of this call.
    const TemplateStoreDesc* storeRecord() const { return store_; }
    // Whether the next save writes the compact generation: when the access
    // asks for it, or the store was read in it.
    bool writesCompact() const { return access_.compact || storedCompact_; }
    // Whether the store was read in the compact generation.
    bool storedInCompactForm() const { return storedCompact_; }
    std::string backupPath() const { return storePath_ + ".bak"; }

protected:
    // A candidate identifier text for a new finger; empty when none can be
    // made. Up to five attempts per finger.
    virtual std::string newFingerUuid(int32_t attempt);

private:
    bool isMemoryStore() const;
    void clearMaps();
    int32_t loadFromStream(InputStream& source, StoreStanding& standing, bool digestVouched = false);
    int32_t writeToStream(OutputStream& sink, int32_t& storedSize);
    int32_t writeFiles();
    int32_t writeMemory();
    template <class Question>
    int32_t askStore(Question&& question);

    int32_t dataSeed_ = -1;
    int32_t loadState_ = kLoadFailed;
    bool modified_ = false;
    // open found a damaged main file and no backup: the next save keeps it aside.
    bool damagedMain_ = false;
    // The store was read in the compact generation.
    bool storedCompact_ = false;
    std::string storePath_;
    int32_t backupPolicy_;
    TemplateStoreDesc* store_;
    StoreAccess access_;
    StoreIdentity identity_;
    FingerMap fingers_;
    FingerUuidMap fingerUuids_;
    UuidSet uuidSet_;
    SampleProfiles sampleProfiles_;
    SavedStoreMark* savedMark_ = nullptr;
};

}  // namespace kvr
