#include "decoder/blocks/crc16.h"

uint16_t crc16(const uint8_t* bytes, std::size_t count) {
  unsigned crc = 0;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= static_cast<unsigned>(bytes[i]) << 8;
    for (int bit = 0; bit < 8; ++bit) {
      // The form the cassette filing system uses: with the top bit set,
      // xor 0x0810, shift and set bit 0, which is the same as xor 0x1021
      // after the shift.
      if (crc & 0x8000)
        crc = (((crc ^ 0x0810) << 1) | 1) & 0xFFFF;
      else
        crc = (crc << 1) & 0xFFFF;
    }
  }
  return static_cast<uint16_t>(crc);
}
