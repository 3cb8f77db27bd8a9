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

void Block::fieldsFromHeader() {
  name.fill(0);
  std::size_t at = 1;
  for (std::size_t i = 0; at < tapeBytes.size() && tapeBytes[at] != 0; ++at, ++i)
    if (i < tape::kMaxNameLength) name[i] = static_cast<char>(tapeBytes[at]);
  const uint8_t* h = tapeBytes.data() + at + 1;
  auto little = [h](int from, int size) {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v |= static_cast<uint32_t>(h[from + i]) << (8 * i);
    return v;
  };
  load = little(0, 4);
  exec = little(4, 4);
  number = static_cast<uint16_t>(little(8, 2));
  length = static_cast<uint16_t>(little(10, 2));
  flag = h[12];
  for (int i = 0; i < 4; ++i) next[static_cast<std::size_t>(i)] = h[13 + i];
  headerCrc = static_cast<uint16_t>(h[17] << 8 | h[18]);
}

int Block::bitsRepaired(bool header) const {
  int count = 0;
  for (const RepairedBit& bit : repairs) count += bit.header == header;
  return count;
}
