/*
 * Makes the bytes of cassette blocks and splits files into blocks, for tests to record. fileBlocks
 * cuts a file into BlockSpecs of up to 256 data bytes numbered from 0. blockBytes turns one spec
 * into its bytes from sync byte to data checksum, computing each CRC with xmodemCrc unless the
 * spec overrides it. BlockLayout works out each field's byte offset from the same spec by the same
 * rule for when data is present, so a tape can find a field's bits in what blockBytes wrote.
 */
#include "tests/synth/tape_layout.h"

#include <algorithm>
#include <iterator>

namespace synth {

// CRC-16 with polynomial 0x1021, starting from 0, most significant bit first and with no final
// xor; an empty vector gives 0.
uint16_t xmodemCrc(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0;
  for (uint8_t byte : bytes) {
    // Each byte enters the top of the register, and the eight shifts then feed it out through the
    // polynomial.
    crc ^= static_cast<uint16_t>(byte << 8);
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

namespace {
// The low `bytes` bytes of value, least significant first: 0x1234 with 2 gives 34 12.
void putLittle(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// Checksums are stored most significant byte first, unlike the header's numbers: 0xABCD gives AB
// CD.
void putHighFirst(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}
}  // namespace

// starts_ holds running sums of the sizes in Field order, with starts_[0] left at 0. Example: name
// "AB" with 256 data bytes gives sizes 1,3,4,4,2,2,1,4,2,256,2, so Data starts at 23 and the total
// is 281.
BlockLayout::BlockLayout(const BlockSpec& block) {
  // Follows the length field, which may be overridden, not the data's size: a length of 0 gives
  // data and its CRC no room even when data holds bytes, as in blockBytes.
  bool hasData = block.lengthField() > 0;
  const std::size_t sizes[] = {1, block.name.size() + 1, 4, 4, 2, 2, 1, 4, 2,
                               hasData ? block.data.size() : 0, hasData ? 2u : 0u};
  for (std::size_t i = 0; i < std::size(sizes); ++i) starts_[i + 1] = starts_[i] + sizes[i];
}

// The header, name through next, is gathered on its own because its CRC covers only those bytes
// and not the sync byte.
std::vector<uint8_t> blockBytes(const BlockSpec& block) {
  std::vector<uint8_t> header(block.name.begin(), block.name.end());
  header.push_back(0);
  putLittle(header, block.load, 4);
  putLittle(header, block.exec, 4);
  putLittle(header, block.number, 2);
  uint16_t length = block.lengthField();
  putLittle(header, length, 2);
  header.push_back(block.flag);
  header.insert(header.end(), block.next.begin(), block.next.end());

  std::vector<uint8_t> out;
  out.reserve(header.size() + block.data.size() + 5);
  out.push_back(block.sync);
  for (uint8_t byte : header) out.push_back(byte);
  putHighFirst(out, block.headerCrc.value_or(xmodemCrc(header)));
  // With a length field above 0, all of data is written whatever its count; with 0 the block ends
  // at the header CRC.
  if (length > 0) {
    out.insert(out.end(), block.data.begin(), block.data.end());
    putHighFirst(out, block.dataCrc.value_or(xmodemCrc(block.data)));
  }
  return out;
}

std::vector<BlockSpec> fileBlocks(const CassetteFile& file) {
  std::vector<BlockSpec> blocks;
  std::size_t offset = 0;
  // A do-while, so an empty file still gives one block, with no data.
  do {
    BlockSpec block;
    block.name = file.name;
    block.load = file.load;
    block.exec = file.exec;
    block.number = static_cast<uint16_t>(blocks.size());
    // Example: 600 bytes give blocks of 256, 256 and 88, numbered 0, 1 and 2.
    std::size_t size = std::min<std::size_t>(256, file.data.size() - offset);
    block.data.assign(file.data.begin() + offset, file.data.begin() + offset + size);
    offset += size;
    blocks.push_back(block);
  } while (offset < file.data.size());
  // Only the last block carries 0x80; bit 0 marks a locked file.
  blocks.back().flag = 0x80 | (file.locked ? 0x01 : 0x00);
  return blocks;
}

}  // namespace synth
