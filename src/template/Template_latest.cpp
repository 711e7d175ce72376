/*
 * Stores a template as a checksummed plain header, a small encrypted seed block and an encrypted
 * data section. Reading goes through openSection: it has checkHeader verify the stored bytes,
 * reopens the source, decrypts the seed block with a key derived from the version number, then
 * opens the data section with a key derived from that seed. The save path runs the other way and
 * writes the header twice, because the data size and digest are known only at the end. The version
 * member links the two: checkHeader sets it from the store, and a later save on the same object
 * writes that number and keys its seed block with it.
 */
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
constexpr uint32_t kWrittenDataMode = kEncryptAES256CBC;

// Offsets inside the header.
constexpr int kDataSizeAt = 16;
constexpr int kReservedAt = 20;
constexpr int kDataModeAt = 24;
constexpr int kDigestAt = 28;
// The CRC covers the bytes before its own field, so it protects the size, mode and digest fields
// too.
constexpr int kHeaderCrcAt = 44;

// The number enters the derivation as decimal text: version 1001009 becomes "1001009", and a seed
// of -5 becomes "-5". Reading and saving must both go through here to arrive at the same key and
// IV.
void deriveFromNumber(const SecurityKey& keys, int32_t number, uint8_t key[32], uint8_t iv[16]) {
    keys.deriveKey(std::to_string(number), key, iv);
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

// The stored length of a template whose plaintext takes `plain` bytes, or -1
// when the maps cannot be stored (plain < 0).
int64_t storedLength(int64_t plain) {
    if (plain < 0) return -1;
    // Lengths and stream sizes are int32_t throughout, so a larger total is reported as not
    // storable.
    const int64_t total = kTemplateDataOffset + encryptedSize(kWrittenDataMode, plain);
    return total > INT32_MAX ? -1 : total;
}

}  // namespace

// The decrypting stream over the data section and the finger count read
// from it; closing it closes the source.
struct Template_latest::DataSection : OpenedSection {
    std::unique_ptr<AESInputStream> stream;
    int32_t seed = 0;
    // Borrowed, not owned: the source must outlive the section. Since the destructor closes it, an
    // early return from openSection closes it as well.
    InputStream* source = nullptr;

    ~DataSection() override { close(); }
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
    // The sign is tested before the cast, since -1 would turn into 4294967295 and could equal a
    // stored size.
    if (remaining < 0 || static_cast<uint32_t>(remaining) != getU32(header + kDataSizeAt) ||
        crc32(header, kHeaderCrcAt) != getU32(header + kHeaderCrcAt)) {
        source.close();
        return KVR_ERR_BAD_TEMPLATE;
    }
    bool sound = !seekFailed;
    if (!digestVouched) {
        MD5Extractor md5;
        uint8_t chunk[kDigestChunk];
        // The digest is taken over the encrypted bytes as stored, so no key is needed. A section
        // of 10000 bytes is read as 4096, 4096 and 1808.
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
        if (std::memcmp(digest, header + kDigestAt, 16) != 0) sound = false;
    }
    if (!sound) {
        source.close();
        return KVR_ERR_BAD_TEMPLATE;
    }
    dataMode = getU32(header + kDataModeAt);
    reserved = getU32(header + kReservedAt);
    source.close();
    return 0;
}

int32_t Template_latest::openSection(InputStream& source, std::unique_ptr<OpenedSection>& section) {
    uint32_t dataMode = 0;
    uint32_t reserved = 0;
    const int32_t r = checkHeader(source, dataMode, reserved);
    if (r != 0) return r;
    if (source.open() != 0) return KVR_ERR_NO_TEMPLATE;
    auto data = std::make_unique<DataSection>();
    data->source = &source;

    uint8_t seedBlock[kSeedBlockSize] = {};
    source.seek(kTemplateHeaderSize);
    readExact(source, seedBlock, kSeedBlockSize);
    uint8_t key[32];
    uint8_t iv[16];
    deriveFromNumber(keys, version, key, iv);
    {
        // The seed stream runs over a copy in memory, so closing it leaves the source open and
        // standing at the data section, which directly follows the seed block.
        ByteArrayInputStream block(seedBlock, kSeedBlockSize);
        AESInputStream seedStream(&block, key, iv, kEncryptAES256CBCCrc8);
        // A seed block that does not decrypt to its four bytes would key the
        // data section wrongly; the store is damaged.
        if (seedStream.open() != 0 || !readI32(seedStream, data->seed)) return KVR_ERR_BAD_TEMPLATE;
        seedStream.close();
    }
    deriveFromNumber(keys, data->seed, key, iv);
    // The mode comes from the header rather than kWrittenDataMode, so a section stored in another
    // mode is opened in its own.
    data->stream = std::make_unique<AESInputStream>(&source, key, iv, static_cast<int32_t>(dataMode));
    data->plain = data->stream.get();
    DataSection& opened = *data;
    // Handed over before the stream is opened, so load can still report the seed when opening or
    // the finger count fails.
    section = std::move(data);
    if (opened.stream->open() != 0) return KVR_ERR_BAD_TEMPLATE;
    if (!readI32(*opened.stream, opened.fingerCount) || opened.fingerCount < 0) return KVR_ERR_BAD_TEMPLATE;
    return 0;
}

int32_t Template_latest::load(InputStream& source, FingerMap& fingers, FingerUuidMap& fingerUuids,
                              UuidSet& uuidSet, int32_t& dataSeed) {
    dataSeed = -1;
    std::unique_ptr<OpenedSection> data;
    const int32_t r = openSection(source, data);
    if (data) dataSeed = static_cast<DataSection&>(*data).seed;
    if (r != 0) return r;
    return readFingers(*data, fingers, fingerUuids, uuidSet);
}

// Runs twice in save: first to reserve the space with size 0 and an empty digest, then over the
// same bytes with the real values. If saving stops in between, checkHeader refuses the store, as
// the size 0 does not match the data that follows. The CRC must be computed after the other fields
// are set.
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
    const int64_t expected = storedLength(sectionLength(fingers, fingerUuids));
    if (expected < 0) return KVR_ERR_WRITE;

    MD5Extractor md5;
    TemplateOSObserver observer(&md5);
    if (sink.open() != 0) return KVR_ERR_WRITE;
    const uint8_t noDigest[16] = {};
    if (writeHeader(sink, 0, noDigest) != 0) {
        sink.close();
        return KVR_ERR_WRITE;
    }
    // A seed other than -1 is kept, so a loaded template is saved under the seed it was read with;
    // a drawn one goes back to the caller.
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
        // The block must fill its fixed space exactly, or the data section would not start at
        // kTemplateDataOffset.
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
        // Attached only while the data section is written, because checkHeader hashes from
        // kTemplateDataOffset on. The finish call belongs inside this scope so the last block is
        // hashed, and the final header outside it.
        ObserverAttachment attached(sink, &observer);
        if (writeSection(data, fingers, fingerUuids) != 0) return fail();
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
