#include "SealedStore.h"

#include <string>

#include "stream/AESStreams.h"
#include "stream/ByteArrayStreams.h"
#include "stream/SecurityKey.h"
#include "template/TemplateIo.h"
#include "template/Template_latest.h"

namespace kvrfuzz {
namespace {

using namespace kvr;

void keysOf(int32_t number, uint8_t key[32], uint8_t iv[16]) {
    SecurityKey().deriveKey(std::to_string(number), key, iv);
}

}  // namespace

bool unsealStore(const std::vector<uint8_t>& stored, std::vector<uint8_t>& plain, int32_t& seed, uint32_t& mode) {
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
    keysOf(seed, key, iv);
    ByteArrayInputStream dataSource(&stored[kTemplateDataOffset],
                                    static_cast<uint32_t>(stored.size() - kTemplateDataOffset));
    AESInputStream data(&dataSource, key, iv, static_cast<int32_t>(mode));
    if (data.open() != 0) return false;
    return data.readAll(plain) >= 0;
}

}  // namespace kvrfuzz
