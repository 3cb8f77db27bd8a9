// End to end: tapes modulated by an independent FSK modulator (minimodem),
// degraded and resampled by sox, decoded by the wexlor program itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/end_to_end.h"
#include "tests/synth/csw.h"
#include "tests/synth/uef.h"

using ::testing::HasSubstr;

using namespace testing_support;
using synth::CassetteFile;
using synth::Tape;


TEST_F(EndToEndTest, DegradedRecordingsDecodeExactly) {
  ASSERT_EQ(cassetteFiles()[0].data.size(), 0x350u);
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
    EXPECT_EQ(run.listing, kCassetteListing) << c.name;
    EXPECT_EQ(run.errors, "") << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(readFile("PROGRAM"), cassetteFiles()[0].data) << c.name;
    EXPECT_EQ(readFile("DATA"), cassetteFiles()[1].data) << c.name;
    EXPECT_EQ(readFile("KEY~1"), cassetteFiles()[2].data) << c.name;
    EXPECT_EQ(readText("__CATALOG__"), kCassetteCatalogue) << c.name;
    // The recovery reader reads them exactly as the standard reader does.
    std::filesystem::create_directory("r");
    std::filesystem::current_path("r");
    DecoderRun recovered = runProgram("-r -s -c ../tape.raw");
    EXPECT_EQ(recovered.listing, run.listing) << c.name << " with -r";
    EXPECT_EQ(recovered.errors, run.errors) << c.name << " with -r";
    EXPECT_EQ(cassetteDifferences("."), "") << c.name << " with -r";
  }
}

TEST_F(EndToEndTest, ADamagedBlockIsMarkedAndTheRestRecovered) {
  // The stop bit of data byte 100 of PROGRAM's block 1 becomes a 0.
  Tape tape = cassette();
  tape.set(tape.blocks()[1].cell(synth::Field::Data, 100, 9), '0');
  makeRecording(tape, 22050, "", "tape.raw");
  DecoderRun run = runProgram("-s -c tape.raw");
  std::string expected = kCassetteListing;
  std::string damaged = "PROGRAM\tffff0e00\tffff8023\t1\t100\t0";
  expected.replace(expected.find(damaged), damaged.size(), damaged + " Bad block!");
  EXPECT_EQ(run.listing, expected);
  EXPECT_EQ(run.errors, "Missing block(s) 1 to 1\n");
  std::vector<uint8_t> program = cassetteFiles()[0].data;
  program.erase(program.begin() + 256, program.begin() + 512);
  EXPECT_EQ(readFile("PROGRAM"), program);
  EXPECT_EQ(readFile("DATA"), cassetteFiles()[1].data);
  EXPECT_EQ(readText("__CATALOG__"), kCassetteCatalogue);
}

TEST_F(EndToEndTest, ARecordingThatEndsInsideABlock) {
  // Cut in the middle of the data of DATA's block 0, after PROGRAM's four.
  Tape tape = cassette();
  tape.cut(tape.blocks()[4].cell(synth::Field::Data, 126));
  makeRecording(tape, 44100, "", "cut.raw");
  makeRecording(cassette(), 44100, "", "whole.raw");
  DecoderRun run = runProgram("-s cut.raw whole.raw");
  std::string listing = kCassetteListing;
  std::size_t dataLine = listing.find("DATA");
  EXPECT_EQ(run.listing, listing.substr(0, dataLine) + "DATA\t1900\t1900\t0\t100\t0 Bad block!\n" + listing);
  // Each copy of PROGRAM has a host file; DATA, cut in the first, is saved
  // from the second.
  EXPECT_EQ(run.errors, "\"PROGRAM\" saved as \"PROGRAM~1\"\n");
  EXPECT_EQ(readFile("PROGRAM"), cassetteFiles()[0].data);
  EXPECT_EQ(readFile("PROGRAM~1"), cassetteFiles()[0].data);
  EXPECT_EQ(readFile("DATA"), cassetteFiles()[1].data);
}

TEST_F(EndToEndTest, ASavedProgramConvertsToPcBbcBasicAndBack) {
  makeRecording(cassette(), 22050, "", "tape.raw");
  ASSERT_EQ(runProgram("-s tape.raw").status, 0);
  ASSERT_EQ(std::system(QUENBY_BINARY " -from PROGRAM program.pc"), 0);
  ASSERT_EQ(std::system(QUENBY_BINARY " -to program.pc program.bbc"), 0);
  EXPECT_EQ(readFile("program.bbc"), cassetteFiles()[0].data);
  std::vector<uint8_t> pc = readFile("program.pc");
  ASSERT_GE(pc.size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(pc.end() - 3, pc.end()), (std::vector<uint8_t>{0, 255, 255}));
}

TEST_F(EndToEndTest, TheBundledExampleDecodesToItsSources) {
  DecoderRun run = runProgram("-s -c -u -w " + shellQuoted(EXAMPLES_DIR "/tape.raw"));
  EXPECT_EQ(run.listing,
            "name\tload\texec\tblock\tlength\tflag (80=last)\n"
            "HELLO\te00\t8023\t0\t52\t80\n"
            "NOTES\t1900\t1900\t0\t100\t0\n"
            "NOTES\t1900\t1900\t1\t66\t80\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile("HELLO"), readFile(EXAMPLES_DIR "/sources/HELLO"));
  EXPECT_EQ(readFile("NOTES"), readFile(EXAMPLES_DIR "/sources/NOTES"));
  // Its image: each leader in whole cycles of the high tone, rounded.
  std::vector<uint32_t> carriers;
  for (const synth::UefChunk& chunk : synth::uefChunks(readFile("tape.uef")))
    if (chunk.id == 0x0110) carriers.push_back(chunk.body[0] | chunk.body[1] << 8);
  EXPECT_EQ(carriers, (std::vector<uint32_t>{6000, 3600, 1200, 2404}));
  synth::CswImage pulses = synth::readCsw(readFile("tape.csw"));
  EXPECT_EQ(pulses.rate, 22050u);
  uint64_t samples = 0;
  for (uint32_t pulse : pulses.pulses) samples += pulse;
  EXPECT_EQ(samples, std::filesystem::file_size(EXAMPLES_DIR "/tape.raw"));
}

TEST_F(EndToEndTest, ThousandsOfRecordingsOnOneCommandLine) {
  makeRecording(tapeOfFiles({cassetteFiles()[2]}), 22050, "", "key.raw");
  std::string args = "-s -c";
  for (int i = 0; i < 3000; ++i) args += i % 100 == 99 ? " missing.raw" : " key.raw";
  DecoderRun run = runProgram(args);
  EXPECT_EQ(run.status, 1);  // the missing ones
  EXPECT_EQ(occurrences(run.listing, kListingHeader), 2970u);
  // Each recording's copy of the file has a host file of its own.
  EXPECT_EQ(readFile("KEY~1"), cassetteFiles()[2].data);
  EXPECT_EQ(readFile("KEY~1~2969"), cassetteFiles()[2].data);
  EXPECT_FALSE(std::filesystem::exists("KEY~1~2970"));
  std::string keyLine = std::string(kCassetteCatalogue).substr(std::string(kCassetteCatalogue).find("\"KEY-1\""));
  std::string catalogue;
  for (int i = 0; i < 2970; ++i) {
    std::string line = keyLine;
    if (i > 0) line.insert(line.size() - 2, "~" + std::to_string(i));
    catalogue += line;
  }
  EXPECT_EQ(readText("__CATALOG__"), catalogue);
}

TEST_F(EndToEndTest, WithoutATerminalTheLogKeepsItsPlaceInTheListing) {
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

TEST_F(EndToEndTest, PositionsPastTwoToTheThirtyFirst) {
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

TEST_F(EndToEndTest, AnHourLongReportStaysSmall) {
  // An hour at 22050 Hz: a tape with a damaged block, again and again.
  Tape tape = tapeOfFiles({cassetteFiles()[1], cassetteFiles()[2]});
  tape.set(tape.blocks()[0].cell(synth::Field::Data, 20, 9), '0');
  std::vector<uint8_t> once = recordingOf(tape, 22050);
  {
    std::ofstream out("long.raw", std::ios::binary);
    for (std::size_t written = 0; written < 3600u * 22050; written += once.size())
      out.write(reinterpret_cast<const char*>(once.data()), static_cast<std::streamsize>(once.size()));
  }
  pid_t child = fork();
  if (child == 0) {
    execl(WEXLOR_BINARY, WEXLOR_BINARY, "-p", "long.raw", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(child, &status, 0, &usage), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // About 1500 cassette files, each with its host file, addresses, length
  // and bad blocks in the table and the data.
  auto size = std::filesystem::file_size("long.html") + std::filesystem::file_size("long.json");
  EXPECT_LT(size, 2'500'000u);
  EXPECT_EQ(std::system("xmllint --noout long.html"), 0);
#ifndef WEXLOR_SANITIZED
  EXPECT_LT(usage.ru_maxrss, 32 * 1024) << "KiB";
#endif
  RecordProperty("report_bytes", static_cast<int>(size));
  RecordProperty("peak_kib", static_cast<int>(usage.ru_maxrss));
}
