#include <gtest/gtest.h>

#include "harness.h"

using namespace testing_support;
using synth::BlockSpec;
using synth::CassetteFile;
using synth::Tape;

namespace {

const CassetteFile kHello{"HELLO", 0xE00, 0xF00, countingBytes(600), false};

// Decodes a recording with the log on, in a scratch folder.
DecoderRun decode(const Tape& tape, int rate = 44100) {
  writeFile("tape.raw", recordingOf(tape, rate));
  return runWexlor({"-d", "tape.raw"});
}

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

// The bit cell `bit` (0 start, 1-8 data, 9 stop) of byte `byte` of the block
// whose leader begins at cell blockStart.
std::size_t cellOf(std::size_t blockStart, std::size_t byte, int bit) {
  return blockStart + Tape::kBlockLeader + byte * 10 + bit;
}

// Where a block's data begins: sync byte, name and its 0, load, exec,
// number, length, flag, next-file address, header checksum.
std::size_t dataOffset(const std::string& name) {
  return 1 + name.size() + 1 + 4 + 4 + 2 + 2 + 1 + 4 + 2;
}

}  // namespace

class BlockReader : public ::testing::Test {
 protected:
  ScratchFolder folder;
};

TEST_F(BlockReader, AFileOfThreeBlocksListsThreeLines) {
  for (int rate : {22050, 44100}) {
    DecoderRun run = decode(tapeOfFiles({kHello}), rate);
    EXPECT_EQ(run.listing, kListingHeader +
                               "HELLO\te00\tf00\t0\t100\t0\n"
                               "HELLO\te00\tf00\t1\t100\t0\n"
                               "HELLO\te00\tf00\t2\t58\t80\n")
        << rate;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.status, 0);
  }
}

TEST_F(BlockReader, HeaderFieldsAndNamesAtTheirLimits) {
  BlockSpec empty;
  empty.name = "ABCDEFGHIJ";  // ten characters, the most a name may have
  empty.load = 0xFFFF1900;
  empty.exec = 0x8023;
  empty.number = 0x1234;
  empty.flag = 0x81;
  BlockSpec badHeaderCrc = helloBlock(0, countingBytes(3), 0x80);
  badHeaderCrc.headerCrc = 0xBEEF;
  DecoderRun run = decode(Tape().block(empty).block(badHeaderCrc).leader(100));
  // A block of length 0 has no data and no data checksum; a wrong header
  // checksum goes unnoticed.
  EXPECT_EQ(run.listing, kListingHeader +
                             "ABCDEFGHIJ\tffff1900\t8023\t1234\t0\t81\n"
                             "HELLO\te00\tf00\t0\t3\t80\n");
  EXPECT_EQ(run.log.find("crc"), std::string::npos);
}

TEST_F(BlockReader, ANameTooLongAbandonsTheBlockAndTheNextOneIsRead) {
  BlockSpec tooLong = helloBlock(0, countingBytes(256));
  tooLong.name = "ABCDEFGHIJK";
  DecoderRun run = decode(Tape().block(tooLong).block(helloBlock(1, countingBytes(9), 0x80)).leader(100));
  EXPECT_EQ(run.listing, kListingHeader +
                             "ABCDEFGHIJK Bad block!\n"
                             "HELLO\te00\tf00\t1\t9\t80\n");
  EXPECT_NE(run.log.find("filename too long at "), std::string::npos);
}

TEST_F(BlockReader, OddSyncBytesLeadToANewSearch) {
  Tape tape;
  tape.leader(600).byte(0xAA).leader(600).byte(0x55);
  tape.block(helloBlock(0, countingBytes(20), 0x80)).leader(100);
  DecoderRun run = decode(tape);
  EXPECT_EQ(run.listing, kListingHeader + "HELLO\te00\tf00\t0\t14\t80\n");
  EXPECT_NE(run.log.find("sync bug fix byte (&AA) found\n"), std::string::npos);
  EXPECT_NE(run.log.find("bad sync byte 55\n"), std::string::npos);
}

TEST_F(BlockReader, ADataChecksumMismatchIsListedAndLogged) {
  BlockSpec damaged = helloBlock(0, countingBytes(256));
  damaged.dataCrc = 0x1234;
  DecoderRun run = decode(Tape().block(damaged).block(helloBlock(1, {1, 2}, 0x80)).leader(100));
  EXPECT_EQ(run.listing, kListingHeader +
                             "HELLO\te00\tf00\t0\t100\t0 Data CRC error!\n"
                             "HELLO\te00\tf00\t1\t2\t80\n");
  char expected[64];
  std::snprintf(expected, sizeof expected, "data crc failed (read 1234, calculated %x)\n",
                synth::xmodemCrc(countingBytes(256)));
  EXPECT_NE(run.log.find(expected), std::string::npos) << run.log;
  // The log goes back to decimal after the hexadecimal line.
  EXPECT_NE(run.log.find("end of file at " + std::to_string(readFile("tape.raw").size() + 1)),
            std::string::npos);
}

TEST_F(BlockReader, ADamagedBlockIsMarkedAndTheDecoderRecovers) {
  for (int rate : {22050, 44100}) {
    Tape clean = tapeOfFiles({kHello, {"NEXT", 0x1900, 0x1900, countingBytes(10, 5), false}});
    // Turn the stop bit of data byte 100 of block 1 into a 0.
    std::string cells = clean.symbols();
    std::size_t blockLength = Tape::kBlockLeader + 10 * synth::blockBytes(helloBlock(0, countingBytes(256))).size();
    cells[cellOf(blockLength, dataOffset("HELLO") + 100, 9)] = '0';
    DecoderRun run = decode(Tape().cells(cells), rate);
    EXPECT_EQ(run.listing, kListingHeader +
                               "HELLO\te00\tf00\t0\t100\t0\n"
                               "HELLO\te00\tf00\t1\t100\t0 Bad block!\n"
                               "HELLO\te00\tf00\t2\t58\t80\n"
                               "NEXT\t1900\t1900\t0\ta\t80\n")
        << rate;
    EXPECT_NE(run.log.find("expected stop bit (1) at "), std::string::npos);
  }
}

TEST_F(BlockReader, ABlockWithAnEmptyNameThatFailsStillEndsItsLine) {
  BlockSpec nameless = helloBlock(0, countingBytes(256));
  nameless.name = "";
  Tape clean = Tape().block(nameless).block(helloBlock(1, {7}, 0x80)).leader(100);
  std::string cells = clean.symbols();
  cells[cellOf(0, dataOffset("") + 50, 9)] = '0';
  DecoderRun run = decode(Tape().cells(cells));
  EXPECT_EQ(run.listing, kListingHeader +
                             "\te00\tf00\t0\t100\t0 Bad block!\n"
                             "HELLO\te00\tf00\t1\t1\t80\n");
}

TEST_F(BlockReader, ARecordingCutInsideABlockEndsItsLineBeforeTheNextFile) {
  std::vector<uint8_t> whole = recordingOf(tapeOfFiles({kHello}));
  writeFile("cut.raw", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));
  writeFile("whole.raw", whole);
  DecoderRun run = runWexlor({"cut.raw", "whole.raw"});
  EXPECT_EQ(run.listing, kListingHeader +
                             "HELLO\te00\tf00\t0\t100\t0\n"
                             "HELLO\te00\tf00\t1\t100\t0 Bad block!\n" +
                             kListingHeader +
                             "HELLO\te00\tf00\t0\t100\t0\n"
                             "HELLO\te00\tf00\t1\t100\t0\n"
                             "HELLO\te00\tf00\t2\t58\t80\n");
}

TEST_F(BlockReader, EndOfInputInsideTheExecutionAddressIsAbsorbedOnce) {
  BlockSpec block = helloBlock(0, {1, 2, 3}, 0x80);
  block.exec = 0x8023;
  Tape tape;
  tape.leader(600).bytes(synth::blockBytes(block));
  // Keep the first execution address byte and half of the second.
  std::string cells = tape.symbols().substr(0, 600 + 10 * (1 + 6 + 4 + 1) + 5);
  synth::Modulation how;
  std::vector<uint8_t> samples = synth::modulate(Tape().cells(cells), how);
  writeFile("cut.raw", samples);
  DecoderRun run = runWexlor({"-d", "cut.raw"});
  EXPECT_EQ(run.listing, kListingHeader + "HELLO\te00\t23 Bad block!\n");
  // The first end of input was absorbed; the block number met it again.
  std::string lastLine = "end of file at " + std::to_string(samples.size() + 2) + "\n";
  ASSERT_GE(run.log.size(), lastLine.size());
  EXPECT_EQ(run.log.substr(run.log.size() - lastLine.size()), lastLine);
}
