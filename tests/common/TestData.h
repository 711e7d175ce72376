// Test and benchmark support: locating the real fingerprint images, reading
// PGM frames and the frame manifest. Needs no test framework, so the
// benchmarks use it too; in the tests (built with KVR_TESTDATA_GTEST) it also
// brings KVR_REQUIRE_DATA() from common/RequireData.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvrtest {

// The shared data folder ("<repo>/../shared/data"), or empty when absent.
std::string dataDir();
bool runningUnderCi();

struct GreyImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

// Reads a binary PGM (P5, maxval 255); width 0 on failure.
GreyImage readPgm(const std::string& path);

struct FrameEntry {
    std::string model;  // "88x88", "160x160", "96x176"
    std::string file;   // absolute path
    std::string db;
    int finger = 0;
    int impression = 0;
    int k = 0;
    int x = 0, y = 0;   // top-left corner inside the impression
};

// Every frame of the manifest, in file order.
const std::vector<FrameEntry>& frameManifest();
std::vector<FrameEntry> framesOfModel(const std::string& model);

// The frames that the frame-by-frame and pair-by-pair tests walk, named by
// set: the three ten-finger sets whole and the first twelve fingers (three
// people) of fcj2020. All 100 fcj2020 fingers would cost those tests about
// seven times more per frame and fifty times more per pair, and would repeat
// what `kvr eval` measures on the whole data.
std::vector<FrameEntry> testFramesOfModel(const std::string& model);

// The host model name for a frame folder ("88x88" -> "vq20c").
const char* modelNameFor(const std::string& folder);

}  // namespace kvrtest

#ifdef KVR_TESTDATA_GTEST
#include "common/RequireData.h"
#endif
