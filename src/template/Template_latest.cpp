#include "template/Template_latest.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kvr.h"
#include "stream/AESStreams.h"
#include "stream/ByteArrayStreams.h"
#include "stream/Crc.h"
#include "stream/MD5Extractor.h"
#include "stream/TemplateOSObserver.h"
#include "template/FingerUuid.h"
#include "template/TemplateIo.h"

namespace kvr {
namespace {

constexpr int32_t kDigestChunk = 4096;
// Records read per step: a stored count is only trusted as far as the stored
// bytes go, so allocation follows what was actually read.
constexpr int32_t kRecordChunk = 1024;
constexpr size_t kDirectoryReserve = 4096;
constexpr int32_t kRecordSize = static_cast<int32_t>(sizeof(KeypointRecord));
constexpr uint32_t kWrittenDataMode = kEncryptAES256CBC;

// Offsets inside the header.
constexpr int kDataSizeAt = 16;
constexpr int kReservedAt = 20;
constexpr int kDataModeAt = 24;
constexpr int kDigestAt = 28;
constexpr int kHeaderCrcAt = 44;

void deriveFromNumber(const SecurityKey& keys, int32_t number, uint8_t key[32], uint8_t iv[16]) {
    keys.deriveKey(std::to_string(number), key, iv);
}

// The rest of a directory record after its id: sample count and identifier.
// A directory record's identifier: its length (1 to 256), then its bytes.
int32_t readIdentifier(InputStream& in, std::string& uuid) {
    uint32_t length = 0;
    if (!readU32(in, length) || length < 1 || length > kMaxUuidLength) return KVR_ERR_BAD_TEMPLATE;
    uint8_t text[kMaxUuidLength] = {};
    if (!readExact(in, text, static_cast<int32_t>(length))) return KVR_ERR_BAD_TEMPLATE;
    // The identifier ends at the first zero byte, if any.
    const uint8_t* end = std::find(text, text + length, uint8_t{0});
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

// Detaches the digest observer from the sink on every way out of save.
class ObserverAttachment {
public:
    ObserverAttachment(OutputStream& sink, OutputStreamObserver* observer) : sink_(sink) {
        sink_.setObserver(observer);
    }
    ~ObserverAttachment() { sink_.setObserver(nullptr); }
    ObserverAttachment(const ObserverAttachment&) = delete;
    ObserverAttachment& operator=(const ObserverAttachment&) = delete;

private:
    OutputStream& sink_;
};

// The stored length of a template, or -1 when the maps cannot be stored: a
// sample without keypoints or an identifier outside 1 to 256 bytes would make
// the whole store unreadable, and the size must fit the int32 size fields.
int64_t storedLength(const FingerMap& fingers, const FingerUuidMap& fingerUuids) {
    uint64_t plain = 4;
    for (const auto& [id, samples] : fingers) {
        const auto uuid = fingerUuids.find(id);
        if (uuid == fingerUuids.end() || uuid->second.empty() || uuid->second.size() > kMaxUuidLength) return -1;
        plain += 12 + uuid->second.size();
        for (const FeatureSet& sample : samples) {
            if (sample.empty()) return -1;
            plain += 4 + static_cast<uint64_t>(sample.size()) * kRecordSize;
            if (plain > static_cast<uint64_t>(INT32_MAX)) return -1;
        }
    }
    const int64_t total = kTemplateDataOffset + encryptedSize(kWrittenDataMode, static_cast<int64_t>(plain));
    return total > INT32_MAX ? -1 : total;
}

}  // namespace

// The decrypting stream over the data section and the finger count read
// from it; closing it closes the source.
struct Template_latest::DataSection {
    std::unique_ptr<AESInputStream> stream;
    int32_t seed = 0;
    int32_t fingerCount = 0;
    InputStream* source = nullptr;

    ~DataSection() { close(); }
    void close() {
        if (stream) stream->close();
        if (source) source->close();
    }
};

int32_t Template_latest::checkHeader(InputStream& source, uint32_t& dataMode, uint32_t& reserved) {
    if (source.open() != 0) return KVR_ERR_NO_TEMPLATE;
    source.rewind();  // a stream handed in open may stand anywhere
    uint8_t header[kTemplateHeaderSize];
    if (!readExact(source, header, kTemplateHeaderSize) || !hasTemplateMagic(header)) {
        source.close();
        return KVR_ERR_BAD_TEMPLATE;
    }
    version = versionFromHeader(header);

    const bool seekFailed = source.seek(kTemplateDataOffset) != 0;
    const int32_t remaining = source.available();
    if (remaining < 0 || static_cast<uint32_t>(remaining) != getU32(header + kDataSizeAt) ||
        crc32(header, kHeaderCrcAt) != getU32(header + kHeaderCrcAt)) {
        source.close();
        return KVR_ERR_BAD_TEMPLATE;
    }
    MD5Extractor md5;
    uint8_t chunk[kDigestChunk];
    for (int32_t left = remaining; left > 0;) {
        const int32_t n = std::min(left, kDigestChunk);
        if (!readExact(source, chunk, n)) {
            source.close();
            return KVR_ERR_BAD_TEMPLATE;
        }
        md5.update(chunk, n);
        left -= n;
    }
    uint8_t digest[16];
    md5.digest(digest);
    if (seekFailed || std::memcmp(digest, header + kDigestAt, 16) != 0) {
        source.close();
        return KVR_ERR_BAD_TEMPLATE;
    }
    dataMode = getU32(header + kDataModeAt);
    reserved = getU32(header + kReservedAt);
    source.close();
    return 0;
}

int32_t Template_latest::openData(InputStream& source, DataSection& data) {
    uint32_t dataMode = 0;
    uint32_t reserved = 0;
    const int32_t r = checkHeader(source, dataMode, reserved);
    if (r != 0) return r;
    if (source.open() != 0) return KVR_ERR_NO_TEMPLATE;
    data.source = &source;

    uint8_t seedBlock[kSeedBlockSize] = {};
    source.seek(kTemplateHeaderSize);
    readExact(source, seedBlock, kSeedBlockSize);
    uint8_t key[32];
    uint8_t iv[16];
    deriveFromNumber(keys, version, key, iv);
    {
        ByteArrayInputStream block(seedBlock, kSeedBlockSize);
        AESInputStream seedStream(&block, key, iv, kEncryptAES256CBCCrc8);
        // A seed block that does not decrypt to its four bytes would key the
        // data section wrongly; the store is damaged.
        if (seedStream.open() != 0 || !readI32(seedStream, data.seed)) return KVR_ERR_BAD_TEMPLATE;
        seedStream.close();
    }
    deriveFromNumber(keys, data.seed, key, iv);
    data.stream = std::make_unique<AESInputStream>(&source, key, iv, static_cast<int32_t>(dataMode));
    if (data.stream->open() != 0) return KVR_ERR_BAD_TEMPLATE;
    if (!readI32(*data.stream, data.fingerCount) || data.fingerCount < 0) return KVR_ERR_BAD_TEMPLATE;
    return 0;
}

int32_t Template_latest::countFingers(InputStream& source) {
    DataSection data;
    const int32_t r = openData(source, data);
    if (r != 0) return r;
    // The count is only as good as the directory it announces.
    for (int32_t i = 0; i < data.fingerCount; ++i) {
        int32_t id = 0;
        int32_t samples = 0;
        std::string uuid;
        if (!readI32(*data.stream, id)) return KVR_ERR_BAD_TEMPLATE;
        const int32_t rest = readRecordRest(*data.stream, samples, uuid);
        if (rest != 0) return rest;
    }
    return data.fingerCount;
}

int32_t Template_latest::listFingerIds(InputStream& source, int32_t* ids, int32_t capacity) {
    DataSection data;
    const int32_t r = openData(source, data);
    if (r != 0) return r;
    if (!ids) capacity = 0;
    int32_t written = 0;
    for (int32_t i = 0; i < data.fingerCount; ++i) {
        int32_t id = 0;
        if (!readI32(*data.stream, id)) return KVR_ERR_BAD_TEMPLATE;
        if (written >= capacity) break;
        ids[written++] = id;
        int32_t samples = 0;
        std::string uuid;
        const int32_t rest = readRecordRest(*data.stream, samples, uuid);
        if (rest != 0) return rest;
    }
    return written;
}

int32_t Template_latest::containsFinger(InputStream& source, int32_t wanted) {
    DataSection data;
    const int32_t r = openData(source, data);
    if (r != 0) return r;
    for (int32_t i = 0; i < data.fingerCount; ++i) {
        int32_t id = 0;
        if (!readI32(*data.stream, id)) return KVR_ERR_BAD_TEMPLATE;
        if (id == wanted) return 1;
        int32_t samples = 0;
        std::string uuid;
        const int32_t rest = readRecordRest(*data.stream, samples, uuid);
        if (rest != 0) return rest;
    }
    return 0;
}

int32_t Template_latest::sampleCountOf(InputStream& source, int32_t wanted) {
    DataSection data;
    const int32_t r = openData(source, data);
    if (r != 0) return r;
    for (int32_t i = 0; i < data.fingerCount; ++i) {
        int32_t id = 0;
        int32_t samples = 0;
        if (!readI32(*data.stream, id) || !readI32(*data.stream, samples)) return KVR_ERR_BAD_TEMPLATE;
        if (id == wanted) return samples;
        std::string uuid;
        const int32_t rest = readIdentifier(*data.stream, uuid);
        if (rest != 0) return rest;
    }
    return 0;
}

int32_t Template_latest::findFingerByUuid(InputStream& source, const std::string& wanted) {
    DataSection data;
    int32_t r = openData(source, data);
    if (r != 0) return r;
    int32_t id = 0;
    std::string uuid;
    r = findRecord(*data.stream, data.fingerCount, [&](int32_t, const std::string& u) { return u == wanted; }, id, uuid);
    return r == 0 ? id : r;
}

int32_t Template_latest::getFingerUuid(InputStream& source, int32_t wanted, std::string& out) {
    DataSection data;
    int32_t r = openData(source, data);
    if (r != 0) return r;
    int32_t id = 0;
    std::string uuid;
    r = findRecord(*data.stream, data.fingerCount, [&](int32_t i, const std::string&) { return i == wanted; }, id, uuid);
    if (r == 0) out = uuid;
    return r;
}

int32_t Template_latest::load(InputStream& source, FingerMap& fingers, FingerUuidMap& fingerUuids,
                              UuidSet& uuidSet, int32_t& dataSeed) {
    dataSeed = -1;
    DataSection data;
    const int32_t r = openData(source, data);
    if (data.stream) dataSeed = data.seed;
    if (r != 0) return r;

    struct DirectoryEntry {
        int32_t id;
        int32_t sampleCount;
    };
    std::vector<DirectoryEntry> directory;
    directory.reserve(std::min(static_cast<size_t>(data.fingerCount), kDirectoryReserve));
    fingerUuids.clear();
    uuidSet.clear();
    InputStream& in = *data.stream;
    for (int32_t i = 0; i < data.fingerCount; ++i) {
        DirectoryEntry entry{};
        if (!readI32(in, entry.id)) return KVR_ERR_BAD_TEMPLATE;
        std::string uuid;
        const int32_t rest = readRecordRest(in, entry.sampleCount, uuid);
        if (rest != 0) return rest;
        if (entry.sampleCount < 0) return KVR_ERR_BAD_TEMPLATE;
        if (!uuidSet.insert(uuid).second) return KVR_ERR_BAD_TEMPLATE;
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
        fingers.emplace(entry.id, std::move(samples));
    }
    return 0;
}

int32_t Template_latest::writeHeader(OutputStream& sink, uint32_t dataSize, const uint8_t digest[16]) {
    if (sink.seek(0) != 0) return KVR_ERR_WRITE;
    uint8_t header[kTemplateHeaderSize] = {};
    std::memcpy(header, kTemplateMagic, 4);
    putU32(header + 4, static_cast<uint32_t>(version / 1000000));
    putU32(header + 8, static_cast<uint32_t>((version % 1000000) / 1000));
    putU32(header + 12, static_cast<uint32_t>(version % 1000));
    putU32(header + kDataSizeAt, dataSize);
    putU32(header + kReservedAt, 0);
    putU32(header + kDataModeAt, kWrittenDataMode);
    std::memcpy(header + kDigestAt, digest, 16);
    putU32(header + kHeaderCrcAt, crc32(header, kHeaderCrcAt));
    return writeExact(sink, header, kTemplateHeaderSize) ? 0 : KVR_ERR_WRITE;
}

int32_t Template_latest::save(OutputStream& sink, const FingerMap& fingers, const FingerUuidMap& fingerUuids,
                              const UuidSet&, int32_t& dataSeed, int32_t& totalSize) {
    // Refused before anything is written: such a store could not be read back.
    const int64_t expected = storedLength(fingers, fingerUuids);
    if (expected < 0) return KVR_ERR_WRITE;

    MD5Extractor md5;
    TemplateOSObserver observer(&md5);
    if (sink.open() != 0) return KVR_ERR_WRITE;
    const uint8_t noDigest[16] = {};
    if (writeHeader(sink, 0, noDigest) != 0) {
        sink.close();
        return KVR_ERR_WRITE;
    }
    if (dataSeed == -1 && !randomDataSeed(dataSeed)) {
        sink.close();
        return KVR_ERR_WRITE;
    }

    uint8_t key[32];
    uint8_t iv[16];
    deriveFromNumber(keys, version, key, iv);
    std::vector<uint8_t> seedBlock;
    {
        ByteArrayOutputStream collected;
        AESOutputStream seedStream(&collected, key, iv, kEncryptAES256CBCCrc8);
        uint8_t seedBytes[4];
        putU32(seedBytes, static_cast<uint32_t>(dataSeed));
        const bool written = seedStream.open() == 0 && writeExact(seedStream, seedBytes, 4) && seedStream.flush() == 0;
        seedStream.close();
        seedBlock = collected.bytes();
        if (!written || seedBlock.size() != kSeedBlockSize) {
            sink.close();
            return KVR_ERR_WRITE;
        }
    }
    if (!writeExact(sink, seedBlock.data(), kSeedBlockSize) || sink.flush() != 0) {
        sink.close();
        return KVR_ERR_WRITE;
    }

    deriveFromNumber(keys, dataSeed, key, iv);
    AESOutputStream data(&sink, key, iv, kWrittenDataMode);
    const auto fail = [&]() {
        data.close();
        sink.close();
        return KVR_ERR_WRITE;
    };
    if (data.open() != 0) return fail();
    {
        ObserverAttachment attached(sink, &observer);
        if (!writeI32(data, static_cast<int32_t>(fingers.size()))) return fail();
        for (const auto& [id, samples] : fingers) {
            const std::string& uuid = fingerUuids.at(id);
            if (!writeI32(data, id) || !writeI32(data, static_cast<int32_t>(samples.size())) ||
                !writeU32(data, static_cast<uint32_t>(uuid.size())) ||
                !writeExact(data, reinterpret_cast<const uint8_t*>(uuid.data()), static_cast<int32_t>(uuid.size())))
                return fail();
        }
        for (const auto& entry : fingers) {
            for (const FeatureSet& sample : entry.second) {
                const int32_t count = static_cast<int32_t>(sample.size());
                if (!writeI32(data, count) ||
                    !writeExact(data, reinterpret_cast<const uint8_t*>(sample.data()), count * kRecordSize))
                    return fail();
            }
        }
        data.finish();
    }
    // finish reports nothing: a last block that did not reach the sink shows
    // in the stored length.
    const int32_t stored = data.size();
    if (stored != expected) return fail();
    uint8_t digest[16];
    md5.digest(digest);
    if (writeHeader(sink, static_cast<uint32_t>(stored - kTemplateDataOffset), digest) != 0) return fail();
    // The flush result matters: the caller commits only bytes that reached the sink.
    if (data.flush() != 0) return fail();
    data.close();
    totalSize = stored;
    return 0;
}

}  // namespace kvr
