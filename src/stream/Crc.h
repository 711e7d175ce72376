// The check sums of the stored format: CRC-8 (polynomial 0x07, initial and
// final XOR 0xFF) and CRC-16/XMODEM after encrypted blocks, and the IEEE 802.3
// CRC-32 (the one zlib computes) after blocks and over the template header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvr {

uint8_t crc8(const uint8_t* data, size_t length);
uint16_t crc16(const uint8_t* data, size_t length);
uint32_t crc32(const uint8_t* data, size_t length);

}  // namespace kvr
