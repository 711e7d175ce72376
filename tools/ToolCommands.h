// The commands of the kvr tool. Each returns the process exit code:
// 0 success, 1 a negative answer (no match, refused), 2 a usage or input
// error (bad option, unreadable image, wrong image size), 3 a library error.
// Commands that take several images check them all before changing a store;
// commands that only read go on past a bad image and fail at the end.
#pragma once

#include "ToolOptions.h"

namespace kvrtool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitNo = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitLibrary = 3;
inline constexpr int kExitPoorTouch = 4;  // verify, enrol: the touch shows no usable finger

int commandInfo(const ParsedArgs& args);
int commandQuality(const ParsedArgs& args);
int commandEnrol(const ParsedArgs& args);
int commandVerify(const ParsedArgs& args);
int commandList(const ParsedArgs& args);
int commandDelete(const ParsedArgs& args);
int commandFeatures(const ParsedArgs& args);
int commandMatch(const ParsedArgs& args);

}  // namespace kvrtool
