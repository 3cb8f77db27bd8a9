/*
 * Builds the protected-tape cases that the tests run, each a synthetic Tape with the listing,
 * files and messages the decoder is expected to give. The pieces come from the synth builders:
 * fileBlocks splits a file into blocks, Tape chains leaders, blocks, raw bytes and cycles, and
 * lineOf turns each block into its expected listing line. streamBytes supplies seeded filler that
 * is no block, and hissy adds band-limited noise to a tape's levels. savedFromPlainTape gives the
 * outputs of a plain decode, for comparison with the outputs of a protected one.
 */
#include "tests/support/protected_tapes.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "tests/support/decoder_harness.h"
#include "tests/synth/damage.h"
#include "tests/synth/tape_layout.h"

namespace testing_support {

using synth::BlockSpec;
using synth::CassetteFile;
using synth::Frame;
using synth::Tape;

namespace {

// Each frame is the number of data bits, a parity letter and the number of stop bits.
const Frame k8E1{8, 'E', 1}, k8O1{8, 'O', 1}, k8N2{8, 'N', 2}, k7E1{7, 'E', 1};

// Text, as 7-bit characters.
std::vector<uint8_t> textBytes(std::size_t size) {
  // The sentence is repeated, and cut where `size` is reached.
  const std::string text = "Press PLAY on tape, then wait for the loader. ";
  std::vector<uint8_t> bytes;
  while (bytes.size() < size) bytes.push_back(static_cast<uint8_t>(text[bytes.size() % text.size()]));
  return bytes;
}

}  // namespace

std::string lineOf(const BlockSpec& b) {
  std::ostringstream line;
  // Each field is printed in hex and separated by tabs. The flag goes through unsigned so it
  // prints as a number rather than a character.
  line << std::hex << b.name << '\t' << b.load << '\t' << b.exec << '\t' << b.number << '\t' << b.lengthField()
       << '\t' << unsigned(b.flag) << '\n';
  return line.str();
}

// Decodes a tape of the files in a scratch folder, which is the current folder while it lives, so
// the relative names resolve there. It returns each file's output and the catalogue. With no files
// it returns an empty map and never runs the decoder.
std::map<std::string, std::vector<uint8_t>> savedFromPlainTape(const std::vector<CassetteFile>& files) {
  std::map<std::string, std::vector<uint8_t>> saved;
  if (files.empty()) return saved;
  ScratchFolder plain;
  writeFile("plain.raw", recordingOf(tapeOfFiles(files)));
  runWexlor({"-s", "-c", "plain.raw"});
  // Files of the same name share one map entry, and the last one read wins.
  for (const CassetteFile& file : files) saved[file.name] = readFile(file.name);
  saved["__CATALOG__"] = readFile("__CATALOG__");
  return saved;
}

std::vector<uint8_t> streamBytes(std::size_t size, unsigned seed) {
  std::vector<uint8_t> bytes(size);
  // A seeded linear congruential sequence, so each seed always gives the same bytes.
  uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // Bits 16 to 23 of each state become the byte.
    bytes[i] = static_cast<uint8_t>(x >> 16);
  }
  // The first byte is always 0x8D, whatever the seed.
  bytes[0] = 0x8D;
  return bytes;
}

std::vector<ProtectedTape> protectedTapes() {
  std::vector<ProtectedTape> tapes;
  const CassetteFile loader{"LOADER", 0x1900, 0x1900, countingBytes(300, 1), false};
  std::vector<BlockSpec> loaderBlocks = synth::fileBlocks(loader);
  std::string loaderLines;
  for (const BlockSpec& b : loaderBlocks) loaderLines += lineOf(b);
  {
    ProtectedTape t("a 13 KB stream after a short carrier");
    // The loader's blocks, then 30 leader bits, then a stream that has no block header, then 600
    // leader bits.
    t.tape.file(loader).leader(30).bytes(streamBytes(13041, 1)).leader(600);
    t.listing = loaderLines + "(data)\t13041 bytes, 8N1, 1200 baud\n";
    t.files = {loader};
    tapes.push_back(t);
  }
  {
    ProtectedTape t("other framings between 8N1 blocks, and 7E1 text");
    const CassetteFile game{"GAME", 0x3000, 0x3000, countingBytes(1200, 2), false};
    std::vector<BlockSpec> blocks = synth::fileBlocks(game);
    // One framing for each block index. The first and last blocks use the default framing, and the
    // three between use 8E1, 8O1 and 8N2. The game must therefore split into at most five blocks.
    const Frame frames[] = {{}, k8E1, k8O1, k8N2, {}};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      // The first block gets the standard block leader, and later ones 300 bits.
      t.tape.block(blocks[i], i == 0 ? Tape::kBlockLeader : 300, frames[i]);
      t.listing += lineOf(blocks[i]);
    }
    t.tape.leader(300).framedBytes(textBytes(200), k7E1).leader(300);
    t.listing += "(data)\t200 bytes, 7E1, 1200 baud\n";
    t.files = {game};
    // Blocks in other framings are the recovery reader's to read.
    t.standard = false;
    tapes.push_back(t);
  }
  {
    ProtectedTape t("security cycles between carriers and their data");
    const CassetteFile game{"SECURE", 0x2000, 0x2000, countingBytes(512, 4), false};
    std::vector<BlockSpec> blocks = synth::fileBlocks(game);
    // Tape::cycles adds "0" as a full zero cell and each "1" as a half-length cycle, so these
    // cycles sit between a carrier and the block's bytes.
    t.tape.leader(Tape::kBlockLeader).cycles("011").bytes(synth::blockBytes(blocks[0]));
    t.tape.leader(300).cycles("0").bytes(synth::blockBytes(blocks[1]));
    // This stream is preceded by a lone zero cycle, then a carrier, then the cycles 0110.
    t.tape.cycles("0").leader(300).cycles("0110").bytes(streamBytes(400, 2)).leader(300);
    t.listing = lineOf(blocks[0]) + lineOf(blocks[1]) + "(data)\t400 bytes, 8N1, 1200 baud\n";
    t.files = {game};
    // Security cycles before a block are what keeps the standard reader
    // from it.
    t.standard = false;
    tapes.push_back(t);
  }
  {
    ProtectedTape t("the dummy byte inside a carrier");
    // A single 0xAA byte framed between two 300-bit carriers, ahead of the loader's blocks.
    t.tape.leader(300).byte(0xAA).leader(300);
    for (const BlockSpec& b : loaderBlocks) t.tape.block(b, 300);
    t.tape.leader(100);
    t.listing = loaderLines;
    t.files = {loader};
    tapes.push_back(t);
  }
  {
    ProtectedTape t("stray bytes after a block, then a tenth of a second of carrier");
    // Five stray bytes follow each block; each block keeps the default leader.
    for (const BlockSpec& b : loaderBlocks) t.tape.block(b).bytes({0x00, 0x55, 0xFF, 0x12, 0x9C});
    // 120 and then 600 leader bits, back to back, so 720 bits of carrier in all.
    t.tape.leader(120).leader(600);
    t.listing = loaderLines;
    t.files = {loader};
    tapes.push_back(t);
  }
  {
    ProtectedTape t("block numbers counting down");
    const CassetteFile game{"DOWN", 0x1100, 0x1100, countingBytes(768, 5), false};
    std::vector<BlockSpec> blocks = synth::fileBlocks(game);
    // Renumbers the blocks so the last one is numbered 0 and each earlier one counts up from
    // there.
    for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i].number = static_cast<uint16_t>(blocks.size() - 1 - i);
    for (const BlockSpec& b : blocks) {
      t.tape.block(b, 300);
      t.listing += lineOf(b);
    }
    t.tape.leader(100);
    // No block joins a file that holds a block numbered as high: each begins
    // a host file of its own, and none is lost.
    t.errors =
        "Missing block(s) 0 to 1\n"
        "\"DOWN\" saved as \"DOWN~1\"\n"
        "Missing block(s) 0 to 0\n"
        "\"DOWN\" saved as \"DOWN~2\"\n";
    tapes.push_back(t);
  }
  return tapes;
}

// The tape's levels get low-passed hiss at the given SNR. They are then scaled by 0.6 around 127
// and clamped into 0..255, one byte a sample.
std::vector<uint8_t> hissy(const Tape& tape, unsigned seed, double snr) {
  synth::Modulation how;
  std::vector<float> levels = synth::modulateLevels(tape, how);
  synth::addNoise(levels, how.rate, snr, seed, 4000);
  std::vector<uint8_t> samples(levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i)
    samples[i] = static_cast<uint8_t>(std::clamp(std::lround(levels[i] * 0.6 + 127), 0L, 255L));
  return samples;
}

}  // namespace testing_support
