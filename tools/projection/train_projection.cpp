// Measures offline whether a short projection of the 144-byte descriptor could
// propose the candidates of profile 1's descriptor search: how often the
// exact nearest template keypoints the matcher keeps survive the proposals.
// Training and measuring use the tuning sets only (fvc2000-db1, fvc2000-db2,
// fcj2020 fingers 1 to 50): every finger of every model is enrolled from
// impressions 1 to 4, as the profile stores it. The projection is the
// principal axes of the stored descriptors, weights rounded to integers, the
// projected values scaled and clamped to int16 (only differences matter, so
// no mean is taken off). Recall: for sample pairs of one finger (its last
// compared sample against its first) and of two fingers, the share of probe
// keypoints whose `kNearest` exact nearest template keypoints all lie among
// the M nearest by projected distance.
// Usage: kvr_train_projection   (prints the table; about two minutes)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "../codebook/TuningFingers.h"
#include "kvr.h"
#include "matching/IPMatcher.h"
#include "template/Template.h"

namespace {

constexpr int kD = kvr::kDescriptorBytes;
constexpr size_t kNearest = 4;  // the matcher keeps 3 candidates and reads the 4th
constexpr int kMaxDims = 32;
constexpr int kWeightTop = 127;   // largest integer weight
constexpr int kValueTop = 2047;   // projected values are clamped to +-this

using kvrtrain::kModels;
using kvrtrain::Model;
using kvrtrain::enrolFingers;

// Eigenvectors of the symmetric n x n matrix a (cyclic Jacobi), columns of v,
// eigenvalues on a's diagonal.
void jacobi(std::vector<double>& a, std::vector<double>& v, int n) {
    v.assign(static_cast<size_t>(n) * n, 0);
    for (int i = 0; i < n; ++i) v[i * n + i] = 1;
    for (int sweep = 0; sweep < 60; ++sweep) {
        double off = 0;
        for (int p = 0; p < n; ++p)
            for (int q = p + 1; q < n; ++q) off += a[p * n + q] * a[p * n + q];
        if (off < 1e-18) break;
        for (int p = 0; p < n; ++p)
            for (int q = p + 1; q < n; ++q) {
                const double apq = a[p * n + q];
                if (std::fabs(apq) < 1e-30) continue;
                const double theta = (a[q * n + q] - a[p * n + p]) / (2 * apq);
                const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < n; ++k) {
                    const double akp = a[k * n + p], akq = a[k * n + q];
                    a[k * n + p] = c * akp - s * akq;
                    a[k * n + q] = s * akp + c * akq;
                }
                for (int k = 0; k < n; ++k) {
                    const double apk = a[p * n + k], aqk = a[q * n + k];
                    a[p * n + k] = c * apk - s * aqk;
                    a[q * n + k] = s * apk + c * aqk;
                }
                for (int k = 0; k < n; ++k) {
                    const double vkp = v[k * n + p], vkq = v[k * n + q];
                    v[k * n + p] = c * vkp - s * vkq;
                    v[k * n + q] = s * vkp + c * vkq;
                }
            }
    }
}

struct Projection {
    int dims = 0;
    std::vector<int32_t> weights;  // dims x kD
    int32_t shift = 0;             // projected value = clamp((weights . x) >> shift)
};

void project(const Projection& p, const uint8_t* x, int16_t* out) {
    for (int k = 0; k < p.dims; ++k) {
        int32_t s = 0;
        for (int j = 0; j < kD; ++j) s += p.weights[k * kD + j] * x[j];
        s >>= p.shift;  // arithmetic shift
        out[k] = static_cast<int16_t>(std::clamp(s, -kValueTop, kValueTop));
    }
}

// The principal axes of the descriptors as integer weights; the shift makes
// the widest axis's spread about 1/8 of the clamp.
Projection fit(const std::vector<const uint8_t*>& rows, int dims) {
    std::vector<double> mean(kD, 0), cov(kD * kD, 0);
    for (const uint8_t* r : rows)
        for (int j = 0; j < kD; ++j) mean[j] += r[j];
    for (double& m : mean) m /= static_cast<double>(rows.size());
    for (const uint8_t* r : rows) {
        double c[kD];
        for (int j = 0; j < kD; ++j) c[j] = r[j] - mean[j];
        for (int i = 0; i < kD; ++i)
            for (int j = i; j < kD; ++j) cov[i * kD + j] += c[i] * c[j];
    }
    for (int i = 0; i < kD; ++i)
        for (int j = i; j < kD; ++j) cov[j * kD + i] = cov[i * kD + j] /= static_cast<double>(rows.size());
    std::vector<double> vec;
    jacobi(cov, vec, kD);
    std::vector<int> order(kD);
    for (int i = 0; i < kD; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return cov[a * kD + a] > cov[b * kD + b]; });
    Projection p;
    p.dims = dims;
    p.weights.assign(static_cast<size_t>(dims) * kD, 0);
    double largest = 0;
    for (int k = 0; k < dims; ++k)
        for (int j = 0; j < kD; ++j) largest = std::max(largest, std::fabs(vec[j * kD + order[k]]));
    for (int k = 0; k < dims; ++k) {
        // A fixed sign per axis (its largest weight positive), so the table
        // does not depend on the eigen solver's signs.
        int at = 0;
        for (int j = 0; j < kD; ++j)
            if (std::fabs(vec[j * kD + order[k]]) > std::fabs(vec[at * kD + order[k]])) at = j;
        const double sign = vec[at * kD + order[k]] < 0 ? -1 : 1;
        for (int j = 0; j < kD; ++j)
            p.weights[k * kD + j] = static_cast<int32_t>(std::lround(sign * vec[j * kD + order[k]] / largest * kWeightTop));
    }
    // Spread of the first axis in integer units, and the shift that brings
    // four spreads within the clamp.
    double sum = 0, sq = 0;
    for (const uint8_t* r : rows) {
        int32_t s = 0;
        for (int j = 0; j < kD; ++j) s += p.weights[j] * r[j];
        sum += s;
        sq += static_cast<double>(s) * s;
    }
    const double n = static_cast<double>(rows.size());
    const double spread = std::sqrt(std::max(0.0, sq / n - (sum / n) * (sum / n)));
    p.shift = 0;
    while (spread / std::ldexp(1.0, p.shift) > kValueTop / 8.0) ++p.shift;
    // The values need not be centred: keep the mean within the clamp too.
    while (std::fabs(sum / n) / std::ldexp(1.0, p.shift) + 4 * spread / std::ldexp(1.0, p.shift) > kValueTop) ++p.shift;
    return p;
}

int32_t projected(const int16_t* a, const int16_t* b, int dims) {
    int32_t s = 0;
    for (int k = 0; k < dims; ++k) {
        const int32_t d = a[k] - b[k];
        s += d * d;
    }
    return s;
}

struct Pair {
    const kvr::FeatureSet* templ;
    const kvr::FeatureSet* probe;
    bool genuine;
};

}  // namespace

int main() {
    if (kvrtest::frameManifest().empty()) {
        std::fprintf(stderr, "the shared data is not there\n");
        return 1;
    }
    std::vector<std::vector<kvr::SampleList>> all;
    std::vector<const uint8_t*> rows;
    for (const Model& m : kModels) {
        all.push_back(enrolFingers(m));
        for (const kvr::SampleList& f : all.back())
            for (const kvr::FeatureSet& s : f)
                for (const kvr::KeypointRecord& r : s) rows.push_back(r.descriptor);
        std::fprintf(stderr, "%s: %zu fingers\n", m.folder, all.back().size());
    }
    // Every fourth descriptor fits the axes (a fixed choice, so the table is reproducible).
    std::vector<const uint8_t*> training;
    for (size_t i = 0; i < rows.size(); i += 4) training.push_back(rows[i]);
    std::fprintf(stderr, "%zu descriptors, %zu fit the axes\n", rows.size(), training.size());

    const int dimsList[] = {8, 12, 16, 24, 32};
    const size_t proposals[] = {8, 12, 16, 24, 32, 48};
    for (size_t mi = 0; mi < 3; ++mi) {
        const std::vector<kvr::SampleList>& fingers = all[mi];
        std::vector<Pair> pairs;
        for (size_t f = 0; f < fingers.size(); ++f) {
            pairs.push_back({&fingers[f].front(), &fingers[f].back(), true});
            pairs.push_back({&fingers[(f + 1) % fingers.size()].front(), &fingers[f].back(), false});
        }
        for (int dims : dimsList) {
            const Projection p = fit(training, dims);
            for (bool genuine : {true, false}) {
                // Per M: all four nearest kept, the matcher's candidates
                // kept (see DescriptorCandidates), the nearest kept.
                std::vector<size_t> kept(std::size(proposals), 0), candidates(std::size(proposals), 0),
                    nearest(std::size(proposals), 0);
                size_t total = 0;
                for (const Pair& pr : pairs) {
                    if (pr.genuine != genuine) continue;
                    const kvr::FeatureSet& t = *pr.templ;
                    const kvr::FeatureSet& q = *pr.probe;
                    std::vector<int16_t> pt(t.size() * kMaxDims), pq(kMaxDims);
                    for (size_t i = 0; i < t.size(); ++i) project(p, t[i].descriptor, &pt[i * kMaxDims]);
                    std::vector<std::pair<int32_t, int32_t>> exact(t.size()), near(t.size());
                    for (const kvr::KeypointRecord& r : q) {
                        project(p, r.descriptor, pq.data());
                        for (size_t i = 0; i < t.size(); ++i) {
                            exact[i] = {kvr::descriptorDistance(r.descriptor, t[i].descriptor), static_cast<int32_t>(i)};
                            near[i] = {projected(pq.data(), &pt[i * kMaxDims], dims), static_cast<int32_t>(i)};
                        }
                        const size_t want = std::min(kNearest, t.size());
                        std::partial_sort(exact.begin(), exact.begin() + static_cast<std::ptrdiff_t>(want), exact.end());
                        std::sort(near.begin(), near.end());
                        // The rank by projection of each exact neighbour.
                        size_t rank[kNearest] = {};
                        for (size_t k = 0; k < want; ++k)
                            for (size_t i = 0; i < near.size(); ++i)
                                if (near[i].second == exact[k].second) {
                                    rank[k] = i + 1;
                                    break;
                                }
                        size_t worst = 0, worstCandidate = 0;
                        for (size_t k = 0; k < want; ++k) {
                            worst = std::max(worst, rank[k]);
                            const bool candidate = k == 0 || (k + 1 < kNearest && exact[k].first <= 1.69f * exact[0].first);
                            if (candidate) worstCandidate = std::max(worstCandidate, rank[k]);
                        }
                        ++total;
                        for (size_t m = 0; m < std::size(proposals); ++m) {
                            kept[m] += worst <= proposals[m];
                            candidates[m] += worstCandidate <= proposals[m];
                            nearest[m] += rank[0] <= proposals[m];
                        }
                    }
                }
                const auto line = [&](const char* what, const std::vector<size_t>& counts) {
                    std::printf("%-8s dims %2d %-8s %-10s", kModels[mi].folder, dims, genuine ? "genuine" : "impostor",
                                what);
                    for (size_t m = 0; m < std::size(proposals); ++m)
                        std::printf("  M=%-2zu %5.1f%%", proposals[m], 100.0 * counts[m] / std::max<size_t>(total, 1));
                    std::printf("  (%zu keypoints)\n", total);
                };
                line("all four", kept);
                line("candidates", candidates);
                line("nearest", nearest);
            }
        }
    }
    return 0;
}
