// The library's numbered message texts (report lines of the folder
// evaluation, detector names, stream diagnostics) and the diagnostic log.
// The log hook is never installed, so diagnostics stay silent.
#pragma once

#include <cstdint>
#include <string>

namespace kvr {

inline constexpr int kMessageNullStream = 13;       // null source or sink, or no GCM context
inline constexpr int kMessageKeySchedule = 14;      // a reading layer's key schedule failed
inline constexpr int kMessageUnknownMode = 15;      // encryption mode outside 0 to 5
inline constexpr int kMessageEvaluationStart = 81;  // folder evaluation introduction
inline constexpr int kMessageEvaluationCode = 84;   // format with one integer: the loader's code
inline constexpr int kMessageKvrfDetector = 116;
inline constexpr int kMessageNewFastDetector = 117;
inline constexpr int kMessageCount = 160;

// The text of message `number`; empty for numbers outside 0 to 159 and for
// numbers that carry no text.
std::string decodeMessage(int number);

using LogHook = void (*)(const char* text);

// Formats printf-style into at most 1023 characters and hands the text to the
// log hook when one is installed and level is below 6.
void logMessage(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logMessageText(int32_t level, const std::string& text);

}  // namespace kvr
