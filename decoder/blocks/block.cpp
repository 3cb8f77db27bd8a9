#include "decoder/blocks/block.h"

#include "decoder/blocks/crc16.h"

std::string Block::nameText() const {
  std::string text;
  for (char c : name) {
    if (c == 0) break;
    text += c;
  }
  return text;
}

bool Block::headerCrcHolds() const {
  // Sync byte, the covered bytes, the header CRC: the data begins after it.
  if (dataOffset < 3 || dataOffset > tapeBytes.size()) return false;
  std::size_t covered = dataOffset - 3;
  uint16_t stored = static_cast<uint16_t>(tapeBytes[dataOffset - 2] << 8 | tapeBytes[dataOffset - 1]);
  return crc16(tapeBytes.data() + 1, covered) == stored;
}

int Block::bitsRepaired(bool header) const {
  int count = 0;
  for (const RepairedBit& bit : repairs) count += bit.header == header;
  return count;
}
