#include "SealedStore.h"

#include <cstring>
#include <string>

#include "stream/AESStreams.h"
#include "stream/ByteArrayStreams.h"
#include "stream/Crc.h"
#include "stream/MD5Extractor.h"
#include "stream/SecurityKey.h"
#include "template/TemplateIo.h"
#include "template/Template_latest.h"

namespace kvrfuzz {
namespace {

using namespace kvr;

constexpr int32_t kVersion = kCurrentTemplateVersion;

void keysOf(int32_t number, uint8_t key[32], uint8_t iv[16]) {
    SecurityKey().deriveKey(std::to_string(number), key, iv);
}

std::vector<uint8_t> encrypt(const uint8_t* plain, size_t length, int32_t keyNumber, uint32_t mode) {
    uint8_t key[32];
    uint8_t iv[16];
    keysOf(keyNumber, key, iv);
    ByteArrayOutputStream collected;
    {
        AESOutputStream layer(&collected, key, iv, static_cast<int32_t>(mode));
        if (layer.open() == 0) {
            if (length > 0) layer.write(plain, static_cast<int32_t>(length));
            layer.finish();
            layer.flush();
        }
        layer.close();
    }
    return collected.bytes();
}

}  // namespace

std::vector<uint8_t> sealStore(const uint8_t* plain, size_t length, int32_t seed, uint32_t mode) {
    uint8_t seedBytes[4];
    putU32(seedBytes, static_cast<uint32_t>(seed));
    const std::vector<uint8_t> seedBlock = encrypt(seedBytes, 4, kVersion, kEncryptAES256CBCCrc8);
    const std::vector<uint8_t> data = encrypt(plain, length, seed, mode);

    std::vector<uint8_t> stored(kTemplateHeaderSize);
    std::memcpy(stored.data(), kTemplateMagic, 4);
    putU32(&stored[4], kVersion / 1000000);
    putU32(&stored[8], (kVersion % 1000000) / 1000);
    putU32(&stored[12], kVersion % 1000);
    putU32(&stored[16], static_cast<uint32_t>(data.size()));
    putU32(&stored[24], mode);
    MD5Extractor md5;
    md5.update(data.data(), static_cast<int32_t>(data.size()));
    md5.digest(&stored[28]);
    putU32(&stored[44], crc32(stored.data(), 44));
    stored.insert(stored.end(), seedBlock.begin(), seedBlock.end());
    stored.insert(stored.end(), data.begin(), data.end());
    return stored;
}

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
