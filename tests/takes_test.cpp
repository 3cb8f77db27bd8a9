// Several takes of one tape merged into one best copy (-m).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "decoder/blocks/take_merger.h"
#include "tests/support/decoder_harness.h"
#include "tests/synth/damage.h"
#include "tests/synth/uef.h"

using namespace testing_support;
using synth::CassetteFile;
using synth::Field;
using synth::Tape;

namespace {

const CassetteFile& kProgram = twoFiles().program;
const CassetteFile& kData = twoFiles().data;
const std::string kLines = twoFiles().programLines + twoFiles().dataLine;
const std::string& kCatalogue = twoFiles().catalogue;

Tape cassette() { return tapeOfFiles({kProgram, kData}); }

// The tape with a block lost: a dropout across the middle of its data.
Tape losing(std::size_t block) {
  Tape tape = cassette();
  tape.fade(tape.blocks()[block].cell(Field::Data, 20), 40, 0.0);
  return tape;
}

void expectFiles() {
  EXPECT_EQ(readFile("PROGRAM"), kProgram.data);
  EXPECT_EQ(readFile("DATA"), kData.data);
  EXPECT_EQ(readText("__CATALOG__"), kCatalogue);
}

// The data chunks of a UEF image.
std::vector<std::vector<uint8_t>> imageBlocks(const std::filesystem::path& image) {
  std::vector<std::vector<uint8_t>> blocks;
  for (const synth::UefChunk& chunk : synth::uefChunks(readFile(image)))
    if (chunk.id == 0x0100) blocks.push_back(chunk.body);
  return blocks;
}

std::vector<std::vector<uint8_t>> sentBlocks() {
  std::vector<std::vector<uint8_t>> blocks;
  for (const CassetteFile& file : {kProgram, kData})
    for (const synth::BlockSpec& spec : synth::fileBlocks(file)) blocks.push_back(synth::blockBytes(spec));
  return blocks;
}

// Two takes merged in either order: the tape's listing and its files whole.
void expectWholeInEitherOrder(const Tape& first, const Tape& second) {
  writeFile("first.raw", recordingOf(first));
  writeFile("second.raw", recordingOf(second));
  for (const auto& order : {std::vector<std::string>{"first.raw", "second.raw"},
                            std::vector<std::string>{"second.raw", "first.raw"}}) {
    SCOPED_TRACE(order[0] + " first");
    for (const char* file : {"PROGRAM", "DATA", "__CATALOG__"}) std::filesystem::remove(file);
    DecoderRun run = runWexlor({"-s", "-c", "-m", order[0], order[1]});
    EXPECT_EQ(run.listing, kListingHeader + kLines);
    EXPECT_EQ(run.status, 0);
    expectFiles();
  }
}

class Takes : public ::testing::Test {
 protected:
  ScratchFolder folder;
};

}  // namespace

TEST_F(Takes, ThreeTakesThatEachLoseABlockMakeTheWholeTape) {
  for (std::size_t t = 0; t < 3; ++t) writeFile("take" + std::to_string(t) + ".raw", recordingOf(losing(t)));
  DecoderRun run = runWexlor({"-d", "-s", "-c", "-u", "-m", "take0.raw", "take1.raw", "take2.raw"});
  EXPECT_EQ(run.listing, kListingHeader + kLines);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
  expectFiles();
  // One image, named after the first take, with every block once.
  EXPECT_FALSE(std::filesystem::exists("take1.uef"));
  EXPECT_EQ(imageBlocks("take0.uef"), sentBlocks());
  // Where each block came from.
  EXPECT_THAT(run.log, ::testing::HasSubstr("block from take 2 (take1.raw, channel 1) at "));
  EXPECT_EQ(occurrences(run.log, "block from take"), 4u);
}

TEST_F(Takes, ABlockDamagedInEveryTakeIsVotedWhole) {
  // Each take reads PROGRAM's block 1 with a different data bit wrong.
  for (std::size_t t = 0; t < 3; ++t) {
    Tape tape = cassette();
    std::size_t cell = tape.blocks()[1].cell(Field::Data, 10 + 30 * t, 1 + 2);  // data bit 2
    tape.set(cell, tape.symbols()[cell] == '0' ? '1' : '0');
    writeFile("take" + std::to_string(t) + ".raw", recordingOf(tape));
  }
  DecoderRun run = runWexlor({"-d", "-s", "-c", "-m", "take0.raw", "take1.raw", "take2.raw"});
  std::string lines = kLines;
  std::size_t second = lines.find('\n') + 1;
  lines.insert(lines.find('\n', second), " Data CRC error repaired (combined from 3 takes)");
  EXPECT_EQ(run.listing, kListingHeader + lines);
  expectFiles();
  EXPECT_THAT(run.log, ::testing::HasSubstr("block voted over 3 takes; they disagree on byte 10 bit 2 byte 40 bit 2 "
                                            "byte 70 bit 2\n"));
}

TEST_F(Takes, TwoTakesOfABlockDamagedInBothAreWeighedByConfidence) {
  // Three weak bits in each take, too many for a repair, at other places in
  // each: a plain vote of two is a tie at each, the confidences decide.
  for (std::size_t t = 0; t < 2; ++t) {
    Tape tape = cassette();
    std::vector<std::size_t> weak;
    for (std::size_t i = 0; i < 3; ++i) {
      std::size_t byte = 20 + 60 * i + 25 * t;
      int bit = kProgram.data[256 + byte] & 1 ? 1 : 0;  // a 0 bit of the data
      for (bit = 0; bit < 8 && (kProgram.data[256 + byte] >> bit & 1); ++bit) {
      }
      weak.push_back(tape.blocks()[1].cell(Field::Data, byte, 1 + bit));
    }
    writeFile("take" + std::to_string(t) + ".raw", recordingWithWeakCells(tape, weak));
  }
  DecoderRun run = runWexlor({"-r", "-s", "-c", "-m", "take0.raw", "take1.raw"});
  std::string lines = kLines;
  std::size_t second = lines.find('\n') + 1;
  lines.insert(lines.find('\n', second), " Data CRC error repaired (combined from 2 takes)");
  EXPECT_EQ(run.listing, kListingHeader + lines);
  expectFiles();
}

TEST_F(Takes, TheChannelsOfAStereoFileAreTakes) {
  synth::Modulation how;
  how.amplitude = 0.5;
  synth::writeWav("stereo.wav", {synth::modulateLevels(losing(1), how), synth::modulateLevels(losing(2), how)}, 44100);
  DecoderRun run = runWexlor({"-s", "-c", "-w", "-m", "stereo.wav"});
  EXPECT_EQ(run.listing, kListingHeader + kLines);
  EXPECT_EQ(run.errors, "");
  expectFiles();
  // A CSW image for each channel.
  EXPECT_TRUE(std::filesystem::exists("stereo.csw"));
  EXPECT_TRUE(std::filesystem::exists("stereo-2.csw"));
  // Without -m, the first channel only.
  std::filesystem::create_directory("one");
  std::filesystem::current_path("one");
  run = runWexlor({"../stereo.wav"});
  EXPECT_THAT(run.listing, ::testing::HasSubstr(" Bad block!"));
}

TEST_F(Takes, TakesThatHoldMoreOrLessThanTheTapeGiveTheUnion) {
  // The second take starts in the middle, at PROGRAM's block 2, and the
  // first loses block 3 (DATA's); a third take is of another tape.
  Tape whole = losing(3), middle = cassette(), other = tapeOfFiles({{"OTHER", 0x3000, 0x3000, countingBytes(20, 9), false}});
  Tape late;
  late.cells(middle.symbols().substr(middle.blocks()[2].leaderStart));
  writeFile("whole.raw", recordingOf(whole));
  writeFile("late.raw", recordingOf(late));
  writeFile("other.raw", recordingOf(other));
  DecoderRun run = runWexlor({"-s", "-c", "-m", "whole.raw", "late.raw", "other.raw"});
  EXPECT_EQ(run.listing, kListingHeader + kLines + "OTHER\t3000\t3000\t0\t14\t80\n");
  EXPECT_EQ(readFile("PROGRAM"), kProgram.data);
  EXPECT_EQ(readFile("DATA"), kData.data);
  EXPECT_EQ(readFile("OTHER"), countingBytes(20, 9));
  EXPECT_EQ(readText("__CATALOG__"), kCatalogue + "\"OTHER\"                3000     3000   14    0\"OTHER\"\n");
}

TEST_F(Takes, AFileSavedTwiceOnTheTapeIsKeptTwice) {
  // DATA twice; each take loses one of its copies.
  auto twice = [](std::size_t lose) {
    Tape tape;
    tape.file(kData).file(kData).leader(100);
    tape.fade(tape.blocks()[lose].cell(Field::Data, 10), 30, 0.0);
    return tape;
  };
  writeFile("a.raw", recordingOf(twice(1)));
  writeFile("b.raw", recordingOf(twice(0)));
  DecoderRun run = runWexlor({"-u", "-m", "a.raw", "b.raw"});
  EXPECT_EQ(run.listing, kListingHeader + "DATA\t1900\t1900\t0\t28\t81\nDATA\t1900\t1900\t0\t28\t81\n");
  std::vector<uint8_t> block = synth::blockBytes(synth::fileBlocks(kData)[0]);
  EXPECT_EQ(imageBlocks("a.uef"), (std::vector<std::vector<uint8_t>>{block, block}));
}

TEST_F(Takes, ATakeThatCannotBeOpenedIsReportedAndTheOthersMerge) {
  writeFile("a.raw", recordingOf(losing(0)));
  writeFile("b.raw", recordingOf(losing(1)));
  DecoderRun run = runWexlor({"-s", "-c", "-m", "a.raw", "missing.raw", "b.raw"});
  EXPECT_THAT(run.listing, ::testing::StartsWith("Sample file not found.\n\n"));
  EXPECT_THAT(run.listing, ::testing::EndsWith(kListingHeader + kLines));
  EXPECT_EQ(run.errors, "wexlor: cannot open \"missing.raw\": No such file or directory\n");
  EXPECT_EQ(run.status, 1);
  expectFiles();
}

TEST_F(Takes, ATakeAloneReadsAsWithoutTakes) {
  for (const char* dir : {"plain", "takes"}) std::filesystem::create_directories(dir);
  Tape tape = losing(1);
  writeFile("tape.raw", recordingOf(tape));
  std::filesystem::current_path("plain");
  DecoderRun plain = runWexlor({"-d", "-s", "-c", "-u", "-w", "../tape.raw"});
  std::filesystem::current_path("../takes");
  DecoderRun takes = runWexlor({"-d", "-s", "-c", "-u", "-w", "-m", "../tape.raw", "-m-"});
  std::filesystem::current_path("..");
  EXPECT_EQ(takes.listing, plain.listing);
  EXPECT_EQ(takes.errors, plain.errors);
  EXPECT_THAT(plain.listing, ::testing::HasSubstr(" Bad block!"));
  for (const char* file : {"PROGRAM", "DATA", "__CATALOG__", "tape.uef", "tape.csw"})
    EXPECT_EQ(readFile(std::filesystem::path("takes") / file), readFile(std::filesystem::path("plain") / file)) << file;
  // The log, but for where each block came from.
  std::string log = takes.log;
  for (std::size_t at; (at = log.find("block from take")) != std::string::npos;) log.erase(at, log.find('\n', at) + 1 - at);
  EXPECT_EQ(log, plain.log);
}

TEST_F(Takes, StandardInputGivesOnlyItsFirstChannel) {
  synth::Modulation how;
  how.amplitude = 0.5;
  synth::writeWav("stereo.wav", {synth::modulateLevels(losing(1), how), synth::modulateLevels(losing(2), how)}, 44100);
  std::vector<uint8_t> bytes = readFile("stereo.wav");
  DecoderRun run = runWexlor({"-m", "-"}, std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(run.errors, "wexlor: standard input: only the first channel is read\n");
  EXPECT_THAT(run.listing, ::testing::HasSubstr("PROGRAM\te00\t8023\t1\t100\t0 Bad block!\n"));
  EXPECT_EQ(run.status, 0);
}

TEST_F(Takes, SwitchesAnywhereInAGroupCountForTheWholeGroup) {
  for (std::size_t t = 0; t < 3; ++t) writeFile("take" + std::to_string(t) + ".raw", recordingOf(losing(t)));
  const std::vector<std::vector<std::string>> runs{
      {"-m", "-u", "-s", "-c", "../take0.raw", "../take1.raw", "../take2.raw"},
      {"-u", "-s", "-c", "-m", "../take0.raw", "../take1.raw", "../take2.raw"},
      {"-m", "../take0.raw", "-u", "-s", "../take1.raw", "-c", "../take2.raw"},
  };
  for (std::size_t r = 0; r < runs.size(); ++r) {
    std::string dir = "run" + std::to_string(r);
    std::filesystem::create_directory(dir);
    std::filesystem::current_path(dir);
    DecoderRun run = runWexlor(runs[r]);
    EXPECT_EQ(run.listing, kListingHeader + kLines) << r;
    EXPECT_EQ(run.errors, "") << r;
    expectFiles();
    EXPECT_EQ(imageBlocks("take0.uef"), sentBlocks()) << r;
    std::filesystem::current_path("..");
  }
  // A switch in force after its group; one switched off in the group is off
  // for it, and a message of a switch comes before the group's listing.
  DecoderRun run = runWexlor({"-s", "-m", "-s-", "-x", "take0.raw", "take1.raw", "-m-", "take2.raw"});
  EXPECT_EQ(run.errors, "unknown switch -x\n");
  EXPECT_EQ(run.listing.find("Wexlor - version"), 0u);
  EXPECT_FALSE(std::filesystem::exists("DATA"));
  EXPECT_EQ(run.status, 1);
}

namespace {

// Takes of one tape whose PROGRAM block 1 is bad on the tape itself (its
// stored data checksum is wrong, as recorded), each take with one more bad
// bit of its own in that block.
struct BadOnTape {
  synth::BlockSpec spec = synth::fileBlocks(kProgram)[1];
  std::vector<uint8_t> tapeBytes;
  BadOnTape() {
    spec.dataCrc = static_cast<uint16_t>(synth::xmodemCrc(spec.data) ^ 0x0101);
    tapeBytes = synth::blockBytes(spec);
  }
  Tape tape() const {
    Tape tape;
    std::vector<synth::BlockSpec> blocks = synth::fileBlocks(kProgram);
    blocks[1] = spec;
    for (const synth::BlockSpec& b : blocks) tape.block(b);
    return tape.leader(100);
  }
  Tape take(std::size_t badByte, int badBit) const {
    Tape tape = this->tape();
    std::size_t cell = tape.blocks()[1].cell(Field::Data, badByte, 1 + badBit);
    tape.set(cell, tape.symbols()[cell] == '0' ? '1' : '0');
    return tape;
  }
};

// How many bits two runs of bytes differ in.
int bitsApart(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int bits = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) bits += __builtin_popcount(a[i] ^ b[i]);
  return bits + 8 * static_cast<int>(std::max(a.size(), b.size()) - std::min(a.size(), b.size()));
}

}  // namespace

TEST_F(Takes, ABlockBadOnTheTapeKeepsTheVoteOfItsCopies) {
  BadOnTape bad;
  std::mt19937 random(33);
  for (int round = 0; round < 4; ++round) {
    std::vector<std::string> names;
    std::vector<std::vector<uint8_t>> copies;
    for (int t = 0; t < 3; ++t) {
      std::size_t byte = 16 + (random() % 220);
      int bit = static_cast<int>(random() % 8);
      Tape tape = bad.take(byte, bit);
      std::string name = "r" + std::to_string(round) + "t" + std::to_string(t) + ".raw";
      writeFile(name, recordingOf(tape));
      names.push_back(name);
      std::vector<uint8_t> copy = bad.tapeBytes;
      copy[copy.size() - bad.spec.data.size() - 2 + byte] ^= static_cast<uint8_t>(1u << bit);
      copies.push_back(copy);
    }
    for (bool recovery : {false, true}) {
      std::vector<std::string> args{"-d", "-u", "-m"};
      if (recovery) args.insert(args.begin(), "-r");
      args.insert(args.end(), names.begin(), names.end());
      DecoderRun run = runWexlor(args);
      EXPECT_THAT(run.listing, ::testing::HasSubstr("PROGRAM\te00\t8023\t1\t100\t0 Data CRC error!\n")) << round;
      std::vector<uint8_t> voted = imageBlocks(names[0].substr(0, names[0].size() - 4) + ".uef")[1];
      EXPECT_EQ(voted, bad.tapeBytes) << round << (recovery ? " -r" : "");
      int closest = 1 << 30;
      for (const auto& copy : copies) closest = std::min(closest, bitsApart(copy, bad.tapeBytes));
      EXPECT_LE(bitsApart(voted, bad.tapeBytes), closest);
      EXPECT_THAT(run.log, ::testing::HasSubstr("; not mended, the vote's bytes kept\n"));
    }
  }
  // Two takes as the channels of one stereo file, read with confidences,
  // each with its own bad bit weak: at each bit the more confident copy.
  synth::Modulation how;
  how.amplitude = 0.5;
  auto weakTake = [&](std::size_t byte, int bit) {
    std::vector<float> r = synth::modulateLevels(bad.tape(), how), w = synth::modulateLevels(bad.take(byte, bit), how);
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = 0.4f * r[i] + 0.6f * w[i];
    return r;
  };
  synth::writeWav("stereo.wav", {weakTake(40, 3), weakTake(200, 5)}, 44100);
  DecoderRun run = runWexlor({"-r", "-u", "-m", "stereo.wav"});
  EXPECT_THAT(run.listing, ::testing::HasSubstr("PROGRAM\te00\t8023\t1\t100\t0 Data CRC error!\n"));
  EXPECT_EQ(bitsApart(imageBlocks("stereo.uef")[1], bad.tapeBytes), 0);
}

namespace {

// A copy of a block as a take read it: some data bits wrong (counted from
// the first data byte), perhaps its load address misread in a header whose
// checksum then fails.
Block copyOf(const synth::BlockSpec& spec, const std::vector<int>& wrongBits = {}, bool loadMisread = false) {
  Block b;
  b.tapeBytes = synth::blockBytes(spec);
  b.dataOffset = static_cast<uint32_t>(b.tapeBytes.size() - spec.data.size() - (spec.data.empty() ? 0 : 2));
  std::size_t nameEnd = 1 + spec.name.size();
  if (loadMisread) b.tapeBytes[nameEnd + 1 + tape::kLoadAt] ^= 0x10;
  b.fieldsFromHeader();
  for (int bit : wrongBits) b.tapeBytes[b.dataOffset + static_cast<std::size_t>(bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));
  if (b.length > 0) {
    b.dataCrc = tape::storedChecksum(b.tapeBytes.data() + b.tapeBytes.size() - 2);
    b.dataVerdict = tape::checksumHolds(b.tapeBytes.data() + b.dataOffset, std::size_t{b.length} + 2) ? Verdict::Holds
                                                                                                      : Verdict::Fails;
  }
  return b;
}

struct Merged : TapeHandler {
  std::vector<Block> blocks;
  void on(const BlockRead& read) override { blocks.push_back(read.block); }
  // name, number and the take of each block, counting takes from 1.
  std::string summary() const {
    std::string text;
    for (const Block& b : blocks)
      text += (text.empty() ? "" : " ") + b.nameText() + std::to_string(b.number) + "/" + std::to_string(b.take + 1);
    return text;
  }
};

Merged merge(const std::vector<std::vector<Block>>& takes, bool recovery = false, std::string* log = nullptr) {
  std::ostringstream debug;
  TakeMerger merger(debug);
  int64_t at = 1000;
  for (std::size_t t = 0; t < takes.size(); ++t) {
    TapeSink& take = merger.take("take.raw", static_cast<int>(t + 1));
    take.handle(RecordingStart{});
    for (Block block : takes[t]) {
      block.startBitAt = at;
      block.endAt = at += 20000;
      take.handle(BlockRead{block});
    }
    take.handle(RecordingEnd{});
  }
  Merged merged;
  RecordingStart start;
  start.recovery = recovery;
  merger.merge(merged, start);
  if (log) *log = debug.str();
  return merged;
}

synth::BlockSpec blockOfFile(const char* name, uint16_t number, bool last = false) {
  synth::BlockSpec spec;
  spec.name = name;
  spec.load = spec.exec = 0x1900;
  spec.number = number;
  spec.flag = last ? tape::kLastBlockFlag : 0;
  spec.data = countingBytes(256, number);
  return spec;
}

}  // namespace

// How the takes are lined up into the tape's blocks (see take_merger.h).
TEST(TakeMergerRules, TheTakesAreLinedUpIntoTheUnionOfTheirBlocks) {
  Block a0 = copyOf(blockOfFile("A", 0)), a1 = copyOf(blockOfFile("A", 1)), a2 = copyOf(blockOfFile("A", 2, true));
  Block b0 = copyOf(blockOfFile("B", 0, true));
  // A2 with its number misread (its header checksum fails).
  Block numberMisread = a2;
  numberMisread.tapeBytes[1 + 1 + 1 + tape::kNumberAt] ^= 0x40;
  numberMisread.fieldsFromHeader();
  const struct {
    const char* rule;
    std::vector<std::vector<Block>> takes;
    std::string merged;
  } cases[] = {
      {"the first take leads", {{a0, a1, a2}, {a0, a1, a2}}, "A0/1 A1/1 A2/1"},
      {"a block one take lost comes from another", {{a0, a2}, {a0, a1, a2}}, "A0/1 A1/2 A2/1"},
      {"a take that starts late", {{a0, a1}, {a1, a2}}, "A0/1 A1/1 A2/2"},
      {"a take of another tape goes after", {{a0}, {b0}}, "A0/1 B0/2"},
      {"a file saved twice is kept twice", {{b0, b0}, {b0, b0}}, "B0/1 B0/1"},
      {"a header with a field misread is the tape's next block",
       {{a0, a1, a2}, {a0, copyOf(blockOfFile("A", 1), {}, true), a2}}, "A0/1 A1/1 A2/1"},
      {"a block of only a later take goes after the block it follows", {{a0, a2}, {a1, a2}, {a0, a1}},
       "A0/1 A1/2 A2/1"},
      {"and after the blocks of its file before it that it lacks", {{a0, a1, b0}, {a0, a2}}, "A0/1 A1/1 A2/2 B0/1"},
      {"a header with its number misread is the next block after those the take lacks",
       {{a0, a1, numberMisread}, {a0, a2}}, "A0/1 A1/1 A2/2"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge(c.takes).summary(), c.merged) << c.rule;
}

// Which copy of a block the merge hands on, and what a vote makes of
// copies that all fail (see take_merger.h).
TEST(TakeMergerRules, EachBlockIsItsBestCopyOrTheVoteOfItsCopies) {
  synth::BlockSpec spec = blockOfFile("A", 1);
  const std::vector<uint8_t> right = synth::blockBytes(spec);
  Block clean = copyOf(spec), repaired = copyOf(spec);
  repaired.dataVerdict = Verdict::Repaired;
  repaired.repairs.push_back({false, 3, 1, 0});
  const struct {
    const char* rule;
    std::vector<Block> copies;
    bool recovery;
    int take;  // the copy's, counting from 1
    Verdict data;
    int bitsFromRight;
    const char* log;
  } cases[] = {
      {"a copy whose checksum holds, wherever it is", {copyOf(spec, {77}), clean}, false, 2, Verdict::Holds, 0, ""},
      {"a copy read clean before a repaired one", {repaired, clean}, true, 2, Verdict::Holds, 0, ""},
      {"three copies, each wrong in another bit, combined", {copyOf(spec, {5}), copyOf(spec, {900}), copyOf(spec, {1500})},
       false, 1, Verdict::Combined, 0, "block voted over 3 takes; they disagree on byte 0 bit 5 byte 112 bit 4 byte 187 bit 4\n"},
      {"two copies whose wrong bits form a checksum codeword", {copyOf(spec, {99}), copyOf(spec, {0, 2, 50})}, false,
       1, Verdict::Combined, 0, ""},
      {"two plain copies that no vote mends: the higher-ranked", {copyOf(spec, {100, 200}), copyOf(spec, {100, 300})},
       false, 1, Verdict::Fails, 2, "; not mended, the copy of take 1 kept\n"},
      {"three copies that no vote mends: the vote's bytes", {copyOf(spec, {100, 200}), copyOf(spec, {100, 300}),
       copyOf(spec, {100, 400})}, false, 1, Verdict::Fails, 1, "; not mended, the vote's bytes kept\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<Block>> takes;
    for (const Block& copy : c.copies) takes.push_back({copy});
    std::string log;
    Merged merged = merge(takes, c.recovery, &log);
    ASSERT_EQ(merged.blocks.size(), 1u) << c.rule;
    const Block& b = merged.blocks[0];
    EXPECT_EQ(b.take + 1, c.take) << c.rule;
    EXPECT_EQ(b.dataVerdict, c.data) << c.rule;
    EXPECT_EQ(bitsApart(b.tapeBytes, right), c.bitsFromRight) << c.rule;
    EXPECT_THAT(log, ::testing::HasSubstr(c.log)) << c.rule;
  }
}

TEST_F(Takes, TheMergeHoldsEveryBlockThatATakeReadsAlone) {
  // Takes of the two files with dropouts and hiss at other places in each,
  // read alone and merged, with the standard reader and with -r.
  synth::Modulation how;
  how.amplitude = 0.6;
  std::vector<float> clean = synth::modulateLevels(cassette(), how);
  for (unsigned seed : {1u, 2u}) {
    std::vector<std::string> names;
    for (unsigned t = 0; t < 3; ++t) {
      synth::Signal x = clean;
      synth::dropouts(x, 44100, 0.05, 1.5, 10 * seed + t);
      synth::addNoise(x, 44100, 24, 100 * seed + t, 4000);
      names.push_back("s" + std::to_string(seed) + "t" + std::to_string(t) + ".wav");
      synth::writeWav(names.back(), x, 44100);
    }
    for (bool recovery : {false, true}) {
      std::set<std::vector<uint8_t>> readAlone;
      for (const std::string& name : names) {
        std::string dir = "alone-" + name + (recovery ? "-r" : "");
        std::filesystem::create_directory(dir);
        std::filesystem::current_path(dir);
        runWexlor(recovery ? std::vector<std::string>{"-r", "-u", "../" + name} : std::vector<std::string>{"-u", "../" + name});
        if (std::filesystem::exists(name.substr(0, name.size() - 4) + ".uef"))
          for (const auto& block : imageBlocks(name.substr(0, name.size() - 4) + ".uef")) readAlone.insert(block);
        std::filesystem::current_path("..");
      }
      std::string dir = "merged" + std::to_string(seed) + (recovery ? "-r" : "");
      std::filesystem::create_directory(dir);
      std::filesystem::current_path(dir);
      std::vector<std::string> args{"-u", "-m"};
      if (recovery) args.insert(args.begin(), "-r");
      for (const std::string& name : names) args.push_back("../" + name);
      runWexlor(args);
      std::string image = names[0].substr(0, names[0].size() - 4) + ".uef";
      std::vector<std::vector<uint8_t>> merged;
      if (std::filesystem::exists(image)) merged = imageBlocks(image);
      std::filesystem::current_path("..");
      // Every block a take read as it was sent is in the merge, and the
      // takes alone did not read everything.
      std::size_t held = 0;
      for (const std::vector<uint8_t>& sent : sentBlocks())
        if (readAlone.count(sent)) {
          ++held;
          EXPECT_NE(std::find(merged.begin(), merged.end(), sent), merged.end()) << seed << (recovery ? " -r" : "");
        }
      EXPECT_GT(held, 0u);
    }
  }
}

TEST_F(Takes, TheMergeIsTheSameWhateverTheOrderOfTheTakes) {
  // One take reads PROGRAM's block 1 with its load and execution addresses
  // wrong (its header checksum fails), the other cleanly: either way round
  // the block is one block, and the file whole.
  Tape damaged = cassette();
  for (Field field : {Field::Load, Field::Exec}) {
    std::size_t cell = damaged.blocks()[1].cell(field, 1, 3);
    damaged.set(cell, damaged.symbols()[cell] == '0' ? '1' : '0');
  }
  expectWholeInEitherOrder(damaged, cassette());
}

TEST_F(Takes, ABlockWithADropoutAtAnotherPlaceInEachTakeIsRebuilt) {
  // Each take falls silent inside PROGRAM's block 1, at data byte 20, 120
  // and 220: each take's reading of the block holds the bits it has, in
  // their places (with -r the recovery reader's; without, its copy read
  // through the standard reader's failed attempt), and the vote has a copy
  // of every bit. Alone, the standard reader fails on the block in each.
  for (std::size_t t = 0; t < 3; ++t) {
    Tape tape = cassette();
    tape.fade(tape.blocks()[1].cell(Field::Data, 20 + 100 * t), 40, 0.0);
    writeFile("take" + std::to_string(t) + ".raw", recordingOf(tape));
  }
  EXPECT_THAT(runWexlor({"take1.raw"}).listing, ::testing::HasSubstr("Bad block!"));
  for (bool recovery : {true, false}) {
    SCOPED_TRACE(recovery ? "-r" : "without -r");
    for (const char* file : {"PROGRAM", "DATA", "__CATALOG__", "take0.uef"}) std::filesystem::remove(file);
    std::vector<std::string> args{"-s", "-c", "-u", "-m", "take0.raw", "take1.raw", "take2.raw"};
    if (recovery) args.insert(args.begin(), "-r");
    DecoderRun run = runWexlor(args);
    std::string lines = kLines;
    std::size_t second = lines.find('\n') + 1;
    lines.insert(lines.find('\n', second), " Data CRC error repaired (combined from 3 takes)");
    EXPECT_EQ(run.listing, kListingHeader + lines);
    EXPECT_EQ(run.status, 0);
    expectFiles();
    EXPECT_EQ(imageBlocks("take0.uef"), sentBlocks());
  }
}

TEST_F(Takes, ThreeTakesSilentAtOtherPlacesUnderHissRebuildTheBlock) {
  // As above, under hiss at 14 dB, and silent for 48 bits: in the hiss of
  // the dropout the reader's clock slips, and the bits after it are framed
  // again, each byte in its place, so the vote still has three copies.
  synth::Modulation how;
  how.amplitude = 0.6;
  std::vector<std::string> args{"-r", "-s", "-c", "-u", "-m"};
  for (std::size_t t = 0; t < 3; ++t) {
    Tape tape = cassette();
    tape.fade(tape.blocks()[1].cell(Field::Data, 30 + 90 * t), 48, 0.0);
    synth::Signal x = synth::modulateLevels(tape, how);
    synth::addNoise(x, 44100, 14, 21 + static_cast<unsigned>(t), 4000);
    std::string name = "take" + std::to_string(t) + ".wav";
    synth::writeWav(name, x, 44100);
    args.push_back(name);
  }
  DecoderRun run = runWexlor(args);
  std::string lines = kLines;
  std::size_t second = lines.find('\n') + 1;
  lines.insert(lines.find('\n', second), " Data CRC error repaired (combined from 3 takes)");
  EXPECT_EQ(run.listing, kListingHeader + lines);
  expectFiles();
  EXPECT_EQ(imageBlocks("take0.uef"), sentBlocks());
}

TEST_F(Takes, ACopyNoChecksumProvesLeavesTheFailedAttempt) {
  // Two takes silent at the same place in PROGRAM's block 1: their copies
  // read through the failure agree on the wrong bits, and nothing proves
  // them; the merge lists and saves what one take alone does, and its image
  // holds the take's own reading of the block, not the copy.
  Tape tape = cassette();
  tape.fade(tape.blocks()[1].cell(Field::Data, 120), 40, 0.0);
  writeFile("take0.raw", recordingOf(tape));
  writeFile("take1.raw", recordingOf(tape));
  DecoderRun alone = runWexlor({"-s", "take0.raw"});
  std::vector<uint8_t> program = readFile("PROGRAM");
  std::filesystem::remove("PROGRAM");
  DecoderRun merged = runWexlor({"-s", "-u", "-m", "take0.raw", "take1.raw"});
  EXPECT_THAT(alone.listing, ::testing::HasSubstr("\t1\t100\t0 Bad block!\n"));
  EXPECT_EQ(merged.listing, alone.listing);
  EXPECT_EQ(merged.status, alone.status);
  EXPECT_EQ(readFile("PROGRAM"), program);
  std::vector<std::vector<uint8_t>> sent = sentBlocks(), image = imageBlocks("take0.uef");
  ASSERT_GE(image.size(), 4u);
  EXPECT_EQ(image.front(), sent[0]);
  EXPECT_EQ(std::vector(image.end() - 2, image.end()), std::vector(sent.end() - 2, sent.end()));
  EXPECT_EQ(std::find(image.begin(), image.end(), sent[1]), image.end());
  for (auto chunk = image.begin() + 1; chunk != image.end() - 2; ++chunk) EXPECT_LT(chunk->size(), sent[1].size());
}

TEST_F(Takes, ACopyReadThroughAFailureStandsWhereItsChecksumsHold) {
  // PROGRAM's block 1: one take with a stop bit lost (the standard reader
  // gives up there, but the copy read through it holds), the other silent
  // inside it: the first take's copy is the block, in the listing, the file
  // and the image.
  Tape stop = cassette(), silent = cassette();
  stop.set(stop.blocks()[1].cell(Field::Data, 50, 9), '0');
  silent.fade(silent.blocks()[1].cell(Field::Data, 120), 40, 0.0);
  writeFile("stop.raw", recordingOf(stop));
  EXPECT_THAT(runWexlor({"stop.raw"}).listing, ::testing::HasSubstr("\t1\t100\t0 Bad block!\n"));
  expectWholeInEitherOrder(stop, silent);
  DecoderRun run = runWexlor({"-u", "-m", "first.raw", "second.raw"});
  EXPECT_EQ(run.listing, kListingHeader + kLines);
  EXPECT_EQ(imageBlocks("first.uef"), sentBlocks());
}

TEST_F(Takes, ABlockReadWholeGoesBeforeACopyReadThroughAFailure) {
  // PROGRAM's block 1: a data bit wrong in one take (read whole, its data
  // checksum fails), silent inside it in the other, which comes first. The
  // two copies do not vote the block whole; the copy read whole stands.
  Tape bit = cassette(), silent = cassette();
  std::size_t cell = bit.blocks()[1].cell(Field::Data, 77, 4);
  bit.set(cell, bit.symbols()[cell] == '0' ? '1' : '0');
  silent.fade(silent.blocks()[1].cell(Field::Data, 120), 40, 0.0);
  writeFile("bit.raw", recordingOf(bit));
  writeFile("silent.raw", recordingOf(silent));
  DecoderRun alone = runWexlor({"bit.raw"});
  DecoderRun run = runWexlor({"-m", "silent.raw", "bit.raw"});
  EXPECT_THAT(alone.listing, ::testing::HasSubstr("\t1\t100\t0 Data CRC error!\n"));
  EXPECT_EQ(run.listing, alone.listing);
}

TEST_F(Takes, AHeaderDamagedInOneTakeAndTheDataInAnotherMakeOneWholeBlock) {
  // PROGRAM's block 1: a bit of its length wrong in one take (its header
  // fails), a data bit wrong in the other (its data fails); in either order.
  Tape header = cassette(), data = cassette();
  std::size_t cell = header.blocks()[1].cell(Field::Number, 0, 6);
  header.set(cell, header.symbols()[cell] == '0' ? '1' : '0');
  cell = data.blocks()[1].cell(Field::Data, 77, 4);
  data.set(cell, data.symbols()[cell] == '0' ? '1' : '0');
  expectWholeInEitherOrder(header, data);
}

TEST_F(Takes, ABlockWhoseHeaderIsMisreadInManyFieldsIsKnownByItsData) {
  // One take reads PROGRAM's block 1 with a letter of its name, its load
  // and its execution address wrong (its header fails, three fields of six
  // differ): its data is the next block's of the other take, so it is that
  // block, once, in either order.
  Tape damaged = cassette();
  for (auto [field, byte] : {std::pair{Field::Name, 2}, {Field::Load, 1}, {Field::Exec, 1}}) {
    std::size_t cell = damaged.blocks()[1].cell(field, static_cast<std::size_t>(byte), 3);
    damaged.set(cell, damaged.symbols()[cell] == '0' ? '1' : '0');
  }
  expectWholeInEitherOrder(damaged, cassette());
}

namespace {

// A file of 11 blocks (2,750 bytes).
const CassetteFile kBig{"BIG", 0x1900, 0x1900, countingBytes(2750, 5), false};

// Take `t` of three, played 3 % slow with wow of 2 % at a rate of its own
// (so that the takes drift apart) and the flutter given, under hiss at the
// level given below 4 kHz, written to takeT.wav; returns the file's name.
std::string driftingTake(const synth::Signal& clean, int t, double flutter, double hissDb, unsigned seed) {
  synth::Signal x = synth::played(clean, 44100, 44100, 0.97, 0.02, 0.4 + 0.1 * t, flutter, 7 + t);
  synth::addNoise(x, 44100, hissDb, seed, 4000);
  synth::scaleToPeak(x, 0.8);
  std::string name = "take" + std::to_string(t) + ".wav";
  synth::writeWav(name, x, 44100);
  return name;
}

// The listing's lines of kBig, with a mark after one block's.
std::string bigLines(unsigned marked = 99, const char* mark = "") {
  std::string lines;
  for (unsigned n = 0; n < 11; ++n) {
    char line[96];
    std::snprintf(line, sizeof line, "BIG\t1900\t1900\t%x\t%x\t%x%s\n", n, n < 10 ? 0x100 : 0xBE, n < 10 ? 0 : 0x80,
                  n == marked ? mark : "");
    lines += line;
  }
  return lines;
}

}  // namespace

TEST_F(Takes, ThreeDriftingTakesEachSilentInOneBlockRebuildIt) {
  // Three takes of a file of 11 blocks, each 3 % slow with wow of 2 % at its
  // own rate (so that they drift apart, up to 12 ms over a block), under
  // hiss at 14 dB, each silent for 48 bits at another place in block 4:
  // each take's copy of it holds its bits in their places, at its own pace,
  // and the block is voted whole, once.
  std::vector<std::string> args{"-r", "-s", "-m"};
  for (int t = 0; t < 3; ++t) {
    Tape tape = tapeOfFiles({kBig});
    tape.fade(tape.blocks()[4].cell(Field::Data, static_cast<std::size_t>(40 + 80 * t)), 48, 0.0);
    args.push_back(driftingTake(synth::modulateLevels(tape, synth::Modulation{}), t, 0, 14,
                                31 + static_cast<unsigned>(t)));
  }
  DecoderRun run = runWexlor(args);
  EXPECT_EQ(run.listing, kListingHeader + bigLines(4, " Data CRC error repaired (combined from 3 takes)"));
  EXPECT_EQ(readFile("BIG"), kBig.data);
}

TEST_F(Takes, ThreeDriftingTakesUnderHissGiveEachBlockOnce) {
  // A file of 11 blocks, three takes each 3 % slow with wow of 2 % (each at
  // its own rate, so that they drift apart) and flutter of 1 %, under hiss
  // at 10 dB: one take misreads a header into a block of no length and a
  // garbled name, which is still block 3 (its number, addresses and flag);
  // the merge has every block once and the file whole.
  synth::Signal clean = synth::modulateLevels(tapeOfFiles({kBig}), synth::Modulation{});
  std::vector<std::string> args{"-r", "-s", "-u", "-m"};
  for (int t = 0; t < 3; ++t) args.push_back(driftingTake(clean, t, 0.01, 10, 11 + static_cast<unsigned>(t)));
  DecoderRun run = runWexlor(args);
  EXPECT_EQ(run.listing, kListingHeader + bigLines());
  EXPECT_EQ(readFile("BIG"), kBig.data);
  std::vector<std::vector<uint8_t>> sent;
  for (const synth::BlockSpec& spec : synth::fileBlocks(kBig)) sent.push_back(synth::blockBytes(spec));
  EXPECT_EQ(imageBlocks("take0.uef"), sent);
}
