#include "template/TemplateLoader.h"

#include <new>

#include "kvr.h"
#include "stream/AESStreams.h"
#include "stream/Crc.h"
#include "stream/SecurityKey.h"
#include "stream/StoreKey.h"
#include "template/TemplateIo.h"
#include "template/Template_authenticated.h"
#include "template/Template_latest.h"

namespace kvr {
namespace {

constexpr int32_t kProbeLength = 16;
constexpr int32_t kDataModeEnd = 28;  // the 1.1.9 header up to its data mode word
constexpr int kDataModeAt = 24;
constexpr int kHeaderCrcAt = 44;

// The data mode named by a plain 1.1.9 header; false when there is none.
bool peekDataMode(InputStream& source, uint32_t& mode) {
    if (source.open() != 0) return false;
    source.rewind();
    uint8_t head[kDataModeEnd];
    const bool found = readExact(source, head, kDataModeEnd) && hasTemplateMagic(head);
    source.close();
    if (found) mode = getU32(head + kDataModeAt);
    return found;
}

// Whether the source starts with a plain header whose own CRC holds (the
// header of 1.1.9, which the generations from 3.0.0 on keep).
bool hasSoundPlainHeader(InputStream& source) {
    if (source.open() != 0) return false;
    source.rewind();
    uint8_t head[kTemplateHeaderSize];
    const bool sound = readExact(source, head, kTemplateHeaderSize) && hasTemplateMagic(head) &&
                       crc32(head, kHeaderCrcAt) == getU32(head + kHeaderCrcAt);
    source.close();
    return sound;
}

}  // namespace

bool StoreAccess::hasKey() const { return key && key->isSet(); }

std::unique_ptr<TemplateLoader> createLoader(int32_t version, const StoreAccess& access, StoreIdentity* identity) {
    if (isAuthenticatedVersion(version))
        return std::unique_ptr<TemplateLoader>(new (std::nothrow) Template_authenticated(access, identity, version));
    if (isCompactVersion(version)) {
        auto* compact = new (std::nothrow) Template_latest(version);
        if (compact) compact->compactSamples = true;
        return std::unique_ptr<TemplateLoader>(compact);
    }
    // The 1.1.9 codec reads the stored version from the header itself.
    return std::unique_ptr<TemplateLoader>(new (std::nothrow) Template_latest(version));
}

LoaderChoice chooseLoader(InputStream& source, const StoreAccess& access, StoreIdentity* identity) {
    LoaderChoice choice;
    const int32_t version = probeVersion(source);
    if (isNewerVersion(version) && hasSoundPlainHeader(source)) {
        // Its layout is unknown here, so nothing more of it is read or
        // checked; a header that fails its CRC reads as damaged, as always.
        choice.standing = StoreStanding::kRefused;
        choice.refusal = KVR_ERR_INVALID_PARAMETER;
        return choice;
    }
    if (isCompactVersion(version) && !access.readsCompact) {
        // Refused as it stands; a store that fails its own checks (or cannot
        // be checked without a key) is reported damaged, as any other.
        choice.standing = StoreStanding::kRefused;
        choice.refusal = KVR_ERR_BAD_TEMPLATE;
        const std::unique_ptr<TemplateLoader> compact = createLoader(version, access, nullptr);
        uint32_t mode = 0, reserved = 0;
        if (compact && compact->checkHeader(source, mode, reserved) == 0) choice.refusal = KVR_ERR_INVALID_PARAMETER;
        return choice;
    }
    if (isAuthenticatedVersion(version)) {
        choice.standing = access.hasKey() ? StoreStanding::kAuthenticated : StoreStanding::kRefused;
    } else if (access.hasKey() && version != 0) {
        // Under a key an unauthenticated store is read only when the host
        // accepts old stores, and never one whose data section anybody could
        // have written: mode 0 is plaintext, mode 5 uses one key for all.
        uint32_t mode = 0;
        if (!access.key->acceptsOldStores() || (peekDataMode(source, mode) && mode != kEncryptAES256CBC))
            choice.standing = StoreStanding::kRefused;
    }
    if (choice.standing != StoreStanding::kRefused) choice.loader = createLoader(version, access, identity);
    return choice;
}

int32_t probeVersion(InputStream& source) {
    if (source.open() != 0) return 0;
    int32_t version = 0;
    uint8_t head[kProbeLength];
    if (readExact(source, head, kProbeLength)) {
        if (hasTemplateMagic(head)) {
            version = versionFromHeader(head);
        } else {
            // A header stored under the default key.
            source.rewind();
            uint8_t key[32];
            uint8_t iv[16];
            SecurityKey().defaultKey(key, iv);
            AESInputStream decrypted(&source, key, iv, kEncryptAES256CBC);
            if (decrypted.open() == 0 && readExact(decrypted, head, kProbeLength) && hasTemplateMagic(head))
                version = versionFromHeader(head);
            decrypted.close();
        }
    }
    source.close();
    return version;
}

}  // namespace kvr
