#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <set>

#include "tests/support/decoder_harness.h"
#include "tests/synth/uef.h"

using namespace testing_support;
using synth::BlockSpec;
using synth::CassetteFile;
using synth::Tape;
using synth::UefChunk;

namespace {

const CassetteFile& kProgram = twoFiles().program;
const CassetteFile& kData = twoFiles().data;
const std::string& kProgramLines = twoFiles().programLines;

uint32_t number(const UefChunk& chunk) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < chunk.body.size() && i < 4; ++i) value |= uint32_t{chunk.body[i]} << (8 * i);
  return value;
}

// The decoder run as on a disk that fills up: no file it writes may grow
// past 300 bytes.
DecoderRun withFilesUpTo300Bytes(const std::vector<std::string>& args) {
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit small = before;
  small.rlim_cur = 300;
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  DecoderRun run = runWexlor(args);
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);
  return run;
}

class UefImages : public ::testing::Test {
 protected:
  ScratchFolder folder;
};

}  // namespace

TEST_F(UefImages, AnImageHoldsEveryBlockAsItStoodOnTheTape) {
  // Two files, the second with a data checksum that fails: it is archived
  // as it is, and its leader, longer than the others, is measured.
  std::vector<BlockSpec> blocks = synth::fileBlocks(kProgram);
  BlockSpec damaged = synth::fileBlocks(kData)[0];
  damaged.dataCrc = 0xBEEF;
  Tape tape;
  for (const BlockSpec& block : blocks) tape.block(block, 700);
  tape.block(damaged, 1500).leader(300);
  writeFile("tape.raw", recordingOf(tape));
  DecoderRun run = runWexlor({"-u", "tape.raw"});
  EXPECT_EQ(run.listing, kListingHeader + kProgramLines + "DATA\t1900\t1900\t0\t28\t81 Data CRC error!\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);

  std::vector<uint8_t> image = readFile("tape.uef");
  ASSERT_GE(image.size(), 12u);
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 12),
            bytesOf(std::string("UEF File!\0\x0a\0", 12)));
  std::vector<UefChunk> chunks = synth::uefChunks(image);
  blocks.push_back(damaged);
  const int leaders[] = {700, 700, 700, 1500};
  ASSERT_EQ(chunks.size(), 1 + 2 * blocks.size() + 1);
  EXPECT_EQ(chunks[0].id, 0x0000);
  EXPECT_EQ(chunks[0].body, bytesOf(std::string("wexlor 0.91 beta\0", 17)));
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const UefChunk& leader = chunks[1 + 2 * i];
    const UefChunk& data = chunks[2 + 2 * i];
    EXPECT_EQ(leader.id, 0x0110) << i;
    EXPECT_NEAR(number(leader), 2 * leaders[i], 0.02 * 2 * leaders[i]) << i;
    EXPECT_EQ(data.id, 0x0100) << i;
    EXPECT_EQ(data.body, synth::blockBytes(blocks[i])) << i;
  }
  EXPECT_EQ(chunks.back().id, 0x0110);
  EXPECT_NEAR(number(chunks.back()), 600, 12);
}

TEST_F(UefImages, LongCarriersAreSplitAndABadBlockIsHeldAsItWasRead) {
  // A leader of 40000 bits is 80000 cycles, more than one chunk holds. The
  // block after it fails, a stop bit lost; the image holds what the reader
  // of every byte framed of it, one frame fewer, between the carriers.
  std::vector<BlockSpec> blocks = synth::fileBlocks(kProgram);
  Tape tape;
  tape.leader(40000).block(blocks[0]).block(blocks[1]).block(blocks[2]).leader(100);
  tape.set(tape.blocks()[1].cell(synth::Field::Data, 10, 9), '0');
  writeFile("tape.raw", recordingOf(tape, 22050));
  DecoderRun run = runWexlor({"-u", "tape.raw"});
  EXPECT_THAT(run.listing, ::testing::HasSubstr("PROGRAM\te00\t8023\t1\t100\t0 Bad block!\n"));
  std::vector<UefChunk> chunks = synth::uefChunks(readFile("tape.uef"));
  std::vector<uint16_t> ids;
  for (const UefChunk& chunk : chunks) ids.push_back(chunk.id);
  EXPECT_EQ(ids, (std::vector<uint16_t>{0x0000, 0x0110, 0x0110, 0x0100, 0x0110, 0x0100, 0x0110, 0x0100, 0x0110}));
  EXPECT_EQ(number(chunks[1]), 65535u);
  EXPECT_NEAR(number(chunks[1]) + number(chunks[2]), 2 * (40000 + 600), 0.02 * 2 * 40600);
  EXPECT_EQ(chunks[3].body, synth::blockBytes(blocks[0]));
  EXPECT_NEAR(number(chunks[4]), 2 * 600, 0.02 * 2 * 600);
  std::vector<uint8_t> bad = synth::blockBytes(blocks[1]);
  const std::size_t damaged = synth::BlockLayout(blocks[1]).offset(synth::Field::Data) + 10;
  ASSERT_EQ(chunks[5].body.size(), bad.size() - 1);
  EXPECT_TRUE(std::equal(bad.begin(), bad.begin() + static_cast<std::ptrdiff_t>(damaged), chunks[5].body.begin()));
  EXPECT_EQ(chunks[7].body, synth::blockBytes(blocks[2]));
}

TEST_F(UefImages, SilencesBecomeGaps) {
  // Silence before the first leader, between the files and at the end; a
  // pause too short to count (50 ms) stays part of the carrier.
  BlockSpec first = synth::fileBlocks(kData)[0], second = first;
  second.name = "SECOND";
  Tape tape;
  tape.silence(360).block(first).silence(600).leader(300).silence(60).block(second).silence(1200);
  std::vector<uint8_t> samples = recordingOf(tape);
  writeFile("tape.raw", samples);
  DecoderRun run = runWexlor({"-u", "tape.raw"});
  const std::string lines = "DATA\t1900\t1900\t0\t28\t81\nSECOND\t1900\t1900\t0\t28\t81\n";
  EXPECT_EQ(run.listing, kListingHeader + lines);
  std::vector<UefChunk> chunks = synth::uefChunks(readFile("tape.uef"));
  std::vector<uint16_t> ids;
  for (const UefChunk& chunk : chunks) ids.push_back(chunk.id);
  EXPECT_EQ(ids, (std::vector<uint16_t>{0x0000, 0x0116, 0x0110, 0x0100, 0x0116, 0x0110, 0x0100, 0x0116}));
  auto seconds = [&](std::size_t i) {
    float value;
    uint32_t bits = number(chunks.at(i));
    std::memcpy(&value, &bits, sizeof value);
    return value;
  };
  EXPECT_NEAR(seconds(1), 0.3, 0.006);
  EXPECT_NEAR(number(chunks[2]), 2 * 600, 0.02 * 2 * 600);
  EXPECT_NEAR(seconds(4), 0.5, 0.01);
  EXPECT_NEAR(number(chunks[5]), 2 * (300 + 60 + 600), 0.02 * 2 * 960);
  EXPECT_NEAR(seconds(7), 1.0, 0.02);
  // Rendered again, the image decodes to the same blocks.
  std::vector<uint8_t> rendered = recordingOf(synth::tapeOfUef(readFile("tape.uef")));
  EXPECT_EQ(readBlocks(rendered).listing, lines);
}

TEST_F(UefImages, TheSwitchesChooseTheRecordingsThatGiveImages) {
  std::filesystem::create_directories("tapes");
  std::filesystem::create_directories("out");
  std::vector<uint8_t> recording = recordingOf(tapeOfFiles({kData}));
  for (const char* name : {"tapes/side-a.raw", "tapes/side-b.raw", "tapes/plain", "tapes/x.y.raw"})
    writeFile(name, recording);
  std::filesystem::current_path("out");
  DecoderRun run = runWexlor({"-u", "-s", "../tapes/side-a.raw", "-s-", "../tapes/plain", "-u-",
                              "../tapes/side-b.raw", "-ux", "../tapes/x.y.raw"});
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
  std::set<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    written.insert(entry.path().filename().string());
  // Images and saved files side by side in the current folder, not beside
  // the recordings.
  EXPECT_EQ(written, (std::set<std::string>{"side-a.uef", "plain.uef", "x.y.uef", "DATA"}));
  EXPECT_EQ(entriesIn("../tapes"), 4u);
  // Standard input gives stdin.uef.
  run = runWexlor({"-u", "-"}, std::string(recording.begin(), recording.end()));
  EXPECT_TRUE(std::filesystem::exists("stdin.uef"));
}

TEST_F(UefImages, AnImageIsNeverWrittenOverItsRecordingOrTwiceInARun) {
  namespace fs = std::filesystem;
  std::vector<uint8_t> recording = recordingOf(tapeOfFiles({kData}));
  for (const char* folder : {"sub", "other", "recordings", "a", "b"}) fs::create_directories(folder);
  writeFile("tape.uef", recording);  // a raw recording that bears the name
  fs::create_hard_link("tape.uef", "other/tape.uef");
  writeFile("recordings/song.raw", recording);
  fs::create_symlink("recordings/song.raw", "song.uef");
  writeFile("a/x.raw", recording);
  writeFile("b/x.raw", recording);
  const std::string data = kListingHeader + "DATA\t1900\t1900\t0\t28\t81\n";
  DecoderRun run = runWexlor({"-u", "tape.uef", "sub/../tape.uef", "other/tape.uef",
                              "recordings/song.raw", "a/x.raw", "b/x.raw"});
  std::string listing;
  for (int i = 0; i < 6; ++i) listing += data;
  EXPECT_EQ(run.listing, listing);
  EXPECT_EQ(run.errors,
            "wexlor: UEF image \"tape.uef\" would replace its recording; not written\n"
            "wexlor: UEF image \"tape.uef\" would replace its recording; not written\n"
            "wexlor: UEF image \"tape.uef\" would replace its recording; not written\n"
            "wexlor: UEF image \"song.uef\" would replace its recording; not written\n"
            "wexlor: UEF image \"x.uef\" already written in this run; not written\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readFile("tape.uef"), recording);
  EXPECT_EQ(readFile("recordings/song.raw"), recording);
  EXPECT_TRUE(fs::is_symlink("song.uef"));
  EXPECT_NO_THROW(synth::uefChunks(readFile("x.uef")));
  EXPECT_EQ(entriesIn("."), 8u);  // no temporary file left behind
}

TEST_F(UefImages, AnImageThatCannotBeWrittenIsReportedOnceAndDecodingGoesOn) {
  writeFile("tape.raw", recordingOf(tapeOfFiles({kProgram})));
  writeFile("next.raw", recordingOf(tapeOfFiles({kData})));
  std::filesystem::create_directory("tape.uef");  // a folder in the way
  DecoderRun run = runWexlor({"-u", "tape.raw", "next.raw"});
  EXPECT_EQ(run.listing, kListingHeader + kProgramLines + kListingHeader + "DATA\t1900\t1900\t0\t28\t81\n");
  EXPECT_EQ(run.errors, "wexlor: cannot write UEF image \"tape.uef\": Is a directory\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(std::filesystem::is_directory("tape.uef"));
  EXPECT_TRUE(std::filesystem::exists("next.uef"));
  EXPECT_EQ(entriesIn("."), 4u);

  // A disk that fills up, as a limit on the size of the files written.
  std::filesystem::remove("tape.uef");
  std::filesystem::remove("next.uef");
  run = withFilesUpTo300Bytes({"-u", "tape.raw"});
  EXPECT_EQ(run.listing, kListingHeader + kProgramLines);
  EXPECT_EQ(run.errors, "wexlor: cannot write UEF image \"tape.uef\": File too large\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(entriesIn("."), 2u);
}

TEST_F(UefImages, ACutRecordingGivesTheBlocksItHeldAndAnEmptyOneNoImage) {
  Tape tape = tapeOfFiles({kProgram});
  tape.cut(tape.blocks()[2].cell(synth::Field::Data, 30));
  writeFile("cut.raw", recordingOf(tape));
  writeFile("silence.raw", std::vector<uint8_t>(50000, 127));
  const std::vector<uint8_t> older{1, 2, 3};
  writeFile("silence.uef", older);
  DecoderRun run = runWexlor({"-u", "cut.raw", "silence.raw"});
  EXPECT_EQ(run.listing, kListingHeader +
                             "PROGRAM\te00\t8023\t0\t100\t0\n"
                             "PROGRAM\te00\t8023\t1\t100\t0\n"
                             "PROGRAM\te00\t8023\t2\t58\t80 Bad block!\n");
  EXPECT_EQ(run.errors, "wexlor: no blocks found in \"silence.raw\"\n");
  std::vector<UefChunk> chunks = synth::uefChunks(readFile("cut.uef"));
  auto blocks = synth::fileBlocks(kProgram);
  // Origin, three blocks after their carriers (the last as far as it was
  // framed before the cut), the rest.
  ASSERT_EQ(chunks.size(), 8u);
  EXPECT_EQ(chunks[2].body, synth::blockBytes(blocks[0]));
  EXPECT_EQ(chunks[4].body, synth::blockBytes(blocks[1]));
  std::vector<uint8_t> held = synth::blockBytes(blocks[2]);
  held.resize(synth::BlockLayout(blocks[2]).offset(synth::Field::Data) + 29);
  EXPECT_EQ(chunks[6].body, held);
  EXPECT_EQ(chunks[7].id, 0x0110);
  EXPECT_EQ(readFile("silence.uef"), older);
  EXPECT_EQ(entriesIn("."), 4u);
}

namespace {

std::vector<uint16_t> idsOf(const std::vector<UefChunk>& chunks) {
  std::vector<uint16_t> ids;
  for (const UefChunk& chunk : chunks) ids.push_back(chunk.id);
  return ids;
}

float secondsOf(const UefChunk& chunk) {
  float value;
  uint32_t bits = number(chunk);
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

TEST_F(UefImages, SilenceIsMeasuredByLevelWhereverItLies) {
  // Silence by level, not by the flanks the detectors see: dither before
  // the first leader, silence that begins inside a block which then goes
  // bad, and pauses between blocks on either side of a tenth of a second.
  BlockSpec first = synth::fileBlocks(kData)[0], second = first, third = first;
  second.name = "SECOND";
  third.name = "THIRD";
  Tape tape;
  tape.block(first).block(second).leader(2040);
  // 1.7 s of silence from data byte 10 of SECOND on, into the leader after it.
  std::size_t from = tape.blocks()[1].cell(synth::Field::Data, 10);
  for (std::size_t cell = from; cell < from + 2040; ++cell) tape.set(cell, '.');
  tape.silence(180).block(third).silence(60).leader(300);
  std::vector<uint8_t> samples = recordingOf(tape);
  // A second of dither, +-1 code, before it all.
  std::vector<uint8_t> dither(44100);
  for (std::size_t i = 0; i < dither.size(); ++i) dither[i] = static_cast<uint8_t>(126 + (i * 7919 % 3));
  samples.insert(samples.begin(), dither.begin(), dither.end());
  writeFile("tape.raw", samples);
  DecoderRun run = runWexlor({"-u", "tape.raw"});
  EXPECT_EQ(run.listing, kListingHeader + "DATA\t1900\t1900\t0\t28\t81\nSECOND\t1900\t1900\t0\t28\t81 Bad block!\n"
                             "THIRD\t1900\t1900\t0\t28\t81\n");
  std::vector<UefChunk> chunks = synth::uefChunks(readFile("tape.uef"));
  ASSERT_EQ(idsOf(chunks), (std::vector<uint16_t>{0x0000, 0x0116, 0x0110, 0x0100, 0x0110, 0x0116, 0x0110,
                                                  0x0116, 0x0110, 0x0100, 0x0110}));
  EXPECT_NEAR(secondsOf(chunks[1]), 1.0, 0.005);  // the dither
  EXPECT_NEAR(number(chunks[2]), 2 * 600, 4);
  EXPECT_NEAR(secondsOf(chunks[5]), 1.7, 0.005);  // inside SECOND
  EXPECT_NEAR(secondsOf(chunks[7]), 0.15, 0.005);
  // The 50 ms pause after THIRD stays part of the tone at the end.
  EXPECT_NEAR(number(chunks[10]), 2 * (60 + 300), 8);
}

TEST_F(UefImages, AFailedWriteLeavesTheOldImageAndALinkIsReplacedNotFollowed) {
  namespace fs = std::filesystem;
  writeFile("tape.raw", recordingOf(tapeOfFiles({kProgram})));
  const std::vector<uint8_t> older{'U', 'E', 'F', '!'};
  writeFile("tape.uef", older);
  DecoderRun run = withFilesUpTo300Bytes({"-u", "tape.raw"});
  EXPECT_EQ(run.errors, "wexlor: cannot write UEF image \"tape.uef\": File too large\n");
  EXPECT_EQ(readFile("tape.uef"), older);
  EXPECT_EQ(entriesIn("."), 2u);

  fs::remove("tape.uef");
  writeFile("kept.bin", older);
  fs::create_symlink("kept.bin", "tape.uef");
  run = runWexlor({"-u", "tape.raw"});
  EXPECT_EQ(run.errors, "");
  EXPECT_FALSE(fs::is_symlink("tape.uef"));
  EXPECT_NO_THROW(synth::uefChunks(readFile("tape.uef")));
  EXPECT_EQ(readFile("kept.bin"), older);
}

TEST_F(UefImages, TheTemporaryFileIsCreatedAfreshBesideTheImage) {
  // A file that holds the first temporary name is someone else's: it is
  // left alone and the next name is taken.
  writeFile("tape.raw", recordingOf(tapeOfFiles({kData})));
  const std::vector<uint8_t> theirs{1, 2, 3};
  writeFile("tape.uef.first", theirs);
  writeFile("tape.csw.first", theirs);
  std::vector<std::string> asked;
  DecoderRun run = runWexlor({"-u", "-w", "tape.raw"}, {}, [&](const std::string& target) {
    asked.push_back(target);
    return target + (asked.size() % 2 ? ".first" : ".second");
  });
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(readFile("tape.uef.first"), theirs);
  EXPECT_EQ(readFile("tape.csw.first"), theirs);
  EXPECT_NO_THROW(synth::uefChunks(readFile("tape.uef")));
  EXPECT_EQ(asked, (std::vector<std::string>{"tape.csw", "tape.csw", "tape.uef", "tape.uef"}));
  EXPECT_EQ(entriesIn("."), 5u);
}
