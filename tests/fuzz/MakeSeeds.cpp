// Writes the seed corpora of the fuzz targets from the shared fingerprint
// frames: a few frames of each model, stores enrolled from 88 by 88 frames
// (one of them under a store key), and the plaintext data sections of those
// stores (each also marked for the authenticated format).
// Usage: kvr_fuzz_seeds <corpus folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SealedStore.h"
#include "StoreCalls.h"
#include "TemplateFixtures.h"
#include "common/TestData.h"
#include "kvr.h"
#include "template/TemplateIo.h"

namespace fs = std::filesystem;

namespace {

void writeSeed(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A memory store holding the given frames, frame i enrolled as finger
// fingers[i].
std::vector<uint8_t> enrolledStore(SensorContext* ctx, const std::vector<kvrtest::GreyImage>& frames,
                                   const std::vector<int32_t>& fingers) {
    std::vector<uint8_t> buffer(KVR_MEMORY_CHUNK_SIZE + (1 << 20));
    TemplateStoreDesc store{};
    store.kind = KVR_STORE_MEMORY;
    store.buffer = buffer.data();
    store.capacity = static_cast<int32_t>(buffer.size());
    for (size_t i = 0; i < frames.size(); ++i)
        if (KVR_Enrol(ctx, frames[i].pixels.data(), static_cast<int32_t>(frames[i].pixels.size()), fingers[i],
                      nullptr, &store) < 0)
            return {};
    buffer.resize(static_cast<size_t>(store.usedSize));
    return buffer;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || kvrtest::dataDir().empty()) {
        std::fprintf(stderr, "usage: %s <corpus folder> (needs the shared data)\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    for (const char* sub : {"frames", "store", "sections"}) fs::create_directories(root / sub);

    // Frames: the first byte names the model (and that the frame has its size).
    const char* folders[] = {"88x88", "160x160", "96x176"};
    for (uint8_t model = 0; model < 3; ++model) {
        const std::vector<kvrtest::FrameEntry> entries = kvrtest::framesOfModel(folders[model]);
        for (size_t i = 0; i < 2 && i < entries.size(); ++i) {
            const kvrtest::GreyImage image = kvrtest::readPgm(entries[i * 7].file);
            std::vector<uint8_t> seed{model};
            seed.insert(seed.end(), image.pixels.begin(), image.pixels.end());
            writeSeed(root / "frames" / (std::string(folders[model]) + "-" + std::to_string(i)), seed);
            if (i == 0) {  // a frame of the wrong size
                seed.resize(seed.size() / 2);
                seed[0] = static_cast<uint8_t>(model | 4);
                writeSeed(root / "frames" / (std::string(folders[model]) + "-half"), seed);
            }
        }
    }

    // Stores of one and of two fingers, and an emptied one.
    SensorContext* ctx = KVR_ContextInit("vq20c");
    const std::vector<kvrtest::FrameEntry> small = kvrtest::framesOfModel("88x88");
    std::vector<kvrtest::GreyImage> frames;
    for (size_t i = 0; i < 3 && i * 11 < small.size(); ++i) frames.push_back(kvrtest::readPgm(small[i * 11].file));
    if (frames.size() < 3) return 1;
    struct StoreSeed {
        const char* name;
        std::vector<kvrtest::GreyImage> frames;
        std::vector<int32_t> fingers;
    };
    const StoreSeed seeds[] = {{"one-finger", {frames[0]}, {0}},
                               {"two-fingers", {frames[1], frames[2]}, {3, 12}},
                               {"two-samples", {frames[0], frames[1]}, {5, 5}}};
    for (const StoreSeed& s : seeds) {
        const std::vector<uint8_t> stored = enrolledStore(ctx, s.frames, s.fingers);
        if (stored.empty()) return 1;
        writeSeed(root / "store" / s.name, stored);
        std::vector<uint8_t> plain;
        int32_t dataSeed = 0;
        uint32_t mode = 0;
        if (!kvrfuzz::unsealStore(stored, plain, dataSeed, mode)) return 1;
        std::vector<uint8_t> section{static_cast<uint8_t>(mode), 0, 0, 0, 0};
        kvr::putU32(&section[1], static_cast<uint32_t>(dataSeed));
        section.insert(section.end(), plain.begin(), plain.end());
        writeSeed(root / "sections" / s.name, section);
        section[0] |= 0x80;  // the same with a touch verified and enrolled against it
        writeSeed(root / "sections" / (std::string(s.name) + "-touched"), section);
        section[0] = 0x40;  // the same plaintext in the authenticated format
        writeSeed(root / "sections" / (std::string(s.name) + "-keyed"), section);
        section[0] |= 0x80;
        writeSeed(root / "sections" / (std::string(s.name) + "-keyed-touched"), section);
    }
    // The authenticated format, under the key of the fuzz targets' keyed context.
    SensorContext* keyed = KVR_ContextInit("vq20c");
    if (KVR_SetStoreKey(keyed, kvrfuzz::fuzzStoreKey(), 32, 0) != 0) return 1;
    const std::vector<uint8_t> authenticated = enrolledStore(keyed, {frames[0], frames[2]}, {1, 2});
    if (authenticated.empty()) return 1;
    writeSeed(root / "store" / "keyed-two-fingers", authenticated);
    KVR_ContextDeinit(keyed);

    // Compact stores, with and without the key, and their plaintext.
    for (bool withKey : {false, true}) {
        SensorContext* accurate = KVR_ContextInit("vq20c");
        KVR_SetMatchingProfile(accurate, 1);
        KVR_SetTemplateForm(accurate, KVR_TEMPLATE_COMPACT);
        if (withKey && KVR_SetStoreKey(accurate, kvrfuzz::fuzzStoreKey(), 32, 0) != 0) return 1;
        const std::vector<uint8_t> compact = enrolledStore(accurate, {frames[0], frames[1], frames[2]}, {4, 4, 9});
        KVR_ContextDeinit(accurate);
        if (compact.empty()) return 1;
        writeSeed(root / "store" / (withKey ? "compact-keyed" : "compact"), compact);
        if (withKey) continue;
        std::vector<uint8_t> plain;
        int32_t dataSeed = 0;
        uint32_t mode = 0;
        if (!kvrfuzz::unsealStore(compact, plain, dataSeed, mode)) return 1;
        std::vector<uint8_t> section{static_cast<uint8_t>(mode | 0x20), 0, 0, 0, 0};
        kvr::putU32(&section[1], static_cast<uint32_t>(dataSeed));
        section.insert(section.end(), plain.begin(), plain.end());
        writeSeed(root / "sections" / "compact", section);
        section[0] |= 0x80;
        writeSeed(root / "sections" / "compact-touched", section);
        section[0] = 0x60;
        writeSeed(root / "sections" / "compact-keyed", section);
    }

    // No fingers at all: a finger count of 0.
    const uint8_t none[4] = {0, 0, 0, 0};
    writeSeed(root / "store" / "no-fingers", kvrtest::craftStore(std::vector<uint8_t>(none, none + 4)));
    writeSeed(root / "sections" / "no-fingers", {1, 0xd2, 0x04, 0, 0, 0, 0, 0, 0});  // seed 1234
    writeSeed(root / "sections" / "no-fingers-keyed", {0x40, 0, 0, 0, 0, 0, 0, 0, 0});
    KVR_ContextDeinit(ctx);
    return 0;
}
