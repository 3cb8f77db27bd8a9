/*
 * Checks crc16 against fixed inputs: an empty span gives 0x0000, and two ASCII strings give their
 * known checksums.
 */
#include <gtest/gtest.h>

#include <string>

#include "decoder/blocks/crc16.h"

TEST(Crc16, KnownAnswers) {
  struct Case {
    std::string bytes;
    uint16_t crc;
  } cases[] = {
      {"", 0x0000},
      {"abc", 0x9DD6},
      {"123456789", 0x31C3},  // the published check value of CRC-16/XMODEM
  };
  for (const Case& c : cases)
    EXPECT_EQ(crc16(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.crc)
        << '"' << c.bytes << '"';
}
