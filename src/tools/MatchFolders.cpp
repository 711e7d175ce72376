// The entry of an offline accuracy run over a training folder and a query
// folder. It checks its arguments and folders, announces the run and reports
// the training-folder loader's code on standard error; the folder loader
// yields no samples, so the run ends there.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kvr.h"
#include "features/FeatureSet.h"
#include "sensor/SensorRegistry.h"
#include "stream/MessageTable.h"

namespace kvr {
namespace {

constexpr const char* kTrainSubPath = "performance/train/";

// The training-folder loader: it has no sample format to read, so every folder
// gives an empty list and -60001.
int32_t loadSampleFolder(const char* subPath, const char* folder, SampleList& samples) {
    (void)subPath;
    (void)folder;
    samples.clear();
    return KVR_ERR_BAD_TEMPLATE;
}

bool readable(const char* folder) { return ::access(folder, R_OK) == 0; }

}  // namespace
}  // namespace kvr

extern "C" {

KVR_API void KVR_MatchFolders(const char* modelName, const void* reserved, const char* trainFolder,
                              const char* queryFolder, int32_t option) {
    (void)option;
    if (!modelName || !reserved || !trainFolder || !queryFolder) return;
    if (!*modelName || !*trainFolder || !*queryFolder) return;
    try {
        if (!kvr::readable(trainFolder) || !kvr::readable(queryFolder)) return;
        const auto& registry = kvr::sensorRegistry();
        if (registry.find(kvr::registryKey(modelName)) == registry.end()) return;
        if (std::strcmp(trainFolder, queryFolder) == 0) return;

        std::fprintf(stderr, "%s", kvr::decodeMessage(kvr::kMessageEvaluationStart).c_str());
        int32_t code;
        {
            kvr::SampleList train;
            code = kvr::loadSampleFolder(kvr::kTrainSubPath, trainFolder, train);
        }
        // The message is the library's own format with one integer conversion.
        const std::string format = kvr::decodeMessage(kvr::kMessageEvaluationCode);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::fprintf(stderr, format.c_str(), code);
#pragma GCC diagnostic pop
    } catch (...) {
        // Nothing may leave the C interface; the run simply ends.
    }
}

}  // extern "C"
