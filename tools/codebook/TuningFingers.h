// The tuning fingers as profile 1 stores them, for the offline measurements:
// every tuning finger of a model enrolled from its tuning frames into a store
// in memory, and the samples verification compares (merged unions left out,
// at least 8 keypoints), fingers with fewer than two such samples left out.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "TuningSets.h"
#include "kvr.h"
#include "template/Template.h"

namespace kvrtrain {

// The compared samples of every tuning finger of a model.
inline std::vector<kvr::SampleList> enrolFingers(const Model& m) {
    std::map<std::string, std::vector<std::string>> fingers;
    for (const kvrtest::FrameEntry& e : kvrtest::frameManifest())
        if (e.model == m.folder && tuningFrame(e)) fingers[e.db + "/" + std::to_string(e.finger)].push_back(e.file);
    std::vector<uint8_t> buffer(KVR_MEMORY_CHUNK_SIZE + 8000000);
    SensorContext* context = KVR_ContextInit(m.name);
    KVR_SetMatchingProfile(context, 1);
    std::vector<kvr::SampleList> out;
    for (const auto& [name, files] : fingers) {
        TemplateStoreDesc store{KVR_STORE_MEMORY, nullptr, buffer.data(), 0, static_cast<int32_t>(buffer.size())};
        for (const std::string& file : files) {
            const kvrtest::GreyImage image = kvrtest::readPgm(file);
            KVR_Enrol(context, image.pixels.data(), static_cast<int32_t>(image.pixels.size()), 1, nullptr, &store);
        }
        kvr::Template tpl(0, &store);
        if (tpl.open() != 0) continue;
        const kvr::SampleList* list = tpl.samplesOf(1);
        if (!list) continue;
        kvr::SampleList kept;
        for (const kvr::FeatureSet& s : *list)
            if (!s.empty() && s.front().status != kvr::kSampleMerged && s.size() >= 8) kept.push_back(s);
        if (kept.size() >= 2) out.push_back(std::move(kept));
    }
    KVR_ContextDeinit(context);
    return out;
}

}  // namespace kvrtrain
