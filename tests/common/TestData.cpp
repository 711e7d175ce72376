/*
 * Finds the shared image folder, reads PGM frames and parses the manifest that describes them. The
 * folder and the manifest are each worked out once, on first use, and kept for the life of the
 * process; the model filters then copy matching entries out of the cached list. Failures come back
 * as empty values, not exceptions, so callers test for an empty folder, an empty list or width 0.
 */
#include "common/TestData.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kvrtest {
namespace {

bool isDirectory(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string dataDir() {
    static const std::string dir = [] {
        // A KVR_DATA_DIR that does not name a directory is ignored, and the folder beside the
        // source tree is tried instead.
        if (const char* env = std::getenv("KVR_DATA_DIR"); env && isDirectory(env)) return std::string(env);
        const std::string candidate = std::string(KVR_SOURCE_DIR) + "/../shared/data";
        return isDirectory(candidate) ? candidate : std::string();
    }();
    return dir;
}

bool runningUnderCi() {
    const char* ci = std::getenv("CI");
    // Only the exact text "true" counts; CI=1 does not.
    return ci && std::string(ci) == "true";
}

GreyImage readPgm(const std::string& path) {
    GreyImage image;
    std::ifstream in(path, std::ios::binary);
    if (!in) return image;
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    // A bogus header must not drive a huge allocation.
    constexpr int kMaxSide = 8192;
    // One byte per pixel holds only for maxval 255. A header comment also ends here, because the
    // number read at its # fails and leaves a zero.
    if (magic != "P5" || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || maxval != 255) return image;
    in.get();  // the single whitespace after the header
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
    in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    // A truncated file is rejected; the image is filled in only after this point, so a failure
    // never returns half a frame.
    if (in.gcount() != static_cast<std::streamsize>(pixels.size())) return image;
    image.width = w;
    image.height = h;
    image.pixels = std::move(pixels);
    return image;
}

const std::vector<FrameEntry>& frameManifest() {
    static const std::vector<FrameEntry> entries = [] {
        std::vector<FrameEntry> list;
        if (dataDir().empty()) return list;
        std::ifstream in(dataDir() + "/frames/manifest.csv");
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::stringstream ss(line);
            std::vector<std::string> cols;
            std::string col;
            while (std::getline(ss, col, ',')) cols.push_back(col);
            // Skips blank and short lines; columns past the eighth are ignored.
            if (cols.size() < 8) continue;
            FrameEntry e;
            e.model = cols[0];
            e.file = dataDir() + "/frames/" + cols[0] + "/" + cols[1];
            e.db = cols[2];
            // atoi turns text that is not a number into 0 without an error.
            e.finger = std::atoi(cols[3].c_str());
            e.impression = std::atoi(cols[4].c_str());
            e.k = std::atoi(cols[5].c_str());
            e.x = std::atoi(cols[6].c_str());
            e.y = std::atoi(cols[7].c_str());
            list.push_back(e);
        }
        return list;
    }();
    return entries;
}

// Returns copies in manifest order; an unknown model gives an empty list.
std::vector<FrameEntry> framesOfModel(const std::string& model) {
    std::vector<FrameEntry> out;
    for (const FrameEntry& e : frameManifest())
        if (e.model == model) out.push_back(e);
    return out;
}

std::vector<FrameEntry> testFramesOfModel(const std::string& model) {
    constexpr int kFcjFingers = 12;
    std::vector<FrameEntry> out;
    for (const FrameEntry& e : frameManifest()) {
        if (e.model != model) continue;
        // These sets pass whole, while fcj2020 is cut by finger number and any other set is
        // dropped.
        const bool tenFingerSet = e.db == "fvc2000-db1" || e.db == "fvc2000-db2" || e.db == "fvc2002-db2";
        if (tenFingerSet || (e.db == "fcj2020" && e.finger <= kFcjFingers)) out.push_back(e);
    }
    return out;
}

// Returns string literals, so the pointer stays valid and nobody has to free it.
const char* modelNameFor(const std::string& folder) {
    if (folder == "88x88") return "vq20c";
    if (folder == "160x160") return "vq40c";
    if (folder == "96x176") return "vq60c";
    return "";
}

}  // namespace kvrtest
