#pragma once

#include <cstddef>
#include <cstdint>

// The cassette data checksum: CRC-16 with polynomial 0x1021, initial value
// 0, no reflection and no final inversion (CRC-16/XMODEM).
uint16_t crc16(const uint8_t* bytes, std::size_t count);
