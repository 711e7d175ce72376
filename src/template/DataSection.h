// The plaintext of a stored data section, shared by both stored format
// generations: finger count, directory (id, sample count, identifier length
// and bytes, ascending id), then every sample as a keypoint count and its
// 153-byte records. DataSectionCodec answers the directory questions of
// TemplateLoader from whatever opened plaintext stream a format hands it;
// the two writers share the plaintext layout through writePlainSection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "template/TemplateLoader.h"

namespace kvr {

inline constexpr uint32_t kMaxUuidLength = 256;

// An opened data section: the plaintext stream, positioned at the first
// directory record, and the finger count read before it. Destroying it
// closes what the format opened.
class OpenedSection {
public:
    virtual ~OpenedSection() = default;
    InputStream* plain = nullptr;
    int32_t fingerCount = 0;
};

class DataSectionCodec : public TemplateLoader {
public:
    int32_t findFingerByUuid(InputStream& source, const std::string& uuid) override;
    int32_t getFingerUuid(InputStream& source, int32_t id, std::string& uuid) override;
    int32_t countFingers(InputStream& source) override;
    int32_t containsFinger(InputStream& source, int32_t id) override;
    int32_t listFingerIds(InputStream& source, int32_t* ids, int32_t capacity) override;
    int32_t sampleCountOf(InputStream& source, int32_t id) override;

protected:
    // Checks the stored bytes and opens their data section: 0 or an error.
    // `section` may be set although the opening failed later on.
    virtual int32_t openSection(InputStream& source, std::unique_ptr<OpenedSection>& section) = 0;
    // The common part of load after the opening: every directory record, then
    // every sample (the maps keep what was read when it fails).
    static int32_t readFingers(OpenedSection& section, FingerMap& fingers, FingerUuidMap& fingerUuids,
                               UuidSet& uuidSet);

private:
    // Every id of the stored directory, in stored order, after reading each
    // record in full: count, list and membership all answer from it, so none
    // of them answers for a directory another refuses.
    int32_t readDirectoryIds(InputStream& source, std::vector<int32_t>& ids);
};

// Plaintext length of the maps' data section, or -1 when they cannot be
// stored: a sample without keypoints or an identifier outside 1 to 256 bytes
// would make the store unreadable, and the length must fit an int32.
int64_t plainSectionLength(const FingerMap& fingers, const FingerUuidMap& fingerUuids);

// Writes the plaintext of the maps; 0 or -60003.
int32_t writePlainSection(OutputStream& out, const FingerMap& fingers, const FingerUuidMap& fingerUuids);

}  // namespace kvr
