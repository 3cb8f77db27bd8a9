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

bool tape::checksumHolds(const uint8_t* span, std::size_t size) {
  return size >= kCrcSize && crc16(span, size - kCrcSize) == storedChecksum(span + size - kCrcSize);
}

bool Block::headerBytesHold() const {
  // The sync byte, then the covered bytes and the header CRC: the data
  // begins after it.
  if (dataOffset < 1 + tape::kCrcSize || dataOffset > tapeBytes.size()) return false;
  return tape::checksumHolds(tapeBytes.data() + 1, dataOffset - 1);
}

void Block::fieldsFromHeader() {
  name.fill(0);
  std::size_t at = 1;
  for (std::size_t i = 0; at < tapeBytes.size() && tapeBytes[at] != 0; ++at, ++i)
    if (i < tape::kMaxNameLength) name[i] = static_cast<char>(tapeBytes[at]);
  const uint8_t* h = tapeBytes.data() + at + 1;
  auto little = [h](std::size_t from, int size) {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v |= static_cast<uint32_t>(h[from + static_cast<std::size_t>(i)]) << (8 * i);
    return v;
  };
  load = little(tape::kLoadAt, 4);
  exec = little(tape::kExecAt, 4);
  number = static_cast<uint16_t>(little(tape::kNumberAt, 2));
  length = static_cast<uint16_t>(little(tape::kLengthAt, 2));
  flag = h[tape::kFlagAt];
  for (std::size_t i = 0; i < next.size(); ++i) next[i] = h[tape::kNextAt + i];
  headerCrc = tape::storedChecksum(h + tape::kHeaderCrcAt);
}

int Block::bitsRepaired(bool header) const {
  int count = 0;
  for (const RepairedBit& bit : repairs) count += bit.header == header;
  return count;
}
