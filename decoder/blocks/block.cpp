/*
 * Parses Acorn cassette blocks held as raw bytes from their sync byte on. extentAt finds where a
 * block ends in a byte stream without decoding its fields. readWhole copies a whole block into a
 * Block, fills its fields through fieldsFromHeader and checks its data CRC. fieldsSoFar fills what
 * it can from bytes that stop inside the header. Each CRC is stored high byte first and covers the
 * bytes before it, back to the byte after the sync byte for the header and to the first data byte
 * for the data.
 */
#include "decoder/blocks/block.h"

#include <algorithm>

#include "decoder/blocks/crc16.h"
#include "decoder/input/little_endian.h"

// fieldsSoFar can fill all eleven characters with no zero, so the loop may also end at the array's
// end.
std::string Block::nameText() const {
  std::string text;
  for (char c : name) {
    if (c == 0) break;
    text += c;
  }
  return text;
}

bool tape::checksumHolds(const uint8_t* span, std::size_t size) {
  // A span of fewer than two bytes has no checksum and fails. For a 5-byte span, the CRC of the
  // first 3 bytes is compared with bytes 3 and 4, read high first.
  return size >= kCrcSize && crc16(span, size - kCrcSize) == storedChecksum(span + size - kCrcSize);
}

bool Block::headerBytesHold() const {
  // The sync byte, then the covered bytes and the header CRC: the data
  // begins after it.
  if (dataOffset < 1 + tape::kCrcSize || dataOffset > tapeBytes.size()) return false;
  // The span starts after the sync byte, which the CRC does not cover, and ends at dataOffset,
  // whose last two bytes are the header CRC.
  return tape::checksumHolds(tapeBytes.data() + 1, dataOffset - 1);
}

tape::Extent tape::extentAt(const std::vector<uint8_t>& bytes, std::size_t from) {
  Extent extent;
  std::size_t name = from + 1;
  while (name < bytes.size() && name - from - 1 < static_cast<std::size_t>(kMaxNameLength) && bytes[name] != 0) ++name;
  extent.nameEnd = name;
  // The bytes ran out before the name ended: the result stays Cut, with nameEnd at the end of the
  // bytes.
  if (name >= bytes.size()) return extent;
  // Ten characters with no zero: the eleventh is not zero either, and end lies just past it.
  if (bytes[name] != 0) {
    extent.kind = Extent::Kind::NameTooLong;
    extent.end = name + 1;
    return extent;
  }
  extent.header = name + 1 + kHeaderAfterName;
  if (extent.header > bytes.size()) return extent;
  std::size_t length = readLittle(bytes.data() + name + 1 + kLengthAt, 2);
  // A length of 0 means no data and no data CRC, so the block ends at its header. A length of 256
  // puts the end at header + 258.
  extent.end = extent.header + (length > 0 ? length + kCrcSize : 0);
  if (extent.end <= bytes.size()) extent.kind = Extent::Kind::Whole;
  return extent;
}

void Block::readWhole(const std::vector<uint8_t>& bytes, std::size_t from, const tape::Extent& at) {
  // Expects a Whole extent, so that at.end lies within the bytes. dataOffset is counted from the
  // sync byte.
  tapeBytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(at.end));
  dataOffset = static_cast<uint32_t>(at.header - from);
  fieldsFromHeader();
  // A block without data leaves dataCrc and dataVerdict as the record already held them.
  if (length > 0) {
    dataCrc = tape::storedChecksum(tapeBytes.data() + tapeBytes.size() - tape::kCrcSize);
    dataVerdict = crc16(data(), length) == dataCrc ? Verdict::Holds : Verdict::Fails;
  }
}

void Block::fieldsFromHeader() {
  name.fill(0);
  std::size_t at = 1;
  // Characters past ten are dropped, but the scan still runs on to the zero so that h points at
  // the load field.
  for (std::size_t i = 0; at < tapeBytes.size() && tapeBytes[at] != 0; ++at, ++i)
    if (i < tape::kMaxNameLength) name[i] = static_cast<char>(tapeBytes[at]);
  const uint8_t* h = tapeBytes.data() + at + 1;
  load = readLittle(h + tape::kLoadAt, 4);
  exec = readLittle(h + tape::kExecAt, 4);
  number = static_cast<uint16_t>(readLittle(h + tape::kNumberAt, 2));
  length = static_cast<uint16_t>(readLittle(h + tape::kLengthAt, 2));
  flag = h[tape::kFlagAt];
  for (std::size_t i = 0; i < next.size(); ++i) next[i] = h[tape::kNextAt + i];
  headerCrc = tape::storedChecksum(h + tape::kHeaderCrcAt);
}

int Block::bitsRepaired(bool header) const {
  int count = 0;
  for (const RepairedBit& bit : repairs) count += bit.header == header;
  return count;
}

HeaderProgress Block::fieldsSoFar() {
  HeaderProgress reached;
  const std::vector<uint8_t>& t = tapeBytes;
  std::size_t end = 1;
  while (end < t.size() && end <= static_cast<std::size_t>(tape::kMaxNameLength) && t[end] != 0) ++end;
  // A name that runs past ten characters shows the eleventh too, as the
  // readers of a recording read it before they give up.
  bool tooLong = end < t.size() && t[end] != 0;
  // Capped at eleven, which the name array holds. "PROG" followed by a zero gives end 5 and 4
  // characters; eleven non-zero bytes give end 11, tooLong, and 11 characters.
  std::size_t chars = std::min<std::size_t>(end - 1 + (tooLong ? 1 : 0), tape::kMaxNameLength + 1);
  for (std::size_t k = 0; k < chars; ++k) name[k] = static_cast<char>(t[1 + k]);
  reached.nameCharacters = static_cast<int>(chars);
  if (end < t.size() && t[end] == 0) {
    std::size_t after = t.size() - end - 1;
    const uint8_t* h = t.data() + end + 1;
    // A field counts only when all its bytes are there: 4 bytes reach load, 8 exec, 10 number, 12
    // length and 13 the flag. The next-file address and the header CRC are not read here.
    if (after >= 4) load = readLittle(h + tape::kLoadAt, 4), reached.fields = 1;
    if (after >= 8) exec = readLittle(h + tape::kExecAt, 4), reached.fields = 2;
    if (after >= 10) number = static_cast<uint16_t>(readLittle(h + tape::kNumberAt, 2)), reached.fields = 3;
    if (after >= 12) length = static_cast<uint16_t>(readLittle(h + tape::kLengthAt, 2)), reached.fields = 4;
    if (after >= 13) flag = h[tape::kFlagAt], reached.fields = 5;
  }
  return reached;
}
