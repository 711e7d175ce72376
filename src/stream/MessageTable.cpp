/*
 * Looks up fixed message texts by number and passes diagnostics to a log hook. Both log functions
 * return before doing any work while the hook is null, and both cut the text to 1023 characters.
 */
#include "stream/MessageTable.h"

#include <cstdarg>
#include <cstdio>

namespace kvr {
namespace {

struct MessageText {
    int number;
    const char* text;
};

constexpr MessageText kMessages[] = {
    {kMessageNullStream, "stream layer: no source or sink, or the cipher mode context cannot be created"},
    {kMessageKeySchedule, "stream layer: the decryption key schedule cannot be built"},
    {kMessageUnknownMode, "stream layer: unknown encryption mode"},
    {kMessageEvaluationStart, "Folder evaluation: loading the training samples\n"},
    {kMessageEvaluationCode, "Folder evaluation: the training folder gave no samples (code %d)\n"},
    {kMessageKvrfDetector, "Kvrf scale-space feature detector"},
    {kMessageNewFastDetector, "NewFast box-filter feature detector"},
};

// Process-wide and never set: the library offers no way to install it.
LogHook logHook = nullptr;

}  // namespace

std::string decodeMessage(int number) {
    if (number < 0 || number >= kMessageCount) return {};
    for (const MessageText& m : kMessages)
        if (m.number == number) return m.text;
    // Numbers inside the range but without a table entry, such as 16, end here.
    return {};
}

void logMessage(int32_t level, const char* format, ...) {
    if (!logHook || level >= 6 || !format) return;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf truncates to the buffer size and terminates the text, so 1023 characters and the
    // null fit.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    logHook(buffer);
}

void logMessageText(int32_t level, const std::string& text) {
    if (!logHook || level >= 6) return;
    logHook(text.substr(0, 1023).c_str());
}

}  // namespace kvr
