#pragma once

// Test support: the bytes of cassette blocks and files, laid out as the BBC
// Micro writes them. Kept apart from the decoder's own code so that a fault
// there cannot hide itself in the recordings the tests make.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace synth {

uint16_t xmodemCrc(const std::vector<uint8_t>& bytes);

struct BlockSpec {
  std::string name;  // written as is, so tests may make it too long or odd
  uint32_t load = 0;
  uint32_t exec = 0;
  uint16_t number = 0;
  uint8_t flag = 0;
  std::array<uint8_t, 4> next{};
  std::vector<uint8_t> data;
  // Length field override; by default the size of data.
  std::optional<uint16_t> length;
  uint8_t sync = 0x2A;
  // Checksum overrides, for damaged blocks.
  std::optional<uint16_t> headerCrc;
  std::optional<uint16_t> dataCrc;

  uint16_t lengthField() const {
    return length.value_or(static_cast<uint16_t>(data.size()));
  }
};

// The fields of a block in the order they stand on tape:
//
//   sync | name ... 0 | load (4) | exec (4) | number (2) | length (2) | flag
//   | next file (4) | header CRC (2) | data (length) | data CRC (2)
//
// The data and its CRC are there only when the length field is above 0.
enum class Field { Sync, Name, Load, Exec, Number, Length, Flag, Next, HeaderCrc, Data, DataCrc };

// Where each field of a block lies, in bytes from its sync byte.
class BlockLayout {
 public:
  explicit BlockLayout(const BlockSpec& block);
  std::size_t offset(Field field) const { return starts_[index(field)]; }
  std::size_t size(Field field) const { return starts_[index(field) + 1] - starts_[index(field)]; }
  std::size_t total() const { return starts_.back(); }

 private:
  static std::size_t index(Field field) { return static_cast<std::size_t>(field); }
  std::array<std::size_t, 12> starts_{};
};

// Sync byte to data checksum.
std::vector<uint8_t> blockBytes(const BlockSpec& block);

struct CassetteFile {
  std::string name;
  uint32_t load = 0;
  uint32_t exec = 0;
  std::vector<uint8_t> data;
  bool locked = false;
};

// Blocks of 256 bytes, the last one flagged; an empty file is one empty block.
std::vector<BlockSpec> fileBlocks(const CassetteFile& file);

}  // namespace synth
