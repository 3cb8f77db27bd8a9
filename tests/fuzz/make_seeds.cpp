// Writes the fuzzers' seed corpora: short recordings and block bytes from
// the synthesiser, and programs in both BASIC layouts.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "synth/tape.h"

namespace {

void write(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> withPrefix(uint8_t first, std::vector<uint8_t> bytes) {
  bytes.insert(bytes.begin(), first);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds FOLDER\n";
    return 2;
  }
  std::filesystem::path root = argv[1];
  for (const char* target : {"decoder", "block_reader", "quenby"})
    std::filesystem::create_directories(root / target);

  synth::CassetteFile small{"SEED", 0x1900, 0x8023, {1, 2, 3, 4, 5, 6, 7, 8}, false};
  synth::CassetteFile locked{"A*B-C", 0xFFFF0E00, 0xFFFF8023, std::vector<uint8_t>(40, 0x41), true};
  int n = 0;
  for (const auto& file : {small, locked}) {
    for (const auto& block : synth::fileBlocks(file))
      write(root / "block_reader" / ("block" + std::to_string(n++)), synth::blockBytes(block));
    for (bool square : {false, true}) {
      synth::Modulation how;
      how.rate = 9600;
      how.square = square;
      write(root / "decoder" / ("tape" + std::to_string(n++)),
            synth::modulate(synth::Tape().leader(300).file(file, 300).leader(20), how));
    }
  }
  const std::vector<uint8_t> bbc{0x0D, 0x00, 0x0A, 0x0A, 0xF1, 0x20, 0x22, 0x48, 0x49,
                                 0x22, 0x0D, 0x01, 0x2C, 0x05, 0xE0, 0x0D, 0xFF};
  const std::vector<uint8_t> pc{0x0A, 0x0A, 0x00, 0xF1, 0x20, 0x22, 0x48, 0x49, 0x22,
                                0x0D, 0x05, 0x2C, 0x01, 0xE0, 0x0D, 0x00, 0xFF, 0xFF};
  write(root / "quenby" / "from", withPrefix(1, bbc));
  write(root / "quenby" / "to", withPrefix(0, pc));
  write(root / "quenby" / "zero", withPrefix(1, {0x0D, 0x00, 0x0A, 0x07, 0x41, 0x00, 0x42, 0x0D, 0xFF}));
  return 0;
}
