/*
 * Opens a stored template in two stages and seals plaintext the other way. The header's version
 * number yields the key for a small seed block, and the seed found there yields the key for the
 * data section, so the stages can't be swapped. Sealing skips this chain and hands fixed inputs to
 * the authenticated writer.
 */
#include "SealedStore.h"

#include <string>

#include "stream/AESStreams.h"
#include "stream/ByteArrayStreams.h"
#include "stream/SecurityKey.h"
#include "StoreCalls.h"
#include "stream/StoreKey.h"
#include "template/TemplateIo.h"
#include "template/Template_authenticated.h"
#include "template/Template_latest.h"

namespace kvrfuzz {
namespace {

using namespace kvr;

void keysOf(int32_t number, uint8_t key[32], uint8_t iv[16]) {
    SecurityKey().deriveKey(std::to_string(number), key, iv);
}

}  // namespace

// On false the outputs may already be changed: mode is set before any decryption, and seed before
// the data section is opened.
bool unsealStore(const std::vector<uint8_t>& stored, std::vector<uint8_t>& plain, int32_t& seed, uint32_t& mode) {
    // The size test must come first, since the magic test gets a bare pointer without a length.
    if (stored.size() < static_cast<size_t>(kTemplateDataOffset) || !hasTemplateMagic(stored.data())) return false;
    mode = getU32(&stored[24]);
    uint8_t key[32];
    uint8_t iv[16];
    keysOf(versionFromHeader(stored.data()), key, iv);
    ByteArrayInputStream seedSource(&stored[kTemplateHeaderSize], kSeedBlockSize);
    {
        AESInputStream seedStream(&seedSource, key, iv, kEncryptAES256CBCCrc8);
        if (seedStream.open() != 0 || !readI32(seedStream, seed)) return false;
    }
    // The same buffers now take the data section's key; the block above has ended the seed stream
    // before they are overwritten.
    keysOf(seed, key, iv);
    ByteArrayInputStream dataSource(&stored[kTemplateDataOffset],
                                    static_cast<uint32_t>(stored.size() - kTemplateDataOffset));
    AESInputStream data(&dataSource, key, iv, static_cast<int32_t>(mode));
    if (data.open() != 0) return false;
    return data.readAll(plain) >= 0;
}

std::vector<uint8_t> sealAuthenticated(const uint8_t* plain, size_t length, bool compact) {
    static const StoreKey* key = [] {
        static StoreKey k;
        k.set(fuzzStoreKey(), true);
        return &k;
    }();
    static const StoreIdentity identity = [] {
        StoreIdentity id;
        for (size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<uint8_t>(0x40 + i);
        id.known = true;
        return id;
    }();
    // With key, identity and nonce all constant, the inputs to the writer differ only in plaintext
    // and version.
    static const uint8_t nonce[kGcmNonceSize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    StoreAccess access;
    access.key = key;
    access.model = kFuzzModel;
    return sealAuthenticatedStore(access, identity, nonce, plain, length,
                                  compact ? kCompactAuthenticatedVersion : kAuthenticatedTemplateVersion);
}

}  // namespace kvrfuzz
