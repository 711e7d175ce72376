// CompactSection: the sample layout of compact templates, the stored form for
// small hosts. The directory is the one of the full layout (finger count,
// then id, sample count and identifier per finger), so every directory
// question reads it the same way; the samples differ:
//   keypoint count (int32), status (byte), position width (byte: 1 or 2,
//   plus 0x80 when every observation count is 1 and none is stored),
//   origin x and y (two int16);
//   per keypoint: x and y from the origin (one byte each at width 1, int16
//   each at width 2), the observation count unless the flag says 1 (zigzag
//   varint, 1 to 5 bytes) and kCompactParts descriptor codes
//   (CompactCodebook.h). A sample of touches as captured stores no counts.
// What is stored of a finger is what verification compares a touch with:
// samples that absorbed others in enrolment are left out (each of their
// sources is stored beside them), every kept sample is stored as an ordinary
// one, and at most kCompactMaxSamples are kept, the ones with the most
// keypoints (the later one of two equal). A sample keeps at most
// kCompactMaxKeypoints keypoints, the most observed ones (in their order
// among equally observed ones), which bounds what any call can add to a
// store. Decoded samples hold the centres' descriptor bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "template/DataSection.h"

namespace kvr {

// Samples a compact finger keeps, and keypoints a compact sample keeps.
inline constexpr int32_t kCompactMaxSamples = 16;
inline constexpr int32_t kCompactMaxKeypoints = 2000;
// The largest stored size of one keypoint and the fixed part of a sample.
inline constexpr int32_t kCompactRecordBound = 4 + 5 + 16;
inline constexpr int32_t kCompactSampleHead = 4 + 1 + 1 + 4;

// The samples of a finger that a compact store keeps, in their order.
std::vector<const FeatureSet*> compactSamplesOf(const SampleList& samples);
// Whether any sample the compact layout stores of the maps leaves out its
// observation counts (every count 1).
bool compactLeavesOutCounts(const FingerMap& fingers);
// The stored length of one sample in the compact layout.
int64_t compactSampleLength(const FeatureSet& sample);

// Plaintext length of the maps in the compact layout, or -1 when they cannot
// be stored (as plainSectionLength).
int64_t compactSectionLength(const FingerMap& fingers, const FingerUuidMap& fingerUuids);
// Writes the compact plaintext of the maps; 0 or -60003.
int32_t writeCompactSection(OutputStream& out, const FingerMap& fingers, const FingerUuidMap& fingerUuids);
// Reads one compact sample: 0, -60021 for a sample without keypoints or
// -60001.
int32_t readCompactSample(InputStream& in, FeatureSet& sample);

}  // namespace kvr
