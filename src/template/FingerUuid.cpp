/*
 * Turns bytes from OpenSSL's RAND_bytes into identifiers and data seeds, and reports a generator
 * failure instead of falling back to a weaker source. makeFingerUuid chains generateUuid and
 * formatUuid, while randomDataSeed stands alone. Nothing is remembered between calls, so a caller
 * that needs a unique identifier has to compare it with those it holds.
 */
#include "template/FingerUuid.h"

#include <openssl/rand.h>

#include <cstdio>

namespace kvr {

bool generateUuid(int32_t attempt, UuidBytes& out) {
    // Drawn into a local array, so out keeps its old content when the generator fails.
    UuidBytes random{};
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return false;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>((random[i] + static_cast<uint32_t>(attempt)) & 0xFFu);
    // Bytes 6-7 and 8-9 read as big-endian words carry the version and variant.
    const uint16_t timeHigh = static_cast<uint16_t>(((out[6] << 8) | out[7]) & 0x0FFF) | 0x4000;
    // The mask frees the top two bits and the OR sets them to binary 10: 0xFFFF becomes 0xBFFF.
    const uint16_t clockSeq = static_cast<uint16_t>(((out[8] << 8) | out[9]) & 0x3FFF) | 0x8000;
    out[6] = static_cast<uint8_t>(timeHigh >> 8);
    out[7] = static_cast<uint8_t>(timeHigh & 0xFF);
    out[8] = static_cast<uint8_t>(clockSeq >> 8);
    out[9] = static_cast<uint8_t>(clockSeq & 0xFF);
    return true;
}

std::string formatUuid(const UuidBytes& b) {
    const unsigned timeLow = (unsigned(b[0]) << 24) | (unsigned(b[1]) << 16) | (unsigned(b[2]) << 8) | b[3];
    const unsigned timeMid = (unsigned(b[4]) << 8) | b[5];
    const unsigned timeHigh = (unsigned(b[6]) << 8) | b[7];
    // 32 digits, 4 hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", timeLow, timeMid,
                  timeHigh, b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return std::string(text, 36);
}

std::string makeFingerUuid(int32_t attempt) {
    UuidBytes bytes{};
    if (!generateUuid(attempt, bytes)) return {};
    return formatUuid(bytes);
}

bool randomDataSeed(int32_t& seed) {
    uint8_t bytes[4];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    const uint32_t value = (uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
                            (uint32_t(bytes[3]) << 24)) &
                           0x7FFFFFFFu;
    seed = static_cast<int32_t>(value);
    return true;
}

}  // namespace kvr
