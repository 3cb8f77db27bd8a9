// Tapes recorded at 300 baud (*TAPE3), in part or whole: a file between two
// at 1200 baud, a loader's stream after "2A 2A", a stream with a block at
// 1200 baud straight after it, a file with a run of 0xFF, a file with its
// dummy byte at 300 baud, single bytes at 300 baud between short carriers,
// a dummy byte after a pause at either speed, a file whose blocks switch
// speed. Under -r they list, save and catalogue exactly; their images mark
// each change of speed and play back the tape's bit sequence. And a tape at
// 1200 baud never reads as 300, whatever its damage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>

#include "tests/support/decoder_harness.h"
#include "tests/support/protected_tapes.h"
#include "tests/synth/damage.h"
#include "tests/synth/uef.h"

using namespace testing_support;
using synth::BlockSpec;
using synth::CassetteFile;
using synth::Tape;
using synth::UefChunk;

namespace {

struct SlowTape {
  std::string name;
  Tape tape;
  std::string listing;  // under -r, without its header
  std::vector<CassetteFile> files;
  int speedChanges;  // 0x0117 chunks in its image
};

std::vector<SlowTape> slowTapes() {
  std::vector<SlowTape> tapes;
  const CassetteFile first{"FIRST", 0x1900, 0x1900, countingBytes(300, 1), false};
  const CassetteFile slow{"SLOW", 0x2000, 0x2000, countingBytes(400, 2), false};
  const CassetteFile last{"LAST", 0x3000, 0x3000, countingBytes(100, 3), false};
  {
    SlowTape t{"a 300-baud file between two at 1200 baud", {}, {}, {first, slow, last}, 2};
    t.tape.file(first);
    for (const BlockSpec& b : synth::fileBlocks(slow)) t.tape.slowBlock(b);
    t.tape.file(last).leader(100);
    for (const CassetteFile& f : t.files)
      for (const BlockSpec& b : synth::fileBlocks(f)) t.listing += lineOf(b);
    tapes.push_back(t);
  }
  {
    SlowTape t{"a 300-baud stream after 2A 2A", {}, {}, {first}, 2};
    // Ending in the longest run of ones a frame has, which is no carrier.
    std::vector<uint8_t> stream = streamBytes(200, 4);
    stream.back() = 0xFF;
    t.tape.file(first).leader(300).bytes({0x2A, 0x2A}).slowBytes(stream).leader(300);
    t.tape.file(last).leader(100);
    t.files.push_back(last);
    for (const BlockSpec& b : synth::fileBlocks(first)) t.listing += lineOf(b);
    t.listing += "(data)\t200 bytes, 8N1, 300 baud\n";
    for (const BlockSpec& b : synth::fileBlocks(last)) t.listing += lineOf(b);
    tapes.push_back(t);
  }
  {
    // Back to 1200 baud with no carrier between: a block that follows the
    // stream at once.
    SlowTape t{"a 300-baud stream, then a block at 1200 baud at once", {}, {}, {first, last}, 2};
    t.tape.file(first).leader(300).slowBytes(streamBytes(100, 6));
    for (const BlockSpec& b : synth::fileBlocks(last)) t.tape.bytes(synth::blockBytes(b));
    t.tape.leader(100);
    for (const BlockSpec& b : synth::fileBlocks(first)) t.listing += lineOf(b);
    t.listing += "(data)\t100 bytes, 8N1, 300 baud\n";
    for (const BlockSpec& b : synth::fileBlocks(last)) t.listing += lineOf(b);
    tapes.push_back(t);
  }
  {
    // Sprite data: a run of 0xFF at 300 baud is, cell for cell, 0xF8 at
    // 1200 baud and thirty cells of carrier.
    std::vector<uint8_t> data = countingBytes(400, 7);
    std::fill(data.begin() + 60, data.begin() + 210, 0xFF);
    const CassetteFile sprite{"SPRITE", 0x5800, 0x5800, data, false};
    SlowTape t{"a 300-baud file with 150 bytes 0xFF", {}, {}, {first, sprite, last}, 2};
    t.tape.file(first);
    for (const BlockSpec& b : synth::fileBlocks(sprite)) t.tape.slowBlock(b);
    t.tape.file(last).leader(100);
    for (const CassetteFile& f : t.files)
      for (const BlockSpec& b : synth::fileBlocks(f)) t.listing += lineOf(b);
    tapes.push_back(t);
  }
  {
    // The filing system writes the dummy byte at the file's speed.
    SlowTape t{"a 300-baud file with its dummy byte", {}, {}, {first, slow, last}, 2};
    t.tape.file(first).leader(600).slowBytes({0xAA});
    for (const BlockSpec& b : synth::fileBlocks(slow)) t.tape.slowBlock(b);
    t.tape.file(last).leader(100);
    for (const CassetteFile& f : t.files)
      for (const BlockSpec& b : synth::fileBlocks(f)) t.listing += lineOf(b);
    tapes.push_back(t);
  }
  {
    // A loader's bytes at 300 baud, one or two at a time, each after a byte
    // at 1200 baud and before a carrier of about 100 cycles.
    SlowTape t{"single bytes at 300 baud between short carriers", {}, {}, {first, last}, 16};
    t.tape.file(first);
    for (uint8_t n = 0; n < 8; ++n) {
      t.tape.leader(50).bytes({static_cast<uint8_t>(0x40 + n)});
      t.tape.slowBytes(n % 3 ? std::vector<uint8_t>{static_cast<uint8_t>(0x11 * n)}
                             : std::vector<uint8_t>{static_cast<uint8_t>(0x11 * n), 0x5A});
    }
    t.tape.file(last).leader(100);
    for (const CassetteFile& f : t.files)
      for (const BlockSpec& b : synth::fileBlocks(f)) t.listing += lineOf(b);
    tapes.push_back(t);
  }
  for (bool slowFile : {false, true}) {
    // A short carrier and a second of silence before the file's dummy byte.
    SlowTape t{std::string("a silence before the dummy byte of a file at ") + (slowFile ? "300" : "1200") + " baud",
               {}, {}, {first, slow}, slowFile ? 1 : 0};
    t.tape.file(first).leader(300).silence(1200);
    if (slowFile) {
      t.tape.slowBytes({0xAA});
      for (const BlockSpec& b : synth::fileBlocks(slow)) t.tape.slowBlock(b);
    } else {
      t.tape.byte(0xAA).file(slow);
    }
    t.tape.leader(100);
    for (const CassetteFile& f : t.files)
      for (const BlockSpec& b : synth::fileBlocks(f)) t.listing += lineOf(b);
    tapes.push_back(t);
  }
  {
    const CassetteFile game{"SWITCH", 0x1100, 0x1100, countingBytes(1000, 5), false};
    SlowTape t{"a file whose blocks switch speed", {}, {}, {game}, 3};
    std::vector<BlockSpec> blocks = synth::fileBlocks(game);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (i % 2)
        t.tape.slowBlock(blocks[i], 600);
      else
        t.tape.block(blocks[i], 600);
      t.listing += lineOf(blocks[i]);
    }
    t.tape.leader(100);
    tapes.push_back(t);
  }
  return tapes;
}

// The bit sequences of two tapes, segment by segment; where they differ,
// only the first difference is shown, the sequences being long.
void expectSameSegments(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  EXPECT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    if (got[i] == want[i]) continue;
    std::size_t at = std::mismatch(got[i].begin(), got[i].end(), want[i].begin(), want[i].end()).first - got[i].begin();
    std::size_t from = at > 40 ? at - 40 : 0;
    ADD_FAILURE() << "segment " << i << " of " << want.size() << " differs at " << at << " (lengths " << got[i].size()
                  << ", " << want[i].size() << "):\n  got  ..." << got[i].substr(from, 100) << "\n  want ..."
                  << want[i].substr(from, 100);
    return;
  }
}

class SlowTapes : public ::testing::Test {
 protected:
  ScratchFolder folder;
};

}  // namespace

TEST_F(SlowTapes, ReadExactlyUnderTheRecoveryReaderAndHeldInTheImage) {
  for (const SlowTape& t : slowTapes()) {
    std::map<std::string, std::vector<uint8_t>> expected = savedFromPlainTape(t.files);
    // Clean, and under hiss at two levels, each with noise of its own.
    const struct {
      double snr;  // dB; 0 for none
      unsigned seed;
    } noises[] = {{0, 0}, {11, 9}, {9, 4}};
    for (const auto& noise : noises) {
      bool hiss = noise.snr > 0;
      SCOPED_TRACE(t.name + (hiss ? ", with hiss at " + std::to_string(static_cast<int>(noise.snr)) + " dB, seed " +
                                        std::to_string(noise.seed)
                                  : std::string(", clean")));
      ScratchFolder run;
      writeFile("tape.raw", hiss ? hissy(t.tape, noise.seed, noise.snr) : recordingOf(t.tape));
      DecoderRun decoded = runWexlor({"-r", "-s", "-c", "-u", "tape.raw"});
      EXPECT_EQ(decoded.listing, kListingHeader + t.listing);
      EXPECT_EQ(decoded.errors, "");
      for (const auto& [name, bytes] : expected) EXPECT_EQ(readFile(name), bytes) << name;
      std::vector<uint8_t> image = readFile("tape.uef");
      int changes = 0;
      for (const UefChunk& c : synth::uefChunks(image)) changes += c.id == 0x0117;
      EXPECT_EQ(changes, t.speedChanges);
      expectSameSegments(synth::framedSegments(synth::tapeOfUef(image)), synth::framedSegments(t.tape));
      // The image read back is the same tape, and its image the same image.
      for (const auto& [name, bytes] : expected) std::filesystem::remove(name);
      std::filesystem::create_directory("image");
      std::filesystem::rename("tape.uef", "image/tape.uef");
      DecoderRun again = runWexlor({"-r", "-s", "-c", "-u", "-w", "image/tape.uef"});
      EXPECT_EQ(again.listing, kListingHeader + t.listing);
      EXPECT_EQ(again.errors, "");
      for (const auto& [name, bytes] : expected) EXPECT_EQ(readFile(name), bytes) << name;
      expectSameSegments(synth::framedSegments(synth::tapeOfUef(readFile("tape.uef"))), synth::framedSegments(t.tape));
      // So is the CSW rendered from it, at both speeds.
      for (const auto& [name, bytes] : expected) std::filesystem::remove(name);
      DecoderRun rendered = runWexlor({"-r", "-s", "-c", "tape.csw"});
      EXPECT_EQ(rendered.listing, kListingHeader + t.listing);
      for (const auto& [name, bytes] : expected) EXPECT_EQ(readFile(name), bytes) << name;
      // Without -r the standard reader's listing is as ever, but the image
      // holds the 300-baud data all the same. (The hiss is too much for the
      // standard reader's 1200-baud blocks, which the image keeps as read.)
      std::filesystem::remove("tape.uef");
      DecoderRun standard = runWexlor({"-u", "tape.raw"});
      EXPECT_THAT(standard.listing, ::testing::Not(::testing::HasSubstr("300 baud")));
      if (!hiss) {
        expectSameSegments(synth::framedSegments(synth::tapeOfUef(readFile("tape.uef"))), synth::framedSegments(t.tape));
      }
    }
  }
}

TEST_F(SlowTapes, ATapeAt1200BaudNeverReadsAs300) {
  // The example tape, and the two files of the tests, under the damage the
  // synthesiser knows how to do.
  const TwoFiles& two = twoFiles();
  synth::Modulation how;
  std::vector<float> clean = synth::modulateLevels(tapeOfFiles({two.program, two.data}), how);
  for (float& v : clean) v /= 100;
  using Damage = std::pair<const char*, std::function<void(synth::Signal&)>>;
  const Damage damages[] = {
      {"white noise 8 dB", [](synth::Signal& x) { synth::addNoise(x, 44100, 8, 1); }},
      {"hiss 8 dB", [](synth::Signal& x) { synth::addNoise(x, 44100, 8, 2, 4000); }},
      {"hum", [](synth::Signal& x) { synth::addHum(x, 44100, 1.0); }},
      {"treble lost at 1 kHz", [](synth::Signal& x) { synth::lowPass(x, 44100, 1000); }},
      {"dropouts to 5 %", [](synth::Signal& x) { synth::dropouts(x, 44100, 0.05, 4, 3); }},
      {"8 % slow with wow", [](synth::Signal& x) { x = synth::played(x, 44100, 44100, 0.92, 0.01); }},
      {"12 % fast", [](synth::Signal& x) { x = synth::played(x, 44100, 44100, 1.12); }},
  };
  std::vector<std::vector<uint8_t>> recordings;
  recordings.push_back(readFile(std::filesystem::path(EXAMPLES_DIR) / "tape.raw"));
  for (const Damage& d : damages) {
    synth::Signal x = clean;
    d.second(x);
    synth::scaleToPeak(x, 0.9);
    std::vector<uint8_t> samples(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
      samples[i] = static_cast<uint8_t>(std::clamp(std::lround(x[i] * 127 + 127), 0L, 255L));
    recordings.push_back(samples);
  }
  {
    // Cells at 1200 baud that are no 300-baud bits, but whose fours, each
    // taken by its majority, frame as bytes: 1101 for a 1, 0010 for a 0.
    Tape fours;
    fours.framedBytes(streamBytes(64, 7), {});
    std::string cells;
    for (char bit : fours.symbols()) cells += bit == '1' ? "1101" : "0010";
    Tape tape;
    tape.leader(600).cells(cells).leader(300);
    recordings.push_back(recordingOf(tape));
  }
  for (std::size_t r = 0; r < recordings.size(); ++r) {
    SCOPED_TRACE(r == 0 ? std::string("the example")
                 : r <= std::size(damages) ? std::string(damages[r - 1].first)
                                           : std::string("cells whose fours frame by majority"));
    ScratchFolder run;
    writeFile("tape.raw", recordings[r]);
    DecoderRun decoded = runWexlor({"-r", "-u", "-d", "tape.raw"});
    EXPECT_THAT(decoded.listing, ::testing::Not(::testing::HasSubstr("300 baud")));
    EXPECT_THAT(decoded.log, ::testing::Not(::testing::HasSubstr(", 300 baud")));
    if (std::filesystem::exists("tape.uef")) {
      for (const UefChunk& c : synth::uefChunks(readFile("tape.uef"))) EXPECT_NE(c.id, 0x0117);
    }
  }
}

TEST_F(SlowTapes, RunsThatWanderByACellStillComeInFours) {
  // A stream at 300 baud whose runs of cells, read at 1200, are a cell long
  // and a cell short by turns (4k + 1, then 4k - 1), as a wandering clock
  // cuts them: it is read at 300 baud, byte for byte.
  const std::vector<uint8_t> bytes = streamBytes(64, 7);
  Tape bits;
  bits.framedBytes(bytes, {});
  std::string cells;
  for (char bit : bits.symbols()) cells += std::string(4, bit);
  std::string wandering;
  int shift = 0;
  for (std::size_t from = 0; from < cells.size();) {
    std::size_t end = from;
    while (end < cells.size() && cells[end] == cells[from]) ++end;
    std::size_t length = end - from;
    int next = end < cells.size() ? (shift == 0 ? 1 : 0) : 0;
    wandering += std::string(length + static_cast<std::size_t>(next) - static_cast<std::size_t>(shift), cells[from]);
    shift = next;
    from = end;
  }
  ASSERT_EQ(wandering.size(), cells.size());
  Tape tape;
  tape.leader(600).cells(wandering).leader(300);
  writeFile("tape.raw", recordingOf(tape));
  DecoderRun decoded = runWexlor({"-r", "-u", "tape.raw"});
  EXPECT_EQ(decoded.listing, kListingHeader + "(data)\t64 bytes, 8N1, 300 baud\n");
  std::vector<uint8_t> held;
  for (const UefChunk& c : synth::uefChunks(readFile("tape.uef")))
    if (c.id == 0x0100) held.insert(held.end(), c.body.begin(), c.body.end());
  EXPECT_EQ(held, bytes);
}
