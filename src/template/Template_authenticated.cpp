#include "template/Template_authenticated.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "kvr.h"
#include "stream/AuthenticatedCipher.h"
#include "stream/ByteArrayStreams.h"
#include "stream/MemoryStreams.h"
#include "stream/StoreKey.h"
#include "template/TemplateIo.h"

namespace kvr {
namespace {

// Offsets inside the header.
constexpr int kDataSizeAt = 16;
constexpr int kSaveCountAt = 20;
constexpr int kSuiteAt = 24;
constexpr int kIdentityAt = 28;
constexpr int kModelAt = 44;
constexpr int kModelSize = 8;
constexpr int kNonceAt = 52;
constexpr int64_t kStoredOverhead = kAuthenticatedHeaderSize + kGcmTagSize;

// A byte buffer wiped before it is freed: it holds plaintext or key bytes.
class SecretBytes {
public:
    explicit SecretBytes(size_t size) : bytes_(size) {}
    ~SecretBytes() {
        if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    uint8_t* data() { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

// The model field: the context's model name in lower case, zero padded.
void modelField(const std::string& model, uint8_t out[kModelSize]) {
    std::memset(out, 0, kModelSize);
    for (size_t i = 0; i < model.size() && i < static_cast<size_t>(kModelSize); ++i)
        out[i] = static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(model[i])));
}

bool deriveKey(const StoreAccess& access, const uint8_t* identity, SecretBytes& key, bool bound) {
    return access.hasKey() &&
           access.key->deriveStoreKey(identity, sizeof(StoreIdentity::bytes), key.data(), bound);
}

// The associated data: the header, then the binding (length, bytes) when the
// store is bound.
std::vector<uint8_t> associatedData(const StoreAccess& access, const uint8_t* header, bool bound) {
    std::vector<uint8_t> data(header, header + kAuthenticatedHeaderSize);
    if (bound && access.hasKey() && access.key->isBound()) {
        const std::vector<uint8_t>& binding = access.key->binding();
        data.push_back(static_cast<uint8_t>(binding.size() >> 8));
        data.push_back(static_cast<uint8_t>(binding.size() & 0xff));
        data.insert(data.end(), binding.begin(), binding.end());
    }
    return data;
}

// Opens the cipher text under the access's key, bound as the access says.
bool openUnder(const StoreAccess& access, const uint8_t* header, const std::vector<uint8_t>& cipher,
               const uint8_t* tag, uint8_t* plain, bool bound) {
    SecretBytes key(kStoreKeySize);
    if (!deriveKey(access, header + kIdentityAt, key, bound)) return false;
    const std::vector<uint8_t> aad = associatedData(access, header, bound);
    const GcmInput input{key.data(), header + kNonceAt, aad.data(), aad.size()};
    return openAes256Gcm(input, cipher.data(), cipher.size(), tag, plain);
}

// After the samples, the plaintext of this generation ends with which
// matching profile wrote each sample: "SPRF", then one byte per sample in
// stored order (see SampleProfiles). Stores written before it was added end
// with the samples, and their samples read as of unknown profile; readers
// that predate it stop after the samples.
constexpr uint8_t kProfileMagic[4] = {'S', 'P', 'R', 'F'};

size_t sampleCount(const FingerMap& fingers) {
    size_t n = 0;
    for (const auto& [id, samples] : fingers) n += samples.size();
    return n;
}

bool writeSampleProfiles(OutputStream& out, const FingerMap& fingers, const SampleProfiles* profiles) {
    std::vector<uint8_t> bytes(kProfileMagic, kProfileMagic + 4);
    for (const auto& [id, samples] : fingers) {
        const std::vector<uint8_t>* marks = nullptr;
        if (profiles) {
            const auto it = profiles->find(id);
            if (it != profiles->end() && it->second.size() == samples.size()) marks = &it->second;
        }
        for (size_t s = 0; s < samples.size(); ++s) bytes.push_back(marks ? (*marks)[s] : kProfileUnknown);
    }
    return writeExact(out, bytes.data(), static_cast<int32_t>(bytes.size()));
}

void readSampleProfiles(InputStream& in, const FingerMap& fingers, SampleProfiles& profiles) {
    profiles.clear();
    const size_t n = sampleCount(fingers);
    if (in.available() != static_cast<int64_t>(n + 4)) return;
    std::vector<uint8_t> bytes(n + 4);
    if (!readExact(in, bytes.data(), static_cast<int32_t>(bytes.size())) ||
        std::memcmp(bytes.data(), kProfileMagic, 4) != 0)
        return;
    size_t at = 4;
    for (const auto& [id, samples] : fingers) {
        profiles[id].assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + samples.size()));
        at += samples.size();
    }
}

}  // namespace

// The authenticated plaintext and the stream over it, positioned after the
// finger count; the plaintext is wiped when the section goes.
struct Template_authenticated::PlainSection : OpenedSection {
    explicit PlainSection(size_t size) : bytes(size), stream(bytes.data(), static_cast<uint32_t>(size)) {}
    SecretBytes bytes;
    ByteArrayInputStream stream;
    uint32_t saveCount = 0;  // authenticated with the header
};

Template_authenticated::Template_authenticated(const StoreAccess& access, StoreIdentity* identity,
                                               int32_t version)
    : access_(access), version_(version), identity_(identity ? identity : &ownIdentity_) {
    compactSamples = isCompactVersion(version);
}

int32_t Template_authenticated::openSection(InputStream& source, std::unique_ptr<OpenedSection>& section) {
    if (source.open() != 0) return KVR_ERR_NO_TEMPLATE;
    // Every byte is read before any is trusted, so the source is closed here
    // on every way out.
    struct Closer {
        InputStream& source;
        ~Closer() { source.close(); }
    } closer{source};
    source.rewind();  // a stream handed in open may stand anywhere
    uint8_t header[kAuthenticatedHeaderSize];
    if (!readExact(source, header, kAuthenticatedHeaderSize) || !hasTemplateMagic(header) ||
        versionFromHeader(header) != version_ || getU32(header + kSuiteAt) != kAuthenticatedSuite)
        return KVR_ERR_BAD_TEMPLATE;
    // The stored length must match before anything is allocated from it.
    const int32_t remaining = source.available();
    const uint32_t dataSize = getU32(header + kDataSizeAt);
    if (remaining < 0 || static_cast<int64_t>(remaining) != static_cast<int64_t>(dataSize) + kGcmTagSize)
        return KVR_ERR_BAD_TEMPLATE;
    if (!access_.hasKey()) return KVR_ERR_BAD_TEMPLATE;

    std::vector<uint8_t> cipher(dataSize);
    uint8_t tag[kGcmTagSize];
    if (!readExact(source, cipher.data(), static_cast<int32_t>(dataSize)) || !readExact(source, tag, kGcmTagSize))
        return KVR_ERR_BAD_TEMPLATE;
    auto plain = std::make_unique<PlainSection>(dataSize);
    // Under a binding, a host that migrates old stores also reads an unbound
    // one (written before it set the binding); its next save binds it.
    const bool bound = access_.key->isBound();
    if (!openUnder(access_, header, cipher, tag, plain->bytes.data(), true) &&
        !(bound && access_.key->acceptsOldStores() &&
          openUnder(access_, header, cipher, tag, plain->bytes.data(), false)))
        return KVR_ERR_BAD_TEMPLATE;

    // Authentic from here on: the model field is what the writer recorded.
    uint8_t model[kModelSize];
    modelField(access_.model, model);
    if (std::memcmp(model, header + kModelAt, kModelSize) != 0) return KVR_ERR_INVALID_PARAMETER;
    std::memcpy(identity_->bytes.data(), header + kIdentityAt, identity_->bytes.size());
    identity_->known = true;
    identity_->saveCount = getU32(header + kSaveCountAt);

    plain->stream.open();
    plain->plain = &plain->stream;
    plain->saveCount = getU32(header + kSaveCountAt);
    const bool counted = readI32(plain->stream, plain->fingerCount) && plain->fingerCount >= 0;
    section = std::move(plain);
    return counted ? 0 : KVR_ERR_BAD_TEMPLATE;
}

int32_t Template_authenticated::checkHeader(InputStream& source, uint32_t& dataMode, uint32_t& reserved) {
    std::unique_ptr<OpenedSection> section;
    const int32_t r = openSection(source, section);
    if (r != 0) return r;
    dataMode = kAuthenticatedSuite;
    reserved = static_cast<PlainSection&>(*section).saveCount;
    return 0;
}

int32_t Template_authenticated::saveCountOf(InputStream& source, uint32_t& count) {
    count = 0;
    std::unique_ptr<OpenedSection> section;
    const int32_t r = openSection(source, section);
    if (r != 0) return r;
    count = static_cast<PlainSection&>(*section).saveCount;
    return 0;
}

int32_t Template_authenticated::load(InputStream& source, FingerMap& fingers, FingerUuidMap& fingerUuids,
                                     UuidSet& uuidSet, int32_t& dataSeed) {
    dataSeed = -1;
    std::unique_ptr<OpenedSection> data;
    const int32_t r = openSection(source, data);
    if (r != 0) return r;
    const int32_t read = readFingers(*data, fingers, fingerUuids, uuidSet);
    if (read == 0 && sampleProfiles) readSampleProfiles(*data->plain, fingers, *sampleProfiles);
    return read;
}

std::vector<uint8_t> sealAuthenticatedStore(const StoreAccess& access, const StoreIdentity& identity,
                                            const uint8_t nonce[kGcmNonceSize], const uint8_t* plain,
                                            size_t length, int32_t version) {
    if (static_cast<uint64_t>(length) + kStoredOverhead > INT32_MAX || !access.hasKey()) return {};
    std::vector<uint8_t> stored(length + kStoredOverhead);
    uint8_t* header = stored.data();
    std::memcpy(header, kTemplateMagic, 4);
    putU32(header + 4, static_cast<uint32_t>(version / 1000000));
    putU32(header + 8, static_cast<uint32_t>((version % 1000000) / 1000));
    putU32(header + 12, static_cast<uint32_t>(version % 1000));
    putU32(header + kDataSizeAt, static_cast<uint32_t>(length));
    putU32(header + kSaveCountAt, identity.saveCount);
    putU32(header + kSuiteAt, kAuthenticatedSuite);
    std::memcpy(header + kIdentityAt, identity.bytes.data(), identity.bytes.size());
    modelField(access.model, header + kModelAt);
    std::memcpy(header + kNonceAt, nonce, kGcmNonceSize);

    SecretBytes key(kStoreKeySize);
    if (!deriveKey(access, identity.bytes.data(), key, true)) return {};
    uint8_t* cipher = header + kAuthenticatedHeaderSize;
    const std::vector<uint8_t> aad = associatedData(access, header, true);
    const GcmInput input{key.data(), header + kNonceAt, aad.data(), aad.size()};
    if (!sealAes256Gcm(input, plain, length, cipher, cipher + length)) return {};
    return stored;
}

int32_t Template_authenticated::save(OutputStream& sink, const FingerMap& fingers, const FingerUuidMap& fingerUuids,
                                     const UuidSet&, int32_t&, int32_t& totalSize) {
    // Compact stores are written by the accurate profile alone: only the full
    // generation ends with the profile of each sample.
    const bool withProfiles = !compactSamples;
    const int64_t samplesLength = sectionLength(fingers, fingerUuids);
    const int64_t length = samplesLength < 0 ? -1
                                             : samplesLength + (withProfiles ? 4 + static_cast<int64_t>(sampleCount(fingers)) : 0);
    if (length < 0 || length + kStoredOverhead > INT32_MAX || !access_.hasKey()) return KVR_ERR_WRITE;
    if (!identity_->known) {
        if (RAND_bytes(identity_->bytes.data(), static_cast<int>(identity_->bytes.size())) != 1) return KVR_ERR_WRITE;
        identity_->known = true;
    }
    uint8_t nonce[kGcmNonceSize];
    if (RAND_bytes(nonce, kGcmNonceSize) != 1) return KVR_ERR_WRITE;

    SecretBytes plain(static_cast<size_t>(length));
    {
        MemoryOutputStream out(plain.data(), static_cast<int32_t>(length));
        if (writeSection(out, fingers, fingerUuids) != 0 ||
            (withProfiles && !writeSampleProfiles(out, fingers, sampleProfiles)) || out.size() != length)
            return KVR_ERR_WRITE;
    }
    // The save count of the bytes written: one more than the store read
    // (it stays at its largest value rather than wrap around to 0).
    StoreIdentity written = *identity_;
    if (written.saveCount < UINT32_MAX) ++written.saveCount;
    const std::vector<uint8_t> stored = sealAuthenticatedStore(access_, written, nonce, plain.data(), plain.size(),
                                                            version_);
    if (stored.empty()) return KVR_ERR_WRITE;

    if (sink.open() != 0) return KVR_ERR_WRITE;
    const bool complete = writeExact(sink, stored.data(), static_cast<int32_t>(stored.size())) && sink.flush() == 0;
    const int32_t size = sink.size();
    sink.close();
    if (!complete || size != static_cast<int64_t>(stored.size())) return KVR_ERR_WRITE;
    identity_->saveCount = written.saveCount;
    totalSize = size;
    return 0;
}

}  // namespace kvr
