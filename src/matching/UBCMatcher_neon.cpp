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

// Per template keypoint, the probe distances four at a time, then the
// selection of the portable search over them in probe order: the first two
// set best and second, every later one that is below second moves them.
KVR_NEON_TARGET void nearestProbes(const FeatureSet& templ, const FeatureSet& probe, NearestProbe* out) {
    const size_t nT = templ.size(), nP = probe.size();
    const KeypointRecord* records = probe.data();
    alignas(16) int32_t d[4];
    for (size_t a = 0; a < nT; ++a) {
        const Held h = hold(templ[a].descriptor);
        int32_t best = 0, second = 0, bestIndex = 0;
        for (size_t j0 = 0; j0 < nP; j0 += 4) {
            const size_t lanes = nP - j0 < 4 ? nP - j0 : 4;
            if (lanes == 4) {
                vst1q_s32(d, fourDistances(h, records[j0].descriptor, records[j0 + 1].descriptor,
                                           records[j0 + 2].descriptor, records[j0 + 3].descriptor));
            } else {
                for (size_t k = 0; k < lanes; ++k) d[k] = distance(h, records[j0 + k].descriptor);
            }
            for (size_t k = 0; k < lanes; ++k) {
                const size_t j = j0 + k;
                const int32_t v = d[k];
                if (j == 0) {
                    best = v;
                } else if (j == 1) {
                    if (best > v) {
                        second = best;
                        best = v;
                        bestIndex = 1;
                    } else {
                        second = v;
                    }
                } else if (v < second) {
                    if (v < best) {
                        second = best;
                        best = v;
                        bestIndex = static_cast<int32_t>(j);
                    } else {
                        second = v;
                    }
                }
            }
        }
        out[a] = {best, second, bestIndex};
    }
}

}  // namespace kvr::neon
#endif
