#include "matching/UBCMatcher_neon.h"

#if defined(__aarch64__) || defined(__arm__)
#include "matching/DescriptorDistanceNeon.h"

namespace kvr::neon {

KVR_NEON_TARGET void distances(const uint8_t* a, const KeypointRecord* records, size_t count, int32_t* out) {
    const Held h = hold(a);
    size_t j = 0;
    for (; j + 4 <= count; j += 4)
        vst1q_s32(out + j, fourDistances(h, records[j].descriptor, records[j + 1].descriptor,
                                         records[j + 2].descriptor, records[j + 3].descriptor));
    for (; j < count; ++j) out[j] = distance(h, records[j].descriptor);
}

// Per template keypoint: the first two probe distances set best and second
// as the portable search sets them, then the others four at a time, each
// moving them only when below second, in probe order.
KVR_NEON_TARGET void nearestProbes(const FeatureSet& templ, const FeatureSet& probe, NearestProbe* out) {
    const size_t nT = templ.size(), nP = probe.size();
    const KeypointRecord* records = probe.data();
    alignas(16) int32_t d[4];
    for (size_t a = 0; a < nT; ++a) {
        const Held h = hold(templ[a].descriptor);
        const int32_t d0 = distance(h, records[0].descriptor), d1 = distance(h, records[1].descriptor);
        int32_t best = d0, second = d1, bestIndex = 0;
        if (d0 > d1) {
            best = d1;
            second = d0;
            bestIndex = 1;
        }
        const auto take = [&](int32_t v, size_t j) {
            if (v >= second) return;
            if (v < best) {
                second = best;
                best = v;
                bestIndex = static_cast<int32_t>(j);
            } else {
                second = v;
            }
        };
        size_t j = 2;
        for (; j + 4 <= nP; j += 4) {
            const int32x4_t four = fourDistances(h, records[j].descriptor, records[j + 1].descriptor,
                                                 records[j + 2].descriptor, records[j + 3].descriptor);
            // Most lanes are at or above the second best: skip those blocks whole.
            if (anyLane(vcltq_s32(four, vdupq_n_s32(second))) == 0) continue;
            vst1q_s32(d, four);
            for (size_t k = 0; k < 4; ++k) take(d[k], j + k);
        }
        for (; j < nP; ++j) take(distance(h, records[j].descriptor), j);
        out[a] = {best, second, bestIndex};
    }
}

}  // namespace kvr::neon
#endif
