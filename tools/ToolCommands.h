// The commands of the kvr tool. Each returns the process exit code:
// 0 success, 1 a negative answer (no match, refused), 2 a usage or input
// error (bad option, unreadable image, wrong image size), 3 a library error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvrtool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitNo = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitLibrary = 3;

struct ToolOptions {
    std::string store;
    int32_t finger = 0;
    bool fingerGiven = false;
    std::string model;        // empty: from the image size
    int32_t securityLevel = -1;  // -1: the library's default
    int32_t adaptive = -1;
    int32_t backupPolicy = -1;
    bool map = false;
    bool json = false;
    std::string draw;  // picture of the command's result (.png or .svg)
    std::vector<std::string> images;
};

int commandInfo();
int commandQuality(const ToolOptions& options);
int commandEnrol(const ToolOptions& options);
int commandVerify(const ToolOptions& options);
int commandList(const ToolOptions& options);
int commandDelete(const ToolOptions& options);
int commandFeatures(const ToolOptions& options);
int commandMatch(const ToolOptions& options);

}  // namespace kvrtool
