/*
 * Turns the recorded prints into enrol and verify calls for the flow tests. Frames are picked from
 * the manifest, then read from disk and passed to the C interface with the caller's context and
 * store. The result code comes back unchanged, so the tests judge it themselves. Nothing is shared
 * between calls.
 */
#include "FlowSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace flowtest {

ScratchDir::ScratchDir() {
    // mkdtemp overwrites the X's in place, so it needs a writable, terminated copy. On failure the
    // path stays empty and the destructor removes nothing.
    std::string pattern = (std::filesystem::temp_directory_path() / "kvr-flow-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = mkdtemp(buffer.data());
    path_ = made ? made : "";
}

ScratchDir::~ScratchDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> readFile(const std::string& path) {
    // A file that can't be opened yields an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<kvrtest::FrameEntry> framesOf(const std::string& model, const std::string& db, int finger,
                                          int firstImpression, int lastImpression) {
    std::vector<kvrtest::FrameEntry> out;
    for (const kvrtest::FrameEntry& e : kvrtest::frameManifest())
        if (e.model == model && e.db == db && e.finger == finger && e.impression >= firstImpression &&
            e.impression <= lastImpression)
            out.push_back(e);
    return out;
}

// The id stored is the finger argument, which may differ from frame.finger.
int32_t enrolFrame(SensorContext* ctx, const kvrtest::FrameEntry& frame, int32_t finger, TemplateStoreDesc& store) {
    const kvrtest::GreyImage image = kvrtest::readPgm(frame.file);
    EXPECT_GT(image.width, 0) << frame.file;
    return KVR_Enrol(ctx, image.pixels.data(), static_cast<int32_t>(image.pixels.size()), finger, nullptr, &store);
}

int32_t verifyFrame(SensorContext* ctx, const kvrtest::FrameEntry& frame, TemplateStoreDesc& store) {
    const kvrtest::GreyImage image = kvrtest::readPgm(frame.file);
    return KVR_Verify(ctx, image.pixels.data(), static_cast<int32_t>(image.pixels.size()), &store);
}

}  // namespace flowtest
