#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/decoder_harness.h"

using ::testing::HasSubstr;
using ::testing::Not;

using namespace testing_support;
using synth::BlockSpec;
using synth::CassetteFile;
using synth::Field;
using synth::Tape;

namespace {

const CassetteFile kHello{"HELLO", 0xE00, 0xF00, countingBytes(600), false};
const CassetteFile kNext{"NEXT", 0x1900, 0x1900, countingBytes(10, 5), false};

BlocksRead read(const Tape& tape, int rate = 44100) { return readBlocks(recordingOf(tape, rate)); }

BlockSpec helloBlock(uint16_t number, std::vector<uint8_t> data, uint8_t flag = 0) {
  BlockSpec block;
  block.name = "HELLO";
  block.load = 0xE00;
  block.exec = 0xF00;
  block.number = number;
  block.flag = flag;
  block.data = std::move(data);
  return block;
}

const char kHelloLines[] =
    "HELLO\te00\tf00\t0\t100\t0\n"
    "HELLO\te00\tf00\t1\t100\t0\n"
    "HELLO\te00\tf00\t2\t58\t80\n";

}  // namespace

TEST(BlockReader, AFileOfThreeBlocksIsReadWhole) {
  for (int rate : {22050, 44100}) {
    BlocksRead got = read(tapeOfFiles({kHello}), rate);
    EXPECT_EQ(got.listing, kHelloLines) << rate;
    EXPECT_EQ(got.blocks, seenBlocks(synth::fileBlocks(kHello))) << rate;
  }
}

TEST(BlockReader, EachBlockKnowsWhereItLayInTheRecording) {
  synth::Modulation how;
  Tape tape = tapeOfFiles({kHello});
  BlocksRead got = readBlocks(synth::modulate(tape, how));
  ASSERT_EQ(got.positions.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const synth::BlockOnTape& block = tape.blocks()[i];
    // The start bit begins at its first flank, half a high-tone cycle into
    // the cell at the latest; the last bit ends with its last rising flank.
    auto [start, end] = got.positions[i];
    EXPECT_NEAR(static_cast<double>(start), static_cast<double>(synth::sampleOfCell(block.start, how)), 10) << i;
    EXPECT_NEAR(static_cast<double>(end), static_cast<double>(synth::sampleOfCell(block.end(), how)), 10) << i;
  }
}

TEST(BlockReader, HeaderFieldsAndNamesAtTheirLimits) {
  BlockSpec empty;
  empty.name = "ABCDEFGHIJ";  // ten characters, the most a name may have
  empty.load = 0xFFFF1900;
  empty.exec = 0x8023;
  empty.number = 0x1234;
  empty.flag = 0x81;
  BlockSpec badHeaderCrc = helloBlock(0, countingBytes(3), 0x80);
  badHeaderCrc.headerCrc = 0xBEEF;
  BlocksRead got = read(Tape().block(empty).block(badHeaderCrc).leader(100));
  // A block of length 0 has no data and no data checksum; a wrong header
  // checksum goes unnoticed.
  EXPECT_EQ(got.listing,
            "ABCDEFGHIJ\tffff1900\t8023\t1234\t0\t81\n"
            "HELLO\te00\tf00\t0\t3\t80\n");
  EXPECT_EQ(got.blocks, seenBlocks({empty, badHeaderCrc}));
  EXPECT_THAT(got.log, Not(HasSubstr("crc")));
}

TEST(BlockReader, ANameTooLongAbandonsTheBlockAndTheNextOneIsRead) {
  BlockSpec tooLong = helloBlock(0, countingBytes(256));
  tooLong.name = "ABCDEFGHIJK";
  BlockSpec next = helloBlock(1, countingBytes(9), 0x80);
  BlocksRead got = read(Tape().block(tooLong).block(next).leader(100));
  EXPECT_EQ(got.listing,
            "ABCDEFGHIJK Bad block!\n"
            "HELLO\te00\tf00\t1\t9\t80\n");
  EXPECT_EQ(got.blocks, seenBlocks({next}));
  EXPECT_THAT(got.log, HasSubstr("filename too long at "));
}

TEST(BlockReader, OddSyncBytesLeadToANewSearch) {
  Tape tape;
  tape.leader(600).byte(0xAA).leader(600).byte(0x55);
  BlockSpec block = helloBlock(0, countingBytes(20), 0x80);
  tape.block(block).leader(100);
  BlocksRead got = read(tape);
  EXPECT_EQ(got.listing, "HELLO\te00\tf00\t0\t14\t80\n");
  EXPECT_EQ(got.blocks, seenBlocks({block}));
  EXPECT_THAT(got.log, HasSubstr("sync bug fix byte (&AA) found\n"));
  EXPECT_THAT(got.log, HasSubstr("bad sync byte 55\n"));
}

TEST(BlockReader, ADataChecksumMismatchIsListedLoggedAndTheBlockKept) {
  BlockSpec damaged = helloBlock(0, countingBytes(256));
  damaged.dataCrc = 0x1234;
  BlockSpec next = helloBlock(1, {1, 2}, 0x80);
  std::vector<uint8_t> samples = recordingOf(Tape().block(damaged).block(next).leader(100));
  BlocksRead got = readBlocks(samples);
  EXPECT_EQ(got.listing,
            "HELLO\te00\tf00\t0\t100\t0 Data CRC error!\n"
            "HELLO\te00\tf00\t1\t2\t80\n");
  EXPECT_EQ(got.blocks, seenBlocks({damaged, next}));
  char expected[64];
  std::snprintf(expected, sizeof expected, "data crc failed (read 1234, calculated %x)\n",
                synth::xmodemCrc(countingBytes(256)));
  EXPECT_THAT(got.log, HasSubstr(expected)) << got.log;
  // The log goes back to decimal after the hexadecimal line.
  EXPECT_THAT(got.log, HasSubstr("end of file at " + std::to_string(samples.size() + 1)));
}

TEST(BlockReader, ADamagedBlockIsMarkedAndTheDecoderRecovers) {
  for (int rate : {22050, 44100}) {
    Tape tape = tapeOfFiles({kHello, kNext});
    // The stop bit of data byte 100 of block 1 becomes a 0.
    tape.set(tape.blocks()[1].cell(Field::Data, 100, 9), '0');
    BlocksRead got = read(tape, rate);
    EXPECT_EQ(got.listing,
              "HELLO\te00\tf00\t0\t100\t0\n"
              "HELLO\te00\tf00\t1\t100\t0 Bad block!\n"
              "HELLO\te00\tf00\t2\t58\t80\n"
              "NEXT\t1900\t1900\t0\ta\t80\n")
        << rate;
    auto hello = synth::fileBlocks(kHello);
    EXPECT_EQ(got.blocks, seenBlocks({hello[0], hello[2], synth::fileBlocks(kNext)[0]})) << rate;
    EXPECT_THAT(got.log, HasSubstr("expected stop bit (1) at "));
  }
}

TEST(BlockReader, ABlockWithAnEmptyNameThatFailsStillEndsItsLine) {
  BlockSpec nameless = helloBlock(0, countingBytes(256));
  nameless.name = "";
  BlockSpec next = helloBlock(1, {7}, 0x80);
  Tape tape = Tape().block(nameless).block(next).leader(100);
  tape.set(tape.blocks()[0].cell(Field::Data, 50, 9), '0');
  BlocksRead got = read(tape);
  EXPECT_EQ(got.listing,
            "\te00\tf00\t0\t100\t0 Bad block!\n"
            "HELLO\te00\tf00\t1\t1\t80\n");
  EXPECT_EQ(got.blocks, seenBlocks({next}));
}

TEST(BlockReader, EndOfInputInsideTheExecutionAddressIsAbsorbedOnce) {
  BlockSpec block = helloBlock(0, {1, 2, 3}, 0x80);
  block.exec = 0x8023;
  Tape tape = Tape().block(block);
  // Keep the first execution address byte and half of the second.
  tape.cut(tape.blocks()[0].cell(Field::Exec, 1, 5));
  std::vector<uint8_t> samples = recordingOf(tape);
  BlocksRead got = readBlocks(samples);
  EXPECT_EQ(got.listing, "HELLO\te00\t23 Bad block!\n");
  EXPECT_TRUE(got.blocks.empty());
  // The first end of input was absorbed; the block number met it again.
  std::string lastLine = "end of file at " + std::to_string(samples.size() + 2) + "\n";
  ASSERT_GE(got.log.size(), lastLine.size());
  EXPECT_EQ(got.log.substr(got.log.size() - lastLine.size()), lastLine);
}

// Bit cells stretched or squeezed around the tolerances of the start-bit
// search (each half-cycle strictly between 1.3 and 3 flank distances, 2 when
// true to speed) and of a framed bit (within 20 % of a bit length).
TEST(BlockReader, StretchedStartBitsOnEitherSideOfTheTolerance) {
  const auto hello = synth::fileBlocks(kHello);
  const std::string line0 = "HELLO\te00\tf00\t0\t100\t0\n";
  const std::string line1 = "HELLO\te00\tf00\t1\t100\t0\n";
  const std::string line2 = "HELLO\te00\tf00\t2\t58\t80\n";
  struct Case {
    const char* name;
    Field field;
    std::size_t byte;
    double factor;
    std::string listing;
    std::vector<synth::BlockSpec> blocks;
  } cases[] = {
      // The sync byte's start bit is found by the search after the leader.
      {"sync start bit 40 % long", Field::Sync, 0, 1.4, kHelloLines, hello},
      {"sync start bit 60 % long", Field::Sync, 0, 1.6, line0 + line2, {hello[0], hello[2]}},
      {"sync start bit 25 % short", Field::Sync, 0, 0.75, kHelloLines, hello},
      {"sync start bit 45 % short", Field::Sync, 0, 0.55, line0 + line2, {hello[0], hello[2]}},
      // Later start bits are framed bits like any other.
      {"data start bit 15 % long", Field::Data, 100, 1.15, kHelloLines, hello},
      {"data start bit 25 % long", Field::Data, 100, 1.25, line0 + "HELLO\te00\tf00\t1\t100\t0 Bad block!\n" + line2,
       {hello[0], hello[2]}},
  };
  for (const Case& c : cases) {
    Tape tape = tapeOfFiles({kHello});
    tape.stretch(tape.blocks()[1].cell(c.field, c.byte, 0), c.factor);
    BlocksRead got = read(tape);
    EXPECT_EQ(got.listing, c.listing) << c.name;
    EXPECT_EQ(got.blocks, seenBlocks(c.blocks)) << c.name;
  }
}

TEST(BlockReader, AnUndecidedStartBitIsAcceptedAsAStartBit) {
  // Two cycles of the high tone lasting 1.25 bit lengths are neither a 0 nor
  // a 1; where a start bit is due, that is taken as the start bit.
  Tape tape = tapeOfFiles({kHello});
  std::size_t startBit = tape.blocks()[1].cell(Field::Data, 100, 0);
  tape.set(startBit, '1').stretch(startBit, 1.25);
  BlocksRead got = read(tape);
  EXPECT_EQ(got.listing, kHelloLines);
  EXPECT_EQ(got.blocks, seenBlocks(synth::fileBlocks(kHello)));
  EXPECT_THAT(got.log, HasSubstr("bad bit between "));
  EXPECT_THAT(got.log, Not(HasSubstr("extra stop bit")));
}

TEST(BlockReader, AFailedStartBitGivesUpOnlyOnAWeakSignal) {
  // A low-tone half-cycle followed by a high-tone one after the leader: no
  // start bit. Below a peak-to-peak amplitude of 10 the block is given up
  // and the decoder recalibrates; from 10 on it simply searches again.
  BlockSpec block = helloBlock(0, countingBytes(16), 0x80);
  Tape cells = Tape().leader(600).block(block).leader(100);
  std::string tail = cells.symbols().substr(600);
  std::vector<int> halves = joined({halfCyclesOf(std::string(600, '1'), 5), {10, 5},
                                    halfCyclesOf(tail, 5)});
  struct Case {
    int high, low;
    bool givesUp;
  } cases[] = {{4, -5, true}, {5, -5, false}, {5, -6, false}};
  for (const Case& c : cases) {
    BlocksRead got = readBlocks(squareWave(halves, c.high, c.low));
    int amplitude = c.high - c.low;
    EXPECT_EQ(got.listing, "HELLO\te00\tf00\t0\t10\t80\n") << amplitude;
    EXPECT_EQ(got.blocks, seenBlocks({block})) << amplitude;
    EXPECT_THAT(got.log, HasSubstr("bad start bit at ")) << amplitude;
    // Giving up a block means calibrating again.
    EXPECT_EQ(occurrences(got.log, "weak signal at "), c.givesUp ? 1u : 0u) << amplitude;
    EXPECT_EQ(occurrences(got.log, "average bit length"), c.givesUp ? 2u : 1u) << amplitude;
  }
}

TEST(BlockReader, ARecordingCutInsideABlockEndsItsLineBeforeTheNextFile) {
  ScratchFolder folder;
  std::vector<uint8_t> whole = recordingOf(tapeOfFiles({kHello}));
  writeFile("cut.raw", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));
  writeFile("whole.raw", whole);
  DecoderRun run = runWexlor({"cut.raw", "whole.raw"});
  EXPECT_EQ(run.listing, kListingHeader +
                             "HELLO\te00\tf00\t0\t100\t0\n"
                             "HELLO\te00\tf00\t1\t100\t0 Bad block!\n" +
                             kListingHeader + kHelloLines);
}
