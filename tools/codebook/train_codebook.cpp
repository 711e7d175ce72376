// Trains the descriptor codebook of compact templates and writes it as a C++
// source file (src/template/CompactCodebook.cpp). The training descriptors are
// those the accurate profile stores: every finger of the tuning sets
// (fvc2000-db1, fvc2000-db2 and fcj2020 fingers 1 to 50) is enrolled from
// impressions 1 to 4 of each model, and every stored descriptor is gathered.
// Each descriptor is cut into kCompactParts runs of bytes; each run is coded
// by the nearest of 256 centres found by k-means (deterministic: centres start
// from evenly spaced training vectors, Lloyd iterations until stable or a
// fixed count). It also prints what the stores held (samples and keypoints),
// the numbers behind the compact layout.
// Usage: kvr_train_codebook OUT.cpp [iterations [spread [rows]]]
//        kvr_train_codebook --sizes [compact]   (stored bytes per finger, full
//                                      and compact or compact only, over every
//                                      finger of every set)
//        kvr_train_codebook --sharing   (how often a stored keypoint repeats
//                                      the codes of an earlier one of its finger)
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "TuningSets.h"
#include "kvr.h"
#include "template/CompactCodebook.h"
#include "template/Template.h"

namespace {

using kvrtrain::kModels;
using kvrtrain::Model;
using kvrtrain::tuningFrame;

constexpr size_t kTrainingRows = 120000;
constexpr int kWorkers = 2;

// Enrols every tuning finger of a model under profile 1, each into a store of
// its own, and appends the stored descriptors.
void gather(const Model& m, std::vector<uint8_t>& descriptors) {
    std::map<std::string, std::vector<std::string>> fingers;
    for (const kvrtest::FrameEntry& e : kvrtest::frameManifest())
        if (e.model == m.folder && tuningFrame(e)) fingers[e.db + "/" + std::to_string(e.finger)].push_back(e.file);
    std::vector<uint8_t> buffer(KVR_MEMORY_CHUNK_SIZE + 8000000);
    SensorContext* context = KVR_ContextInit(m.name);
    KVR_SetMatchingProfile(context, 1);
    size_t samples[3] = {}, keypoints[3] = {}, touches = 0, largest = 0;
    int64_t bytes = 0;
    for (const auto& [name, files] : fingers) {
        TemplateStoreDesc store{KVR_STORE_MEMORY, nullptr, buffer.data(), 0, static_cast<int32_t>(buffer.size())};
        for (const std::string& file : files) {
            const kvrtest::GreyImage image = kvrtest::readPgm(file);
            if (KVR_Enrol(context, image.pixels.data(), static_cast<int32_t>(image.pixels.size()), 1, nullptr,
                          &store) >= 0)
                ++touches;
        }
        bytes += store.usedSize;
        kvr::Template tpl(0, &store);
        if (tpl.open() != 0) continue;
        const kvr::SampleList* list = tpl.samplesOf(1);
        if (!list) continue;
        for (const kvr::FeatureSet& s : *list) {
            const int status = std::min<int>(s.front().status, 2);
            ++samples[status];
            keypoints[status] += s.size();
            if (status != kvr::kSampleMerged) largest = std::max(largest, s.size());
            for (const kvr::KeypointRecord& r : s)
                descriptors.insert(descriptors.end(), r.descriptor, r.descriptor + kvr::kDescriptorBytes);
        }
    }
    KVR_ContextDeinit(context);
    std::printf("%s: %zu fingers, %zu touches enrolled, %.1f KB stored per finger, largest kept sample %zu\n",
                m.folder, fingers.size(), touches, bytes / 1000.0 / std::max<size_t>(1, fingers.size()), largest);
    const char* names[3] = {"detected", "merged", "excluded"};
    for (int i = 0; i < 3; ++i)
        std::printf("  %-8s samples %6zu  keypoints %8zu\n", names[i], samples[i], keypoints[i]);
}

double squaredDistance(const uint8_t* v, const double* centre, int dims) {
    double dist = 0;
    for (int d = 0; d < dims; ++d) {
        const double diff = v[d] - centre[d];
        dist += diff * diff;
    }
    return dist;
}

// k-means of the vectors `rows` (n x dims bytes, stride kDescriptorBytes from
// `offset`) into 256 centres. `spread` seeds the centres k-means++ style
// (each next one drawn in proportion to its squared distance from the ones
// before, by a fixed-seed generator, so the result is deterministic) and
// moves a centre left empty to the vector worst served; without it centres
// start from evenly spaced vectors and an empty one keeps its place.
std::vector<double> kmeans(const std::vector<uint8_t>& all, size_t n, int offset, int dims, int iterations,
                           bool spread) {
    const int k = 256;
    const auto row = [&](size_t i) { return &all[i * kvr::kDescriptorBytes + offset]; };
    std::vector<double> centres(static_cast<size_t>(k) * dims);
    if (spread) {
        std::mt19937_64 rng(static_cast<uint64_t>(offset) + 1);
        std::vector<double> nearest(n, 1e300);
        size_t pick = rng() % n;
        for (int c = 0; c < k; ++c) {
            for (int d = 0; d < dims; ++d) centres[c * dims + d] = row(pick)[d];
            double total = 0;
            for (size_t i = 0; i < n; ++i) {
                nearest[i] = std::min(nearest[i], squaredDistance(row(i), &centres[c * dims], dims));
                total += nearest[i];
            }
            if (total <= 0) break;
            double target = std::uniform_real_distribution<double>(0, total)(rng);
            pick = n - 1;
            for (size_t i = 0; i < n; ++i)
                if ((target -= nearest[i]) <= 0) {
                    pick = i;
                    break;
                }
        }
    } else {
        for (int c = 0; c < k; ++c) {
            const size_t r = (n * static_cast<size_t>(c)) / k;
            for (int d = 0; d < dims; ++d) centres[c * dims + d] = row(r)[d];
        }
    }
    std::vector<int> assigned(n, -1);
    std::vector<double> served(n, 0);
    for (int it = 0; it < iterations; ++it) {
        size_t changed = 0;
        std::vector<double> sums(static_cast<size_t>(k) * dims, 0.0);
        std::vector<size_t> counts(k, 0);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* v = row(i);
            int best = 0;
            double bestD = 1e300;
            for (int c = 0; c < k; ++c) {
                const double dist = squaredDistance(v, &centres[c * dims], dims);
                if (dist < bestD) {
                    bestD = dist;
                    best = c;
                }
            }
            if (assigned[i] != best) ++changed;
            assigned[i] = best;
            served[i] = bestD;
            ++counts[best];
            for (int d = 0; d < dims; ++d) sums[best * dims + d] += v[d];
        }
        for (int c = 0; c < k; ++c) {
            if (counts[c] == 0) {
                if (!spread) continue;  // an empty centre keeps its place
                const size_t worst = static_cast<size_t>(std::max_element(served.begin(), served.end()) - served.begin());
                for (int d = 0; d < dims; ++d) centres[c * dims + d] = row(worst)[d];
                served[worst] = 0;
                ++changed;
                continue;
            }
            for (int d = 0; d < dims; ++d) centres[c * dims + d] = sums[c * dims + d] / counts[c];
        }
        if (changed == 0) break;
    }
    return centres;
}

// Mean squared error per descriptor of coding `all` with the library's
// codebook (encodeDescriptor, decodeDescriptor).
double codingError(const std::vector<uint8_t>& all) {
    const size_t n = all.size() / kvr::kDescriptorBytes;
    double sum = 0;
    uint8_t codes[kvr::kCompactParts];
    uint8_t back[kvr::kDescriptorBytes];
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* v = &all[i * kvr::kDescriptorBytes];
        kvr::encodeDescriptor(v, codes);
        kvr::decodeDescriptor(codes, back);
        for (int d = 0; d < kvr::kDescriptorBytes; ++d) sum += (double(v[d]) - back[d]) * (double(v[d]) - back[d]);
    }
    return n ? sum / static_cast<double>(n) : 0;
}

}  // namespace

// Bytes per finger of 12-touch enrolments (impressions 1 to 4) under
// profile 1, full and compact, per model and part of the data.
int printSizes(bool compactOnly) {
    for (const Model& m : kModels) {
        std::map<std::string, std::vector<std::string>> fingers;
        for (const kvrtest::FrameEntry& e : kvrtest::frameManifest())
            if (e.model == m.folder && e.impression >= 1 && e.impression <= 4)
                fingers[e.db + "/" + std::to_string(e.finger)].push_back(e.file);
        std::vector<uint8_t> buffer(KVR_MEMORY_CHUNK_SIZE + 8000000);
        // part 0: tuning, 1: held back
        double sum[2][2] = {}, largest[2][2] = {};
        int count[2] = {};
        for (const auto& [name, files] : fingers) {
            const bool heldBack = name.rfind("fvc2002-db2/", 0) == 0 ||
                                  (name.rfind("fcj2020/", 0) == 0 && std::atoi(name.c_str() + 8) > 50);
            ++count[heldBack];
            for (int form = compactOnly ? 1 : 0; form < 2; ++form) {
                SensorContext* context = KVR_ContextInit(m.name);
                KVR_SetMatchingProfile(context, 1);
                KVR_SetTemplateForm(context, form);
                TemplateStoreDesc store{KVR_STORE_MEMORY, nullptr, buffer.data(), 0,
                                        static_cast<int32_t>(buffer.size())};
                for (const std::string& file : files) {
                    const kvrtest::GreyImage image = kvrtest::readPgm(file);
                    KVR_Enrol(context, image.pixels.data(), static_cast<int32_t>(image.pixels.size()), 1, nullptr,
                              &store);
                }
                KVR_ContextDeinit(context);
                sum[heldBack][form] += store.usedSize;
                largest[heldBack][form] = std::max<double>(largest[heldBack][form], store.usedSize);
            }
        }
        for (int part = 0; part < 2; ++part)
            std::printf("%-8s %-9s fingers %3d  full %7.1f KB (largest %7.1f)  compact %6.1f KB (largest %6.1f)\n",
                        m.folder, part ? "held-back" : "tuning", count[part],
                        sum[part][0] / 1000 / std::max(1, count[part]), largest[part][0] / 1000,
                        sum[part][1] / 1000 / std::max(1, count[part]), largest[part][1] / 1000);
        std::fflush(stdout);
    }
    return 0;
}


// How many stored keypoints of a compact finger repeat the descriptor codes of
// an earlier keypoint of the same finger (all codes, or all but a few), the
// number behind storing shared keypoints once.
int printSharing() {
    for (const Model& m : kModels) {
        std::map<std::string, std::vector<std::string>> fingers;
        for (const kvrtest::FrameEntry& e : kvrtest::frameManifest())
            if (e.model == m.folder && tuningFrame(e)) fingers[e.db + "/" + std::to_string(e.finger)].push_back(e.file);
        std::vector<uint8_t> buffer(8000000);
        size_t total = 0, hist[kvr::kCompactParts + 1] = {}, samePlace = 0;
        int done = 0;
        for (const auto& [name, files] : fingers) {
            if (++done > 40) break;
            SensorContext* context = KVR_ContextInit(m.name);
            KVR_SetMatchingProfile(context, 1);
            KVR_SetTemplateForm(context, 1);
            TemplateStoreDesc store{KVR_STORE_MEMORY, nullptr, buffer.data(), 0, static_cast<int32_t>(buffer.size())};
            for (const std::string& file : files) {
                const kvrtest::GreyImage image = kvrtest::readPgm(file);
                KVR_Enrol(context, image.pixels.data(), static_cast<int32_t>(image.pixels.size()), 1, nullptr, &store);
            }
            KVR_ContextDeinit(context);
            kvr::StoreAccess access;
            access.readsCompact = true;
            kvr::Template tpl(0, &store, access);
            if (tpl.open() != 0) continue;
            const kvr::SampleList* list = tpl.samplesOf(1);
            if (!list) continue;
            std::vector<std::array<uint8_t, kvr::kCompactParts>> seen;
            for (const kvr::FeatureSet& s : *list) {
                std::vector<std::array<uint8_t, kvr::kCompactParts>> mine;
                for (const kvr::KeypointRecord& r : s) {
                    std::array<uint8_t, kvr::kCompactParts> c;
                    kvr::encodeDescriptor(r.descriptor, c.data());
                    int best = 0;
                    for (const auto& o : seen) {
                        int eq = 0;
                        for (int p = 0; p < kvr::kCompactParts; ++p) eq += o[p] == c[p];
                        best = std::max(best, eq);
                    }
                    ++hist[best];
                    ++total;
                    mine.push_back(c);
                }
                seen.insert(seen.end(), mine.begin(), mine.end());
            }
        }
        std::printf("%s: %zu keypoints; best equal parts with an earlier keypoint:", m.folder, total);
        for (int k = 0; k <= kvr::kCompactParts; ++k) std::printf(" %d:%.3f", k, double(hist[k]) / std::max<size_t>(1, total));
        std::printf("\n");
        std::fflush(stdout);
        (void)samePlace;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--sharing") return printSharing();
    if (argc >= 2 && std::string(argv[1]) == "--sizes") return printSizes(argc > 2 && std::string(argv[2]) == "compact");
    if (argc < 2) {
        std::fprintf(stderr, "usage: kvr_train_codebook OUT.cpp [iterations [spread [rows]]]\n");
        return 2;
    }
    // OUT.cpp [iterations] [spread] [rows]: rows 0 takes every descriptor.
    const int iterations = argc > 2 ? std::atoi(argv[2]) : 25;
    const bool spread = argc > 3 && std::string(argv[3]) == "spread";
    const size_t wantedRows = argc > 4 ? static_cast<size_t>(std::atol(argv[4])) : kTrainingRows;
    std::vector<uint8_t> all;
    for (const Model& m : kModels) gather(m, all);
    const size_t n = all.size() / kvr::kDescriptorBytes;
    std::printf("coding error of the built-in codebook: %.1f per descriptor\n", codingError(all));
    if (n < 256) {
        std::fprintf(stderr, "too few descriptors (%zu): is the data folder there?\n", n);
        return 1;
    }
    // An even subsample keeps the k-means affordable; the centres hardly move
    // with more.
    const size_t stride = wantedRows == 0 ? 1 : std::max<size_t>(1, n / wantedRows);
    std::vector<uint8_t> rows;
    for (size_t i = 0; i < n; i += stride)
        rows.insert(rows.end(), all.begin() + static_cast<std::ptrdiff_t>(i * kvr::kDescriptorBytes),
                    all.begin() + static_cast<std::ptrdiff_t>((i + 1) * kvr::kDescriptorBytes));
    const size_t used = rows.size() / kvr::kDescriptorBytes;
    std::printf("%zu descriptors, %zu used for training\n", n, used);
    std::fflush(stdout);
    std::vector<std::vector<double>> parts(kvr::kCompactParts);
    std::vector<std::thread> workers;
    std::atomic<int> next{0};
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&] {
            for (int p = next++; p < kvr::kCompactParts; p = next++)
                parts[p] = kmeans(rows, used, p * kvr::kCompactPartBytes, kvr::kCompactPartBytes, iterations, spread);
        });
    for (std::thread& t : workers) t.join();
    // The new centres' error on the built-in codebook's terms: rounded to
    // bytes, every gathered descriptor.
    double error = 0;
    for (int p = 0; p < kvr::kCompactParts; ++p) {
        std::vector<double> rounded(parts[p].size());
        for (size_t i = 0; i < rounded.size(); ++i) rounded[i] = static_cast<double>(std::clamp(std::lround(parts[p][i]), 0L, 255L));
        for (size_t i = 0; i < n; ++i) {
            double best = 1e300;
            for (int c = 0; c < kvr::kCompactCentres; ++c)
                best = std::min(best, squaredDistance(&all[i * kvr::kDescriptorBytes + p * kvr::kCompactPartBytes],
                                                      &rounded[c * kvr::kCompactPartBytes], kvr::kCompactPartBytes));
            error += best;
        }
    }
    std::printf("coding error of the trained codebook: %.1f per descriptor\n", error / static_cast<double>(n));
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) return 1;
    std::fprintf(out,
                 "// Generated by kvr_train_codebook (tools/codebook/train_codebook.cpp) from the tuning\n"
                 "// sets; do not edit by hand. %zu descriptors, %d parts of %d bytes.\n"
                 "#include \"template/CompactCodebook.h\"\n\nnamespace kvr {\n\n"
                 "const uint8_t kCompactCodebook[kCompactParts][kCompactCentres][kCompactPartBytes] = {\n",
                 used, kvr::kCompactParts, kvr::kCompactPartBytes);
    for (int p = 0; p < kvr::kCompactParts; ++p) {
        const std::vector<double>& centres = parts[p];
        std::fprintf(out, "    {\n");
        for (int c = 0; c < kvr::kCompactCentres; ++c) {
            std::fprintf(out, "        {");
            for (int d = 0; d < kvr::kCompactPartBytes; ++d) {
                const long v = std::lround(centres[c * kvr::kCompactPartBytes + d]);
                std::fprintf(out, "%s%ld", d ? ", " : "", std::clamp(v, 0L, 255L));
            }
            std::fprintf(out, "},\n");
        }
        std::fprintf(out, "    },\n");
    }
    std::fprintf(out, "};\n\n}  // namespace kvr\n");
    std::fclose(out);
    return 0;
}
