/*
 * Answers directory questions from an opened plaintext section, and loads or writes the whole of
 * it. Each question opens the section through the virtual openSection, which leaves the stream
 * just past the finger count, and then consumes records strictly in sequence, since nothing here
 * seeks. readFingers takes a section that is already open and reads the directory first, because
 * only the directory says how many samples belong to each finger. plainSectionLength and
 * writePlainSection describe the same layout and have to be changed together.
 */
#include "template/DataSection.h"

#include <algorithm>
#include <vector>

#include "kvr.h"
#include "template/TemplateIo.h"

namespace kvr {
namespace {

// Records read per step: a stored count is only trusted as far as the stored
// bytes go, so allocation follows what was actually read.
constexpr int32_t kRecordChunk = 1024;
// Upper limit on the directory entries reserved up front, because the finger count is itself
// stored data: a count of 1,000,000 reserves 4096 entries, and the vector grows further only as
// records are really read.
constexpr size_t kDirectoryReserve = 4096;
// Records are copied to and from memory as raw bytes, so the memory layout of KeypointRecord is
// the stored layout: reordering, resizing or padding a field changes the format.
constexpr int32_t kRecordSize = static_cast<int32_t>(sizeof(KeypointRecord));

// A directory record's identifier: its length (1 to 256), then its bytes.
int32_t readIdentifier(InputStream& in, std::string& uuid) {
    uint32_t length = 0;
    // The range test has to come before the read, because text holds exactly kMaxUuidLength bytes:
    // a stored length of 257 is refused here instead of running past the array.
    if (!readU32(in, length) || length < 1 || length > kMaxUuidLength) return KVR_ERR_BAD_TEMPLATE;
    uint8_t text[kMaxUuidLength] = {};
    if (!readExact(in, text, static_cast<int32_t>(length))) return KVR_ERR_BAD_TEMPLATE;
    // The identifier ends at the first zero byte, if any.
    const uint8_t* end = std::find(text, text + length, uint8_t{0});
    // The stored length was consumed in full, so the stream stays aligned with the next field even
    // when the text is shorter: length 5 with a zero at index 2 gives a two-character identifier.
    uuid.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(end - text));
    return 0;
}

// The rest of a directory record after its id: sample count and identifier.
int32_t readRecordRest(InputStream& in, int32_t& sampleCount, std::string& uuid) {
    if (!readI32(in, sampleCount)) return KVR_ERR_BAD_TEMPLATE;
    return readIdentifier(in, uuid);
}

// Reads whole directory records until `found(id, uuid)` holds: 0 with that
// record's id and identifier, -60005 after the last record, or an error.
template <class Found>
int32_t findRecord(InputStream& in, int32_t fingerCount, Found found, int32_t& id, std::string& uuid) {
    // id and uuid are overwritten by each record, so they describe a match only when 0 is
    // returned. The loop stops at the first match and leaves later records unread.
    for (int32_t i = 0; i < fingerCount; ++i) {
        int32_t samples = 0;
        if (!readI32(in, id)) return KVR_ERR_BAD_TEMPLATE;
        const int32_t rest = readRecordRest(in, samples, uuid);
        if (rest != 0) return rest;
        if (found(id, uuid)) return 0;
    }
    return KVR_ERR_FINGER_NOT_FOUND;
}

int32_t readSample(InputStream& in, FeatureSet& sample) {
    int32_t count = 0;
    if (!readI32(in, count) || count < 0) return KVR_ERR_BAD_TEMPLATE;
    if (count == 0) return KVR_ERR_EMPTY_SAMPLE;
    sample.clear();
    // A count of 2500 is read as 1024, 1024 and 452 records. A count far beyond the stored bytes
    // fails at the first short chunk, with the sample at most one chunk larger than what was read.
    for (int32_t left = count; left > 0;) {
        const int32_t n = std::min(left, kRecordChunk);
        const size_t old = sample.size();
        sample.resize(old + static_cast<size_t>(n));
        if (!readExact(in, reinterpret_cast<uint8_t*>(sample.data() + old), n * kRecordSize))
            return KVR_ERR_BAD_TEMPLATE;
        left -= n;
    }
    return 0;
}

}  // namespace

int32_t DataSectionCodec::readDirectoryIds(InputStream& source, std::vector<int32_t>& ids) {
    // On an error ids may hold the records read so far, so callers test the result before they use
    // the list.
    ids.clear();
    std::unique_ptr<OpenedSection> data;
    const int32_t r = openSection(source, data);
    if (r != 0) return r;
    // The count is only as good as the directory it announces: every record
    // is read before any id is answered for.
    for (int32_t i = 0; i < data->fingerCount; ++i) {
        int32_t id = 0;
        int32_t samples = 0;
        std::string uuid;
        if (!readI32(*data->plain, id)) return KVR_ERR_BAD_TEMPLATE;
        const int32_t rest = readRecordRest(*data->plain, samples, uuid);
        if (rest != 0) return rest;
        ids.push_back(id);
    }
    return 0;
}

int32_t DataSectionCodec::countFingers(InputStream& source) {
    std::vector<int32_t> ids;
    const int32_t r = readDirectoryIds(source, ids);
    return r != 0 ? r : static_cast<int32_t>(ids.size());
}

int32_t DataSectionCodec::listFingerIds(InputStream& source, int32_t* ids, int32_t capacity) {
    std::vector<int32_t> stored;
    const int32_t r = readDirectoryIds(source, stored);
    if (r != 0) return r;  // the caller's array stays as it was
    // A null array counts as capacity 0 and a negative capacity is raised to 0, so the copy then
    // touches nothing. With 5 stored ids and capacity 3, the first 3 are written and 3 is
    // returned, not 5.
    if (!ids) capacity = 0;
    const int32_t written = std::min(std::max(capacity, 0), static_cast<int32_t>(stored.size()));
    std::copy(stored.begin(), stored.begin() + written, ids);
    return written;
}

int32_t DataSectionCodec::containsFinger(InputStream& source, int32_t wanted) {
    std::vector<int32_t> ids;
    // The whole directory must be readable even when the wanted id is in its first record.
    const int32_t r = readDirectoryIds(source, ids);
    if (r != 0) return r;
    return std::find(ids.begin(), ids.end(), wanted) != ids.end() ? 1 : 0;
}

int32_t DataSectionCodec::sampleCountOf(InputStream& source, int32_t wanted) {
    std::unique_ptr<OpenedSection> data;
    const int32_t r = openSection(source, data);
    if (r != 0) return r;
    for (int32_t i = 0; i < data->fingerCount; ++i) {
        int32_t id = 0;
        int32_t samples = 0;
        if (!readI32(*data->plain, id) || !readI32(*data->plain, samples)) return KVR_ERR_BAD_TEMPLATE;
        // Answers as soon as the id matches, before that record's identifier is read. An id that
        // is not stored ends in 0 below, the same answer as for a finger without samples.
        if (id == wanted) return samples;
        std::string uuid;
        // The identifier is not needed, but its variable length decides where the next record
        // starts, so it has to be consumed.
        const int32_t rest = readIdentifier(*data->plain, uuid);
        if (rest != 0) return rest;
    }
    return 0;
}

int32_t DataSectionCodec::findFingerByUuid(InputStream& source, const std::string& wanted) {
    std::unique_ptr<OpenedSection> data;
    int32_t r = openSection(source, data);
    if (r != 0) return r;
    int32_t id = 0;
    std::string uuid;
    // Compares with the identifier as readIdentifier cut it, at its first zero byte; the matching
    // record's id is left in id.
    r = findRecord(*data->plain, data->fingerCount, [&](int32_t, const std::string& u) { return u == wanted; },
                   id, uuid);
    return r == 0 ? id : r;
}

int32_t DataSectionCodec::getFingerUuid(InputStream& source, int32_t wanted, std::string& out) {
    std::unique_ptr<OpenedSection> data;
    int32_t r = openSection(source, data);
    if (r != 0) return r;
    int32_t id = 0;
    std::string uuid;
    r = findRecord(*data->plain, data->fingerCount, [&](int32_t i, const std::string&) { return i == wanted; },
                   id, uuid);
    // Assigned only on a match, so the caller's string survives an error or an unknown id.
    if (r == 0) out = uuid;
    return r;
}

int32_t DataSectionCodec::readFingers(OpenedSection& data, FingerMap& fingers, FingerUuidMap& fingerUuids,
                                      UuidSet& uuidSet) {
    struct DirectoryEntry {
        int32_t id;
        int32_t sampleCount;
    };
    // Keeps the stored order, because the samples follow in the order of the directory records.
    std::vector<DirectoryEntry> directory;
    directory.reserve(std::min(static_cast<size_t>(data.fingerCount), kDirectoryReserve));
    // fingers is not cleared along with these two, so an id it already holds on entry is refused
    // in the second pass like a duplicate.
    fingerUuids.clear();
    uuidSet.clear();
    InputStream& in = *data.plain;
    for (int32_t i = 0; i < data.fingerCount; ++i) {
        DirectoryEntry entry{};
        if (!readI32(in, entry.id)) return KVR_ERR_BAD_TEMPLATE;
        std::string uuid;
        const int32_t rest = readRecordRest(in, entry.sampleCount, uuid);
        if (rest != 0) return rest;
        if (entry.sampleCount < 0) return KVR_ERR_BAD_TEMPLATE;
        // insert reports false for an identifier already seen, so two fingers can't share one.
        if (!uuidSet.insert(uuid).second) return KVR_ERR_BAD_TEMPLATE;
        // A repeated id replaces the earlier identifier here; the second pass refuses it once
        // fingers holds that id.
        fingerUuids[entry.id] = uuid;
        directory.push_back(entry);
    }
    for (const DirectoryEntry& entry : directory) {
        if (fingers.count(entry.id)) return KVR_ERR_BAD_TEMPLATE;
        SampleList samples;
        for (int32_t s = 0; s < entry.sampleCount; ++s) {
            FeatureSet sample;
            const int32_t rs = readSample(in, sample);
            if (rs != 0) return rs;
            samples.push_back(std::move(sample));
        }
        // A finger enters the map only after all its samples were read, so a failure leaves
        // earlier fingers complete and this one absent.
        fingers.emplace(entry.id, std::move(samples));
    }
    return 0;
}

int64_t plainSectionLength(const FingerMap& fingers, const FingerUuidMap& fingerUuids) {
    uint64_t plain = 4;
    for (const auto& [id, samples] : fingers) {
        const auto uuid = fingerUuids.find(id);
        if (uuid == fingerUuids.end() || uuid->second.empty() || uuid->second.size() > kMaxUuidLength) return -1;
        // The 12 bytes are id, sample count and identifier length. One finger with a 36-byte
        // identifier and one sample of 10 keypoints takes 4 + 12 + 36 + 4 + 10 * 153 = 1586 bytes.
        plain += 12 + uuid->second.size();
        for (const FeatureSet& sample : samples) {
            if (sample.empty()) return -1;
            plain += 4 + static_cast<uint64_t>(sample.size()) * kRecordSize;
            // Tested after each sample on a 64-bit sum, so it stops soon after passing INT32_MAX
            // instead of wrapping.
            if (plain > static_cast<uint64_t>(INT32_MAX)) return -1;
        }
    }
    return static_cast<int64_t>(plain);
}

int32_t writePlainSection(OutputStream& out, const FingerMap& fingers, const FingerUuidMap& fingerUuids) {
    // The int32 casts and the byte count per sample below are not range-checked, so the maps
    // should have passed plainSectionLength first.
    if (!writeI32(out, static_cast<int32_t>(fingers.size()))) return KVR_ERR_WRITE;
    for (const auto& [id, samples] : fingers) {
        const auto found = fingerUuids.find(id);
        if (found == fingerUuids.end()) return KVR_ERR_WRITE;
        const std::string& uuid = found->second;
        if (!writeI32(out, id) || !writeI32(out, static_cast<int32_t>(samples.size())) ||
            !writeU32(out, static_cast<uint32_t>(uuid.size())) ||
            !writeExact(out, reinterpret_cast<const uint8_t*>(uuid.data()), static_cast<int32_t>(uuid.size())))
            return KVR_ERR_WRITE;
    }
    // Walks the map in the same order as the directory loop, which is what lines the samples up
    // with their records.
    for (const auto& entry : fingers) {
        for (const FeatureSet& sample : entry.second) {
            const int32_t count = static_cast<int32_t>(sample.size());
            if (!writeI32(out, count) ||
                !writeExact(out, reinterpret_cast<const uint8_t*>(sample.data()), count * kRecordSize))
                return KVR_ERR_WRITE;
        }
    }
    return 0;
}

}  // namespace kvr
