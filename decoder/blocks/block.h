#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One block of the Acorn cassette filing system, as it follows the start bit
// after a leader (multi-byte values least significant byte first unless
// noted):
//
//   sync byte 0x2A | name, 1-10 chars, 0 | load (4) | exec (4) | number (2)
//   | length (2) | flag (1) | next file (4) | header CRC (2, high first)
//   | data (length) | data CRC (2, high first)
//
// The data and its CRC are present only when the length is above 0.
namespace tape {
constexpr uint8_t kSyncByte = 0x2A;
constexpr uint8_t kSyncBugFixByte = 0xAA;
constexpr int kMaxNameLength = 10;
constexpr uint8_t kLastBlockFlag = 0x80;
constexpr uint8_t kLockedFlag = 0x01;
}  // namespace tape

// The record the per-file loop reuses for every block of a recording. Fields
// a failed attempt did not reach keep their earlier values.
struct Block {
  std::array<char, tape::kMaxNameLength + 1> name{};
  uint32_t load = 0;
  uint32_t exec = 0;
  uint16_t number = 0;
  uint16_t length = 0;
  uint8_t flag = 0;
  std::array<uint8_t, 4> next{};
  uint16_t headerCrc = 0;
  // Replaced only by a block with data: a block of length 0 leaves the
  // previous buffer in place.
  std::unique_ptr<uint8_t[]> data;
  uint16_t dataCrc = 0;

  // What an image of a complete block needs: its bytes as read, from the
  // sync byte to the data checksum (an execution address whose reading
  // failed as the bytes the field was left with), and where in the recording
  // its start bit began and its last bit ended.
  std::vector<uint8_t> tapeBytes;
  int64_t startBitAt = 0;
  int64_t endAt = 0;

  // The name up to its terminating zero.
  std::string nameText() const;
};
