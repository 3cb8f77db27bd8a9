// End to end: tapes modulated by an independent FSK modulator (minimodem),
// degraded and resampled by sox, decoded by the wexlor program itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/basic_program.h"
#include "tests/support/decoder_harness.h"

using ::testing::HasSubstr;

using namespace testing_support;
using synth::CassetteFile;
using synth::Tape;

namespace {

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

bool have(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// minimodem rounds each bit to whole samples, so it modulates at 48000 Hz,
// 40 samples a bit, and sox resamples to the rate under test.
void makeRecording(const Tape& tape, int rate, const std::string& effects,
                   const std::filesystem::path& out) {
  ASSERT_EQ(tape.symbols().find('.'), std::string::npos) << "minimodem cannot make silence";
  std::ofstream("tape.bits") << tape.symbols();
  ASSERT_EQ(std::system("minimodem --tx --quiet --binary-raw 1 --mark 2400 --space 1200 "
                        "-R 48000 -v 0.7 -f tape.wav 1200 < tape.bits"),
            0);
  std::string input = "tape.wav";
  if (effects.find("NOISE") != std::string::npos) {
    // Hiss low-passed at 4 kHz, about 20 dB below the signal.
    ASSERT_EQ(std::system("sox -D -R -n -r 48000 -c 1 -b 16 noise.wav synth "
                          "\"$(soxi -D tape.wav)\" whitenoise lowpass 4000 vol 0.2"),
              0);
    input = "-m tape.wav noise.wav";
  }
  std::string soxEffects = effects == "NOISE" ? "" : effects;
  std::string command = "sox -D -R " + input + " -t u8 -c 1 -r " + std::to_string(rate) + " " +
                        quoted(out) + " " + soxEffects + " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

DecoderRun runProgram(const std::string& arguments) {
  DecoderRun run;
  int status = std::system((WEXLOR_BINARY " " + arguments + " >listing.txt 2>errors.txt").c_str());
  run.status = WEXITSTATUS(status);
  run.listing = readText("listing.txt");
  run.errors = readText("errors.txt");
  return run;
}

// A tokenised BBC BASIC program of four blocks: REM lines and a loop.
std::vector<uint8_t> basicProgram() {
  using P = BasicProgram;
  P program;
  for (unsigned n = 1; n <= 20; ++n)
    program.line(n * 10, P::kRem, " Line " + std::to_string(n) + " of a program saved to tape");
  program.line(300, P::kPrint, " \"HELLO FROM TAPE\"");
  program.line(310, {P::kFor, ' ', 'I', '%', '=', '1', ' ', P::kTo, ' ', '3'});
  program.line(320, {P::kPrint, ' ', 'I', '%'});
  program.line(330, {P::kNext});
  program.line(340, {P::kEnd});
  return program.bbc();
}

const std::vector<CassetteFile>& cassetteFiles() {
  static const std::vector<CassetteFile> files{
      {"PROGRAM", 0xFFFF0E00, 0xFFFF8023, basicProgram(), false},
      {"DATA", 0x1900, 0x1900, countingBytes(300, 3), false},
      {"KEY-1", 0x7C00, 0x7C00, countingBytes(10, 8), true},
  };
  return files;
}

Tape cassette() {
  Tape tape;
  tape.leader(2400);
  for (const auto& file : cassetteFiles()) tape.file(file).leader(1200);
  return tape;
}

const char kListing[] =
    "name\tload\texec\tblock\tlength\tflag (80=last)\n"
    "PROGRAM\tffff0e00\tffff8023\t0\t100\t0\n"
    "PROGRAM\tffff0e00\tffff8023\t1\t100\t0\n"
    "PROGRAM\tffff0e00\tffff8023\t2\t100\t0\n"
    "PROGRAM\tffff0e00\tffff8023\t3\t50\t80\n"
    "DATA\t1900\t1900\t0\t100\t0\n"
    "DATA\t1900\t1900\t1\t2c\t80\n"
    "KEY-1\t7c00\t7c00\t0\ta\t81\n";

const char kCatalogue[] =
    "\"PROGRAM\"          ffff0e00 ffff8023  350    0\"PROGRAM\"\n"
    "\"DATA\"                 1900     1900  12c    0\"DATA\"\n"
    "\"KEY-1\"         L      7c00     7c00    a    0\"KEY~1\"\n";

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("minimodem") || !have("sox"))
      FAIL() << "minimodem and sox are needed: run scripts/install-deps.sh";
  }
  ScratchFolder folder;
};

}  // namespace

TEST_F(EndToEnd, DegradedRecordingsDecodeExactly) {
  ASSERT_EQ(basicProgram().size(), 0x350u);
  struct Case {
    const char* name;
    int rate;
    std::string effects;
  } cases[] = {
      {"22050 Hz", 22050, ""},
      {"32000 Hz", 32000, ""},
      {"44100 Hz", 44100, ""},
      {"48000 Hz", 48000, ""},
      {"inverted", 44100, "vol -1"},
      {"quiet", 22050, "vol 0.1"},
      {"4% fast", 44100, "speed 1.04"},
      {"4% slow", 22050, "speed 0.96"},
      {"hiss at 20 dB", 22050, "NOISE"},
      {"band limited", 22050, "sinc 300-5000"},
      {"DC shift", 32000, "dcshift 0.1"},
  };
  for (const Case& c : cases) {
    std::filesystem::path work = folder.path() / c.name;
    std::filesystem::create_directory(work);
    std::filesystem::current_path(work);
    makeRecording(cassette(), c.rate, c.effects, "tape.raw");
    DecoderRun run = runProgram("-s -c tape.raw");
    EXPECT_EQ(run.listing, kListing) << c.name;
    EXPECT_EQ(run.errors, "") << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(readFile("PROGRAM"), cassetteFiles()[0].data) << c.name;
    EXPECT_EQ(readFile("DATA"), cassetteFiles()[1].data) << c.name;
    EXPECT_EQ(readFile("KEY~1"), cassetteFiles()[2].data) << c.name;
    EXPECT_EQ(readText("__CATALOG__"), kCatalogue) << c.name;
  }
}

TEST_F(EndToEnd, ADamagedBlockIsMarkedAndTheRestRecovered) {
  // The stop bit of data byte 100 of PROGRAM's block 1 becomes a 0.
  Tape tape = cassette();
  tape.set(tape.blocks()[1].cell(synth::Field::Data, 100, 9), '0');
  makeRecording(tape, 22050, "", "tape.raw");
  DecoderRun run = runProgram("-s -c tape.raw");
  std::string expected = kListing;
  std::string damaged = "PROGRAM\tffff0e00\tffff8023\t1\t100\t0";
  expected.replace(expected.find(damaged), damaged.size(), damaged + " Bad block!");
  EXPECT_EQ(run.listing, expected);
  EXPECT_EQ(run.errors, "Missing block(s) 1 to 1\n");
  std::vector<uint8_t> program = cassetteFiles()[0].data;
  program.erase(program.begin() + 256, program.begin() + 512);
  EXPECT_EQ(readFile("PROGRAM"), program);
  EXPECT_EQ(readFile("DATA"), cassetteFiles()[1].data);
  EXPECT_EQ(readText("__CATALOG__"), kCatalogue);
}

TEST_F(EndToEnd, ARecordingThatEndsInsideABlock) {
  // Cut in the middle of the data of DATA's block 0, after PROGRAM's four.
  Tape tape = cassette();
  tape.cut(tape.blocks()[4].cell(synth::Field::Data, 126));
  makeRecording(tape, 44100, "", "cut.raw");
  makeRecording(cassette(), 44100, "", "whole.raw");
  DecoderRun run = runProgram("-s cut.raw whole.raw");
  std::string listing = kListing;
  std::size_t dataLine = listing.find("DATA");
  EXPECT_EQ(run.listing, listing.substr(0, dataLine) + "DATA\t1900\t1900\t0\t100\t0 Bad block!\n" + listing);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(readFile("DATA"), cassetteFiles()[1].data);
}

TEST_F(EndToEnd, ASavedProgramConvertsToPcBbcBasicAndBack) {
  makeRecording(cassette(), 22050, "", "tape.raw");
  ASSERT_EQ(runProgram("-s tape.raw").status, 0);
  ASSERT_EQ(std::system(QUENBY_BINARY " -from PROGRAM program.pc"), 0);
  ASSERT_EQ(std::system(QUENBY_BINARY " -to program.pc program.bbc"), 0);
  EXPECT_EQ(readFile("program.bbc"), cassetteFiles()[0].data);
  std::vector<uint8_t> pc = readFile("program.pc");
  ASSERT_GE(pc.size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(pc.end() - 3, pc.end()), (std::vector<uint8_t>{0, 255, 255}));
}

TEST_F(EndToEnd, TheBundledExampleDecodesToItsSources) {
  DecoderRun run = runProgram("-s -c " + quoted(EXAMPLES_DIR "/tape.raw"));
  EXPECT_EQ(run.listing,
            "name\tload\texec\tblock\tlength\tflag (80=last)\n"
            "HELLO\te00\t8023\t0\t52\t80\n"
            "NOTES\t1900\t1900\t0\t100\t0\n"
            "NOTES\t1900\t1900\t1\t66\t80\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile("HELLO"), readFile(EXAMPLES_DIR "/sources/HELLO"));
  EXPECT_EQ(readFile("NOTES"), readFile(EXAMPLES_DIR "/sources/NOTES"));
}

TEST_F(EndToEnd, ThousandsOfRecordingsOnOneCommandLine) {
  makeRecording(tapeOfFiles({cassetteFiles()[2]}), 22050, "", "key.raw");
  std::string args = "-s -c";
  for (int i = 0; i < 3000; ++i) args += i % 100 == 99 ? " missing.raw" : " key.raw";
  DecoderRun run = runProgram(args);
  EXPECT_EQ(run.status, 1);  // the missing ones
  EXPECT_EQ(occurrences(run.listing, kListingHeader), 2970u);
  EXPECT_EQ(readFile("KEY~1"), cassetteFiles()[2].data);
  std::string keyLine = std::string(kCatalogue).substr(std::string(kCatalogue).find("\"KEY-1\""));
  std::string catalogue;
  for (int i = 0; i < 2970; ++i) catalogue += keyLine;
  EXPECT_EQ(readText("__CATALOG__"), catalogue);
}

TEST_F(EndToEnd, WithoutATerminalTheLogKeepsItsPlaceInTheListing) {
  synth::BlockSpec damaged;
  damaged.name = "HELLO";
  damaged.flag = 0x80;
  damaged.data = countingBytes(16);
  damaged.dataCrc = 0x1234;
  writeFile("tape.raw", recordingOf(Tape().block(damaged).leader(100)));
  int status = std::system("setsid " WEXLOR_BINARY " -d tape.raw >all.txt 2>&1 </dev/null");
  EXPECT_EQ(WEXITSTATUS(status), 0);
  char crcLine[64];
  std::snprintf(crcLine, sizeof crcLine, "data crc failed (read 1234, calculated %x)\n",
                synth::xmodemCrc(damaged.data));
  // Every line in the order it was written: the fields already listed come
  // before the log line that the checksum gives, the rest of the line after.
  EXPECT_EQ(readText("all.txt"),
            "average flank distance 9.188 achieved at 9179\n"
            "average bit length 36.752\n"
            "'0': 11.9444 - 27.564\n"
            "'1': 2.7564 - 11.9444\n" +
                kListingHeader + "bit flank sign is 1 at 22086\n" + "HELLO\t0\t0\t0\t10\t80" +
                crcLine + " Data CRC error!\n" + "end of file at 41896\n");
}

TEST_F(EndToEnd, PositionsPastTwoToTheThirtyFirst) {
  // Three gigabytes of a level signal, as a sparse file, then a tape.
  const std::uintmax_t silence = 3ull << 30;
  makeRecording(tapeOfFiles({cassetteFiles()[2]}), 22050, "", "key.raw");
  std::vector<uint8_t> tape = readFile("key.raw");
  {
    std::ofstream out("long.raw", std::ios::binary);
  }
  std::filesystem::resize_file("long.raw", silence);
  {
    std::ofstream out("long.raw", std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(tape.data()), static_cast<std::streamsize>(tape.size()));
  }
  // Without a terminal the log goes to standard error.
  int status = std::system("setsid " WEXLOR_BINARY " -d long.raw >listing.txt 2>log.txt </dev/null");
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readText("listing.txt"), kListingHeader + "KEY-1\t7c00\t7c00\t0\ta\t81\n");
  std::string log = readText("log.txt");
  EXPECT_THAT(log, HasSubstr("end of file at " + std::to_string(silence + tape.size() + 1) + "\n"))
      << log;
  std::size_t achieved = log.find("achieved at ");
  ASSERT_NE(achieved, std::string::npos);
  EXPECT_GT(std::stoll(log.substr(achieved + 12)), int64_t{1} << 31);
}
