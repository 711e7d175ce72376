/*
 * Measures, writes and reads samples in a compact form: a table of fingers with their uuids, then
 * each stored sample as a short head and one record per keypoint, made of position offsets, an
 * optional count and codebook codes. Measuring and writing share the same selection
 * (compactSamplesOf, keptKeypoints) and the same frameOf, so the computed length matches the bytes
 * written. compactSectionLength also checks uuid lengths and empty samples, so call it before
 * writeCompactSection. Reading handles one sample at a time and returns descriptors as codebook
 * centres, not as the original bytes.
 */
#include "template/CompactSection.h"

#include <algorithm>
#include <climits>

#include "kvr.h"
#include "template/CompactCodebook.h"
#include "template/TemplateIo.h"

namespace kvr {
namespace {

// Two 16-bit offsets, a varint of at most 5 bytes and one code byte per part; the fixed record
// buffer in writeSample relies on this bound.
static_assert(kCompactRecordBound == 4 + 5 + kCompactParts, "record bound follows the code length");

// Keypoints decoded per step: a stored count is trusted only as far as the
// stored bytes go.
constexpr int32_t kDecodeChunk = 256;

// Folds the sign into the lowest bit, so small values of either sign give short varints: 1 becomes
// 2, -1 becomes 1, 3 becomes 6.
uint32_t zigzag(int32_t v) { return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31); }
int32_t unzigzag(uint32_t v) { return static_cast<int32_t>((v >> 1) ^ (0u - (v & 1u))); }

// Must count exactly the bytes putVarint emits, because section lengths are computed from it.
int32_t varintLength(uint32_t v) {
    int32_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 is stored as 0xAC
// 0x02. The buffer needs room for 5 bytes.
int32_t putVarint(uint8_t* out, uint32_t v) {
    int32_t n = 0;
    while (v >= 0x80) {
        out[n++] = static_cast<uint8_t>(v | 0x80);
        v >>= 7;
    }
    out[n++] = static_cast<uint8_t>(v);
    return n;
}

// The width byte's flag of a sample whose observation counts are all 1 and
// not stored (every touch kept as captured).
constexpr uint8_t kSingleObservations = 0x80;

// What the records of one sample share: the origin their offsets count from, the bytes per offset,
// and whether the counts are left out.
struct SampleFrame {
    int16_t x0 = 0, y0 = 0;
    uint8_t width = 1;
    bool singleObservations = true;
};

// The keypoints of a sample that are stored, in their order.
std::vector<const KeypointRecord*> keptKeypoints(const FeatureSet& sample) {
    std::vector<const KeypointRecord*> kept;
    kept.reserve(sample.size());
    for (const KeypointRecord& r : sample) kept.push_back(&r);
    if (kept.size() > static_cast<size_t>(kCompactMaxKeypoints)) {
        std::vector<size_t> order(kept.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Above the limit the keypoints with the highest counts win, the earlier one on a tie. The
        // second sort goes back to index order.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return kept[a]->count > kept[b]->count; });
        order.resize(kCompactMaxKeypoints);
        std::sort(order.begin(), order.end());
        std::vector<const KeypointRecord*> chosen;
        chosen.reserve(order.size());
        for (size_t i : order) chosen.push_back(kept[i]);
        kept.swap(chosen);
    }
    return kept;
}

// Expects at least one keypoint, otherwise the minima keep their start values; compactSamplesOf
// drops empty samples beforehand.
SampleFrame frameOf(const std::vector<const KeypointRecord*>& sample) {
    SampleFrame f;
    int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
    for (const KeypointRecord* r : sample) {
        minX = std::min<int32_t>(minX, r->x);
        minY = std::min<int32_t>(minY, r->y);
        maxX = std::max<int32_t>(maxX, r->x);
        maxY = std::max<int32_t>(maxY, r->y);
        if (r->count != 1) f.singleObservations = false;
    }
    f.x0 = static_cast<int16_t>(minX);
    f.y0 = static_cast<int16_t>(minY);
    // Both axes share one width. x from -20 to 235 spans 255 and fits one byte; a single keypoint
    // at 236 makes x and y take two bytes each.
    f.width = (maxX - minX <= 255 && maxY - minY <= 255) ? 1 : 2;
    return f;
}

// Mirrors the layout of writeSample and must change together with it.
int64_t sampleLength(const std::vector<const KeypointRecord*>& sample) {
    const SampleFrame f = frameOf(sample);
    int64_t n = kCompactSampleHead;
    for (const KeypointRecord* r : sample)
        n += 2 * f.width + (f.singleObservations ? 0 : varintLength(zigzag(r->count))) + kCompactParts;
    return n;
}

int32_t writeSample(OutputStream& out, const std::vector<const KeypointRecord*>& sample) {
    const SampleFrame f = frameOf(sample);
    uint8_t head[kCompactSampleHead];
    putU32(head, static_cast<uint32_t>(sample.size()));
    head[4] = kSampleDetected;
    head[5] = static_cast<uint8_t>(f.width | (f.singleObservations ? kSingleObservations : 0));
    head[6] = static_cast<uint8_t>(f.x0);
    // Little endian; the unsigned cast shifts the bit pattern of a negative origin, so -2 is
    // stored as 0xFE 0xFF.
    head[7] = static_cast<uint8_t>(static_cast<uint16_t>(f.x0) >> 8);
    head[8] = static_cast<uint8_t>(f.y0);
    head[9] = static_cast<uint8_t>(static_cast<uint16_t>(f.y0) >> 8);
    if (!writeExact(out, head, kCompactSampleHead)) return KVR_ERR_WRITE;
    std::vector<uint8_t> bytes;
    bytes.reserve(sample.size() * kCompactRecordBound);
    uint8_t record[kCompactRecordBound];
    for (const KeypointRecord* kept : sample) {
        const KeypointRecord& r = *kept;
        int32_t n = 0;
        // Offsets from the origin are never negative and fit the width.
        const uint16_t dx = static_cast<uint16_t>(r.x - f.x0), dy = static_cast<uint16_t>(r.y - f.y0);
        if (f.width == 1) {
            record[n++] = static_cast<uint8_t>(dx);
            record[n++] = static_cast<uint8_t>(dy);
        } else {
            record[n++] = static_cast<uint8_t>(dx);
            record[n++] = static_cast<uint8_t>(dx >> 8);
            record[n++] = static_cast<uint8_t>(dy);
            record[n++] = static_cast<uint8_t>(dy >> 8);
        }
        if (!f.singleObservations) n += putVarint(record + n, zigzag(r.count));
        encodeDescriptor(r.descriptor, record + n);
        n += kCompactParts;
        bytes.insert(bytes.end(), record, record + n);
    }
    return writeExact(out, bytes.data(), static_cast<int32_t>(bytes.size())) ? 0 : KVR_ERR_WRITE;
}

// Reverses putVarint: 0xAC 0x02 gives 44 + 2 * 128 = 300. Fails at the end of the input or when
// the value would not fit 32 bits.
bool readVarint(InputStream& in, uint32_t& value) {
    value = 0;
    for (int shift = 0; shift < 35; shift += 7) {
        uint8_t b = 0;
        if (!readExact(in, &b, 1)) return false;
        // The fifth byte holds the top four bits only.
        if (shift == 28 && b > 0x0f) return false;
        value |= static_cast<uint32_t>(b & 0x7f) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

}  // namespace

int64_t compactSampleLength(const FeatureSet& sample) { return sampleLength(keptKeypoints(sample)); }

// A sample's status sits on its first record, so the front decides for the whole sample. The
// returned pointers refer into the caller's list, which must stay alive and unchanged while they
// are used.
std::vector<const FeatureSet*> compactSamplesOf(const SampleList& samples) {
    std::vector<const FeatureSet*> kept;
    for (const FeatureSet& s : samples)
        if (!s.empty() && s.front().status != kSampleMerged) kept.push_back(&s);
    if (kept.size() > static_cast<size_t>(kCompactMaxSamples)) {
        // The largest samples stay, the later of two equal ones first; the
        // kept ones keep their order.
        std::vector<size_t> order(kept.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // With sizes 50, 80 and 50 and room for two, indices 1 and 2 are kept.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return kept[a]->size() > kept[b]->size() || (kept[a]->size() == kept[b]->size() && a > b);
        });
        order.resize(kCompactMaxSamples);
        std::sort(order.begin(), order.end());
        std::vector<const FeatureSet*> chosen;
        for (size_t i : order) chosen.push_back(kept[i]);
        kept.swap(chosen);
    }
    return kept;
}

// Judges the keypoints left after the cut in keptKeypoints, as the writer does, so a count that is
// cut away does not matter.
bool compactLeavesOutCounts(const FingerMap& fingers) {
    for (const auto& entry : fingers)
        for (const FeatureSet* sample : compactSamplesOf(entry.second))
            if (frameOf(keptKeypoints(*sample)).singleObservations) return true;
    return false;
}

// Returns -1 for a missing, empty or overlong uuid, for an empty sample, or when the running total
// passes INT32_MAX after a sample; the 64-bit sum keeps that total from wrapping.
int64_t compactSectionLength(const FingerMap& fingers, const FingerUuidMap& fingerUuids) {
    int64_t plain = 4;
    for (const auto& [id, samples] : fingers) {
        const auto uuid = fingerUuids.find(id);
        if (uuid == fingerUuids.end() || uuid->second.empty() || uuid->second.size() > kMaxUuidLength) return -1;
        // Finger id, sample count and uuid length take 4 bytes each, so a 10-byte uuid adds 22.
        plain += 12 + static_cast<int64_t>(uuid->second.size());
        // Looks at the full list, since compactSamplesOf would silently skip the empty samples.
        for (const FeatureSet& sample : samples)
            if (sample.empty()) return -1;
        for (const FeatureSet* sample : compactSamplesOf(samples)) {
            plain += compactSampleLength(*sample);
            if (plain > INT32_MAX) return -1;
        }
    }
    return plain;
}

// The whole finger table comes first and the samples follow in the same map order, so the counts
// alone tell which finger a sample belongs to. After a failure the bytes already written stay in
// the stream.
int32_t writeCompactSection(OutputStream& out, const FingerMap& fingers, const FingerUuidMap& fingerUuids) {
    if (!writeI32(out, static_cast<int32_t>(fingers.size()))) return KVR_ERR_WRITE;
    for (const auto& [id, samples] : fingers) {
        const auto found = fingerUuids.find(id);
        if (found == fingerUuids.end()) return KVR_ERR_WRITE;
        const std::string& uuid = found->second;
        // Counts the selected samples, not the full list; otherwise the table would announce
        // samples that are not written.
        const int32_t count = static_cast<int32_t>(compactSamplesOf(samples).size());
        if (!writeI32(out, id) || !writeI32(out, count) || !writeU32(out, static_cast<uint32_t>(uuid.size())) ||
            !writeExact(out, reinterpret_cast<const uint8_t*>(uuid.data()), static_cast<int32_t>(uuid.size())))
            return KVR_ERR_WRITE;
    }
    for (const auto& entry : fingers)
        for (const FeatureSet* sample : compactSamplesOf(entry.second))
            if (writeSample(out, keptKeypoints(*sample)) != 0) return KVR_ERR_WRITE;
    return 0;
}

// A refused head leaves the sample as it was, but a failure in a later record leaves it partly
// filled, so use it only when 0 is returned.
int32_t readCompactSample(InputStream& in, FeatureSet& sample) {
    uint8_t head[kCompactSampleHead];
    if (!readExact(in, head, kCompactSampleHead)) return KVR_ERR_BAD_TEMPLATE;
    const int32_t count = static_cast<int32_t>(getU32(head));
    const uint8_t status = head[4], width = head[5] & static_cast<uint8_t>(~kSingleObservations);
    const bool singleObservations = head[5] & kSingleObservations;
    // A stored count with its top bit set turns negative in the cast and is refused here.
    if (count < 0 || status > kSampleExcluded || (width != 1 && width != 2)) return KVR_ERR_BAD_TEMPLATE;
    if (count == 0) return KVR_ERR_EMPTY_SAMPLE;
    const int32_t x0 = static_cast<int16_t>(head[6] | (head[7] << 8));
    const int32_t y0 = static_cast<int16_t>(head[8] | (head[9] << 8));
    sample.clear();
    uint8_t codes[kCompactParts];
    for (int32_t left = count; left > 0;) {
        const int32_t n = std::min(left, kDecodeChunk);
        // Memory grows with the data: a head that claims a million keypoints over a stream that
        // ends early reserves room for only 256 at first.
        sample.reserve(sample.size() + static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            uint8_t pos[4];
            if (!readExact(in, pos, 2 * width)) return KVR_ERR_BAD_TEMPLATE;
            const int32_t dx = width == 1 ? pos[0] : (pos[0] | (pos[1] << 8));
            const int32_t dy = width == 1 ? pos[1] : (pos[2] | (pos[3] << 8));
            // When counts are left out, every keypoint gets 1, encoded here so that unzigzag below
            // serves both cases.
            uint32_t observed = zigzag(1);
            if ((!singleObservations && !readVarint(in, observed)) || !readExact(in, codes, kCompactParts))
                return KVR_ERR_BAD_TEMPLATE;
            KeypointRecord r;
            // Positions wrap as the int16 they were written from.
            r.x = static_cast<int16_t>(static_cast<uint16_t>(x0 + dx));
            r.y = static_cast<int16_t>(static_cast<uint16_t>(y0 + dy));
            r.count = unzigzag(observed);
            decodeDescriptor(codes, r.descriptor);
            sample.push_back(r);
        }
        left -= n;
    }
    // The count is at least 1 here, so a first record exists to carry the status.
    sample.front().status = status;
    return 0;
}

}  // namespace kvr
