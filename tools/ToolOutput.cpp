/*
 * Writes the tool's error lines and finished JSON documents through C stdio, each call adding the
 * newline that ends its output.
 */
#include "ToolOutput.h"

#include <cstdarg>

#include "JsonWriter.h"

namespace kvrtool {

void printError(const char* format, ...) {
    std::fflush(stdout);
    std::fputs("kvr: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

void printJson(const JsonWriter& json) {
    std::fputs(json.text().c_str(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace kvrtool
