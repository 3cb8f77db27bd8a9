/*
 * Guesses from raw bytes, or from a block read, whether they are a filing-system block or the
 * remains of a damaged one. damagedBlock accepts bytes that pass any one of four independent
 * tests, and remainsOfABlock adds a bound on size and accepts a near-sync first byte.
 */
#include "decoder/blocks/block_shape.h"

#include <algorithm>
#include <string>

#include "decoder/blocks/crc16.h"
#include "decoder/input/little_endian.h"

namespace shape {

namespace {

// Printable ASCII, space through tilde.
bool printable(uint8_t c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

bool looksLikeAHeader(const Block& b) {
  // A header whose checksum holds is accepted whatever its name.
  if (b.headerHolds()) return true;
  std::string name = b.nameText();
  return b.length <= tape::kMostBlockData && !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return printable(static_cast<uint8_t>(c)); });
}

bool headerAfterFirstByte(const std::vector<uint8_t>& bytes) {
  // Byte 0 stands in the sync byte's place and is skipped; the name is scanned from byte 1 up to
  // its zero.
  std::size_t name = 1;
  while (name < bytes.size() && name <= static_cast<std::size_t>(tape::kMaxNameLength) && bytes[name] != 0) ++name;
  std::size_t end = name + 1 + tape::kHeaderAfterName;
  // name > 1 requires at least one character; the checksum runs from the first name byte through
  // the header fields.
  return name > 1 && name < bytes.size() && bytes[name] == 0 && end <= bytes.size() &&
         tape::checksumHolds(bytes.data() + 1, end - 1);
}

bool beginsWithAName(const std::vector<uint8_t>& bytes) {
  // Starting at 0, 1 or 2 allows up to two leading bytes that noise turned from sync bytes.
  for (std::size_t from = 0; from <= 2; ++from) {
    std::size_t end = from;
    while (end < bytes.size() && end - from < static_cast<std::size_t>(tape::kMaxNameLength) && printable(bytes[end]))
      ++end;
    if (end > from && end < bytes.size() && bytes[end] == 0) return true;
  }
  return false;
}

// The bytes of a stream match so by chance once in 65536.
bool endsWithABlocksData(const std::vector<uint8_t>& bytes) {
  const std::size_t longestHeader = 1 + tape::kMaxNameLength + 1 + tape::kHeaderAfterName;
  if (bytes.size() < tape::kCrcSize + 1) return false;
  // Tries every data length that ends just before the stored checksum and leaves at most a longest
  // header before it, accepting the first whose CRC matches.
  std::size_t most = std::min<std::size_t>(tape::kMostBlockData, bytes.size() - tape::kCrcSize);
  std::size_t least = bytes.size() - tape::kCrcSize > longestHeader ? bytes.size() - tape::kCrcSize - longestHeader : 1;
  uint16_t stored = tape::storedChecksum(bytes.data() + bytes.size() - tape::kCrcSize);
  for (std::size_t length = std::max<std::size_t>(least, 1); length <= most; ++length)
    if (crc16(bytes.data() + bytes.size() - tape::kCrcSize - length, length) == stored) return true;
  return false;
}

// The name may be of any characters: noise may have turned them.
bool shapedLikeABlock(const std::vector<uint8_t>& bytes) {
  const std::size_t slack = 16;
  // Tries each position up to just past the longest name as the name's zero, reading the
  // little-endian length that follows and accepting when the expected block size is within 16
  // bytes of the actual size.
  for (std::size_t end = 0; end <= static_cast<std::size_t>(tape::kMaxNameLength) + 1; ++end) {
    std::size_t lengthAt = end + 1 + tape::kLengthAt;
    // Stops once the two length bytes would run past the end.
    if (lengthAt + 1 >= bytes.size()) break;
    if (bytes[end] != 0) continue;
    std::size_t length = readLittle(bytes.data() + lengthAt, 2);
    if (length == 0 || length > tape::kMostBlockData) continue;
    std::size_t size = end + 1 + tape::kHeaderAfterName + length + tape::kCrcSize;
    if (bytes.size() + slack >= size && bytes.size() <= size + slack) return true;
  }
  return false;
}

bool remainsOfABlock(const std::vector<uint8_t>& bytes) {
  return !bytes.empty() && bytes.size() <= kLongestRemains && (nearlySync(bytes[0]) || damagedBlock(bytes));
}

bool damagedBlock(const std::vector<uint8_t>& bytes) {
  return headerAfterFirstByte(bytes) || beginsWithAName(bytes) || endsWithABlocksData(bytes) ||
         shapedLikeABlock(bytes);
}

}  // namespace shape
