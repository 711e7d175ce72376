// Where the tool's messages go. Standard output is flushed before anything is
// written to standard error, so results and messages keep their order when
// both streams go to one pipe or file.
#pragma once

#include <cstdio>

namespace kvrtool {

class JsonWriter;

// "kvr: " + the formatted message + newline, on standard error.
void printError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A finished JSON document and a newline, on standard output.
void printJson(const JsonWriter& json);

}  // namespace kvrtool
