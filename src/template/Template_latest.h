// Template_latest: the codec of the current stored template format (1.1.9).
//
// Stored bytes: a plain 48-byte header (magic "KVRF", version parts, size of
// the data section, reserved word, data encryption mode, MD5 of the stored
// data section, CRC-32 of header bytes 0 to 43), a 17-byte seed block (the
// data seed, AES-256-CBC with a CRC-8, keyed by the version text) and the data
// section (finger count, directory of id / sample count / identifier, then
// every sample as a keypoint count and 153-byte records), keyed by the seed's
// text. Damage is found through the CRC and the digest before anything is
// decrypted. Built by createLoader; Template and the tests use it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "stream/SecurityKey.h"
#include "template/DataSection.h"

namespace kvr {

class AESInputStream;

inline constexpr int32_t kTemplateHeaderSize = 48;
inline constexpr int32_t kSeedBlockSize = 17;
inline constexpr int32_t kTemplateDataOffset = kTemplateHeaderSize + kSeedBlockSize;  // 65

class Template_latest : public DataSectionCodec {
public:
    explicit Template_latest(int32_t version) : version(version) {}
    ~Template_latest() override = default;

    int32_t load(InputStream& source, FingerMap& fingers, FingerUuidMap& fingerUuids, UuidSet& uuidSet,
                 int32_t& dataSeed) override;
    int32_t save(OutputStream& sink, const FingerMap& fingers, const FingerUuidMap& fingerUuids,
                 const UuidSet& uuidSet, int32_t& dataSeed, int32_t& totalSize) override;
    int32_t checkHeader(InputStream& source, uint32_t& dataMode, uint32_t& reserved) override;

    // major * 1000000 + minor * 1000 + patch; replaced by every checkHeader.
    int32_t version;
    SecurityKey keys;
    // The data section follows the seed block (always so in this format).
    bool seedBlockFirst = true;

protected:
    // checkHeader, the seed block and the finger count: the common start of
    // every reading operation.
    int32_t openSection(InputStream& source, std::unique_ptr<OpenedSection>& section) override;

private:
    struct DataSection;
    int32_t writeHeader(OutputStream& sink, uint32_t dataSize, const uint8_t digest[16]);
};

}  // namespace kvr
