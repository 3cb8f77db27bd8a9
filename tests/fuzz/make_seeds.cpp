// Writes the fuzzers' seed corpora: short recordings and block bytes from
// the synthesiser, and programs in both BASIC layouts.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "tests/support/basic_program.h"
#include "tests/synth/csw.h"
#include "tests/synth/tape.h"
#include "tests/synth/uef.h"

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
  for (const char* target : {"decoder", "recovery", "image", "merge", "block_reader", "quenby"})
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
    // The recovery reader's: a rate byte, then a noisy tape at 22050 Hz.
    synth::Modulation how;
    how.rate = 22050;
    how.noise = 8;
    std::vector<uint8_t> tape = synth::modulate(synth::Tape().leader(300).file(file, 300).leader(20), how);
    tape.insert(tape.begin(), static_cast<uint8_t>(n));
    write(root / "recovery" / ("tape" + std::to_string(n++)), tape);
  }
  {
    // What protected tapes hold: a block in another framing, security
    // cycles, the dummy byte, a stream that is no block.
    synth::Tape tape;
    tape.leader(300).byte(0xAA).leader(60).cycles("011");
    tape.framedBytes(synth::blockBytes(synth::fileBlocks(small)[0]), synth::Frame{8, 'E', 1});
    tape.leader(40).framedBytes(std::vector<uint8_t>(40, 0x5C), synth::Frame{7, 'O', 1}).leader(20);
    for (int rate : {9600, 22050}) {
      synth::Modulation how;
      how.rate = rate;
      std::vector<uint8_t> samples = synth::modulate(tape, how);
      if (rate == 22050) samples.insert(samples.begin(), 1);
      write(root / (rate == 9600 ? "decoder" : "recovery") / "protected", samples);
    }
  }
  {
    // Images: a UEF image's chunks after its header, a CSW image's pulses.
    synth::Tape tape;
    tape.leader(300).file(small, 300).leader(20);
    std::vector<uint8_t> uef = synth::uefOf(tape);
    uef.erase(uef.begin(), uef.begin() + 12);
    uef.insert(uef.begin(), 0);
    write(root / "image" / "uef", uef);
    std::vector<uint8_t> csw = synth::cswOf(tape, 9600);
    csw.insert(csw.begin(), 4);  // given as it is
    write(root / "image" / "csw", csw);
    // A slow one: Z-RLE pulses of 15,000,000 samples that claim hours of
    // tape, read with the report; the wave's bound ends it.
    std::vector<uint8_t> hours = {0x40 | 3};
    for (int i = 0; i < 300; ++i) hours.insert(hours.end(), {0x00, 0xC0, 0xE1, 0xE4, 0x00});
    write(root / "image" / "hours", hours);
  }
  // Takes to merge: a few blocks each, some damaged.
  std::vector<uint8_t> takes = {1, 3};
  for (int i = 0; i < 60; ++i) takes.push_back(static_cast<uint8_t>(i * 37 + 11));
  write(root / "merge" / "takes", takes);
  const testing_support::BasicProgram program = testing_support::workedExample();
  const std::vector<uint8_t> bbc = program.bbc(), pc = program.pc();
  write(root / "quenby" / "from", withPrefix(0, bbc));
  write(root / "quenby" / "to", withPrefix(1, pc));
  write(root / "quenby" / "zero", withPrefix(0, {0x0D, 0x00, 0x0A, 0x07, 0x41, 0x00, 0x42, 0x0D, 0xFF}));
  write(root / "quenby" / "list", withPrefix(2 | 7 << 4, bbc));
  const std::string listing =
      "10 FORI%=1TO3:P.TIME:NEXT\n20 ON X GOTO 10,20 ELSE PROCPRINT\n30 REM \"TIME\n"
      "40 IF TIME=0 THEN 10\r\n50 *CAT\n60 [ORA #&DEF:\\ GOTO 10\n\r70 DATA PRINT\n";
  write(root / "quenby" / "tokenise", withPrefix(3, std::vector<uint8_t>(listing.begin(), listing.end())));
  return 0;
}
