/*
 * Computes three check sums over a byte range. The 8-bit and 16-bit ones work bit by bit from the
 * top of the register, while the 32-bit one takes a whole byte per step through a table built at
 * compile time. An empty range gives 0 from each.
 */
#include "stream/Crc.h"

#include <array>

namespace kvr {
namespace {

constexpr uint8_t kCrc8Polynomial = 0x07;
constexpr uint16_t kCrc16Polynomial = 0x1021;
constexpr uint32_t kCrc32ReflectedPolynomial = 0xEDB88320u;

// Entry i is what byte i becomes after eight right shifts; the polynomial is bit-reversed, so the
// lowest bit decides each step.
constexpr std::array<uint32_t, 256> makeCrc32Table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ kCrc32ReflectedPolynomial : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrc32Table = makeCrc32Table();

}  // namespace

uint8_t crc8(const uint8_t* data, size_t length) {
    uint8_t crc = 0xFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ kCrc8Polynomial) : static_cast<uint8_t>(crc << 1);
    }
    return static_cast<uint8_t>(crc ^ 0xFF);
}

uint16_t crc16(const uint8_t* data, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        // This register shifts left, so the byte enters at the top: 0x12 is XORed in as 0x1200.
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ kCrc16Polynomial)
                                 : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

uint32_t crc32(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) crc = kCrc32Table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace kvr
