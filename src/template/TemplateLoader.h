// TemplateLoader: the codec between a Template's in-memory maps and the stored
// bytes of a template store, behind a small factory keyed by the format
// version found at the start of the stored bytes. Two generations exist:
// Template_latest (1.1.9, keyed by the build's key material) and
// Template_authenticated (2.0.0, keyed by the host's store key). chooseLoader
// also applies the context's rules on which generation may be read.
// Template::open, save and the direct store queries use it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "features/FeatureSet.h"

namespace kvr {

class InputStream;
class OutputStream;
class StoreKey;

// Finger id to its samples, ascending by id: the stored directory order.
using FingerMap = std::map<int32_t, SampleList>;
// Finger id to its identifier text.
using FingerUuidMap = std::map<int32_t, std::string>;
// Every identifier text of FingerUuidMap.
using UuidSet = std::set<std::string>;
// Which matching profile wrote each sample: per finger, one entry per sample
// in stored order, 0 when not known, else 1 + the profile.
using SampleProfiles = std::map<int32_t, std::vector<uint8_t>>;
inline constexpr uint8_t kProfileUnknown = 0;

// Every reading operation opens, positions and closes its source itself; save
// opens and closes its sink. Results are library error codes.
class TemplateLoader {
public:
    virtual ~TemplateLoader() = default;

    // Fills the maps (fingers is expected empty) and dataSeed. On failure the
    // maps keep what was read so far.
    virtual int32_t load(InputStream& source, FingerMap& fingers, FingerUuidMap& fingerUuids, UuidSet& uuidSet,
                         int32_t& dataSeed) = 0;
    // Writes the whole template; draws dataSeed when it is -1. totalSize gets
    // the stored length only on success. 0 or -60003.
    virtual int32_t save(OutputStream& sink, const FingerMap& fingers, const FingerUuidMap& fingerUuids,
                         const UuidSet& uuidSet, int32_t& dataSeed, int32_t& totalSize) = 0;
    // The finger id holding `uuid`, or -60005, or another error.
    virtual int32_t findFingerByUuid(InputStream& source, const std::string& uuid) = 0;
    // 0 with `uuid` set, -60005 when `id` is not stored, or another error.
    virtual int32_t getFingerUuid(InputStream& source, int32_t id, std::string& uuid) = 0;
    virtual int32_t countFingers(InputStream& source) = 0;
    // 1 stored, 0 not stored, or an error.
    virtual int32_t containsFinger(InputStream& source, int32_t id) = 0;
    // Writes at most `capacity` ids in ascending order; their number or an error.
    virtual int32_t listFingerIds(InputStream& source, int32_t* ids, int32_t capacity) = 0;
    // The stored sample count of `id` (0 when not stored), or an error.
    virtual int32_t sampleCountOf(InputStream& source, int32_t id) = 0;
    // 0 when the header, its CRC and the data digest are sound; -60000 when
    // the source cannot be opened; -60001 otherwise.
    virtual int32_t checkHeader(InputStream& source, uint32_t& dataMode, uint32_t& reserved) = 0;
    // The stored save count after the same checks as checkHeader: 0 for a
    // generation that keeps none.
    virtual int32_t saveCountOf(InputStream& source, uint32_t& count) {
        uint32_t mode = 0;
        uint32_t reserved = 0;
        count = 0;
        return checkHeader(source, mode, reserved);
    }

    // Where load puts, and save takes, the profile of each sample; null
    // leaves them alone. Only the authenticated generation records them; the
    // others keep their bytes and read every sample as of unknown profile.
    SampleProfiles* sampleProfiles = nullptr;
    // Set by a caller that found the source's bytes identical to bytes this
    // library saved (SavedStoreMark): their data digest holds, so a generation
    // that checks it by recomputing it may skip that; all else is checked.
    bool digestVouched = false;
};

// The format version written without a store key: 1.1.9.
inline constexpr int32_t kCurrentTemplateVersion = 1001009;
// The authenticated generation, written while a store key is set: 2.0.0.
inline constexpr int32_t kAuthenticatedTemplateVersion = 2000000;
// The compact generation (samples in the compact layout, CompactSection.h):
// 3.0.0 in the container of 1.1.9, 3.1.0 in the authenticated container.
inline constexpr int32_t kCompactTemplateVersion = 3000000;
inline constexpr int32_t kCompactAuthenticatedVersion = 3001000;
// The same containers for compact stores with samples that leave out their
// observation counts (a flag in the sample head): 3.2.0 and 3.3.0. A build
// that knows only 3.0.0 and 3.1.0 cannot read that flag, so these stores
// carry a number of their own; 3.0.0 and 3.1.0 stores written with the flag
// before it are still read.
inline constexpr int32_t kCountlessTemplateVersion = 3002000;
inline constexpr int32_t kCountlessAuthenticatedVersion = 3003000;
inline bool isCompactVersion(int32_t version) {
    return version == kCompactTemplateVersion || version == kCompactAuthenticatedVersion ||
           version == kCountlessTemplateVersion || version == kCountlessAuthenticatedVersion;
}
inline bool isAuthenticatedVersion(int32_t version) {
    return version == kAuthenticatedTemplateVersion || version == kCompactAuthenticatedVersion ||
           version == kCountlessAuthenticatedVersion;
}
// A generation written by a later build: 3.0.0 and above and none of the
// above. Such a store whose plain header passes its CRC is refused as it
// stands (never restored over or rewritten), with -60016 rather than as
// damaged, so later generations keep that header.
inline bool isNewerVersion(int32_t version) { return version >= kCompactTemplateVersion && !isCompactVersion(version); }

// What the calling context says about keyed stores. The key stays the
// context's; nothing here copies it.
struct StoreAccess {
    const StoreKey* key = nullptr;  // null or unset: no store key
    std::string model;              // sensor model of the calling context
    int32_t matchingProfile = -1;   // the calling context's, for the samples it writes; -1 unknown
    bool compact = false;           // saves write the compact generation
    bool readsCompact = false;      // compact stores may be opened (the accurate profile)
    bool rightSized = false;        // a memory store needs only the room a save writes
    bool hasKey() const;
};

// The random identifier of an authenticated store (the salt of its key),
// read by a load and kept by later saves of the same Template, and the
// store's save count: how many times it was saved in an authenticated
// generation, the one read plus one at every save.
struct StoreIdentity {
    std::array<uint8_t, 16> bytes{};
    bool known = false;
    uint32_t saveCount = 0;
};

// A loader for a stored format version: the authenticated codec for 2.0.0
// (which refuses everything without a key), the 1.1.9 codec for every other
// number (0 included), which takes the stored version from the header it
// reads. `identity` (may be null) receives an authenticated store's
// identifier. Null only when out of memory.
std::unique_ptr<TemplateLoader> createLoader(int32_t version, const StoreAccess& access = {},
                                             StoreIdentity* identity = nullptr);

// How stored bytes stand under the context's key settings.
enum class StoreStanding {
    kOrdinary,       // read as always
    kRefused,        // refused as it stands: never restored over or rewritten
    kAuthenticated,  // authenticated generation: a failed check never reads as a new store
};

struct LoaderChoice {
    std::unique_ptr<TemplateLoader> loader;  // null when refused or out of memory
    StoreStanding standing = StoreStanding::kOrdinary;
    int32_t refusal = -60001;                // the error of a refused store
};

// Probes the stored version and picks the codec. Refused (with a key set):
// a 1.1.9 store when old stores are not accepted, or one whose data section
// is not in the mode this library writes (1). Refused without a key: a 2.0.0
// or 3.1.0 store. A compact store is refused with -60016 where the access
// does not read compact stores, and so is a store of a newer generation
// (isNewerVersion) everywhere; 3.0.0 follows the rules of 1.1.9 and 3.1.0
// those of 2.0.0.
LoaderChoice chooseLoader(InputStream& source, const StoreAccess& access, StoreIdentity* identity);

// The version number at the start of a stored template, plain or under the
// default key; 0 when none is found. Closes the stream.
int32_t probeVersion(InputStream& source);

}  // namespace kvr
