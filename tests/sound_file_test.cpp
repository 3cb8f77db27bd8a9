// Sound files and standard input, end to end: the cassette modulated by
// minimodem, converted by sox into the containers users have, decoded by the
// wexlor program directly and compared with sox's own u8 conversion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/end_to_end.h"

using namespace testing_support;

namespace {

// The listing and the log of a run with -d, which goes to standard error
// when there is no terminal.
std::string listingAndLog(const std::string& recording) {
  EXPECT_EQ(shell("setsid " WEXLOR_BINARY " -d " + shellQuoted(recording) +
                  " >listing.txt 2>log.txt </dev/null"),
            0);
  return readText("listing.txt") + "--- log\n" + readText("log.txt");
}

void sox(const std::string& arguments) {
  ASSERT_EQ(shell("sox -D -R " + arguments + " 2>/dev/null"), 0) << arguments;
}

}  // namespace

TEST_F(EndToEndTest, SoundFilesDecodeExactlyAsTheirSoxConversion) {
  modulate(cassette(), "tape.wav");
  // A loud noise on the right channel of a stereo file: mixing the two would
  // lose the tape, the first channel alone holds it.
  sox("tape.wav -r 44100 left.wav");
  sox("-n -r 44100 -c 1 -b 16 noise.wav synth \"$(soxi -D left.wav)\" whitenoise vol 0.9");
  sox("-M left.wav noise.wav stereo.wav");
  sox("-M left.wav noise.wav -b 24 stereo24.wav");
  sox("stereo.wav -t u8 -c 1 mixed.raw");
  EXPECT_NE(runProgram("mixed.raw").listing, kCassetteListing);
  sox("tape.wav -r 22050 -e unsigned -b 8 u8.wav");
  sox("tape.wav -r 32000 -b 24 pcm24.wav");
  sox("tape.wav -e floating-point -b 32 float.wav");
  sox("tape.wav tape.flac");
  sox("tape.wav -r 44100 tape.aiff");
  struct Case {
    const char* file;
    bool logAsSox;  // the -d log too, positions included
  } cases[] = {
      {"stereo.wav", true}, {"stereo24.wav", true}, {"u8.wav", true}, {"pcm24.wav", true},
      {"float.wav", false}, {"tape.flac", true}, {"tape.aiff", true},
  };
  for (const Case& c : cases) {
    std::filesystem::path work = folder.path() / (std::string(c.file) + ".out");
    std::filesystem::create_directory(work);
    std::filesystem::current_path(work);
    DecoderRun run = runProgram("-s -c ../" + std::string(c.file));
    EXPECT_EQ(run.listing, kCassetteListing) << c.file;
    EXPECT_EQ(run.errors, "") << c.file;
    EXPECT_EQ(run.status, 0) << c.file;
    EXPECT_EQ(cassetteDifferences(work), "") << c.file;
    if (c.logAsSox) {
      sox("../" + std::string(c.file) + " -t u8 -c 1 converted.raw remix 1");
      EXPECT_EQ(listingAndLog("../" + std::string(c.file)), listingAndLog("converted.raw")) << c.file;
    }
    std::filesystem::current_path(folder.path());
  }
}

TEST_F(EndToEndTest, ADamagedContainerIsReportedAndTheNextRecordingRead) {
  makeRecording(tapeOfFiles({cassetteFiles()[2]}), 22050, "", "key.raw");
  sox("-t u8 -r 22050 -c 1 key.raw -b 16 key.wav");
  std::vector<uint8_t> wav = readFile("key.wav");
  writeFile("cut.wav", std::vector<uint8_t>(wav.begin(), wav.begin() + 30));
  std::vector<uint8_t> damaged = wav;
  damaged[22] = damaged[23] = 0;  // no channels
  writeFile("silent.wav", damaged);
  damaged = wav;
  damaged[20] = 0x34;  // an encoding nobody knows
  damaged[21] = 0x12;
  writeFile("odd.wav", damaged);
  DecoderRun run = runProgram("cut.wav key.wav silent.wav odd.wav key.raw");
  const std::string key = kListingHeader + "KEY-1\t7c00\t7c00\t0\ta\t81\n";
  EXPECT_EQ(run.listing, key + key);
  EXPECT_EQ(run.errors,
            "wexlor: cannot read \"cut.wav\": Error in WAV file. No 'data' chunk marker.\n"
            "wexlor: cannot read \"silent.wav\": Channel count is zero.\n"
            "wexlor: cannot read \"odd.wav\": Error in WAV/W64/RF64 file. Malformed 'fmt ' chunk.\n");
  EXPECT_EQ(run.status, 1);
  // Through a pipe, standard input is named -.
  run = runProgram("- < cut.wav");
  EXPECT_EQ(run.listing, "");
  EXPECT_EQ(run.errors, "wexlor: cannot read \"-\": Error in WAV file. No 'data' chunk marker.\n");
  EXPECT_EQ(run.status, 1);
}

TEST_F(EndToEndTest, StandardInputTakesRawSamplesAndSoundFiles) {
  makeRecording(cassette(), 22050, "", "tape.raw");
  sox("-t u8 -r 22050 -c 1 tape.raw -b 16 tape.wav");
  sox("tape.wav tape.flac");
  for (const char* command : {"cat ../tape.raw | " WEXLOR_BINARY " -s -c -",
                              WEXLOR_BINARY " -s -c - < ../tape.wav",
                              "cat ../tape.wav | " WEXLOR_BINARY " -s -c -",
                              "cat ../tape.flac | " WEXLOR_BINARY " -s -c -"}) {
    ScratchFolder work;
    std::string line = std::string(command) + " >listing.txt 2>errors.txt";
    EXPECT_EQ(shell("cd " + shellQuoted(work.path()) + " && " + line.replace(line.find("../"), 3, shellQuoted(folder.path()) + "/")), 0)
        << command;
    EXPECT_EQ(readText(work.path() / "listing.txt"), kCassetteListing) << command;
    EXPECT_EQ(readText(work.path() / "errors.txt"), "") << command;
    EXPECT_EQ(cassetteDifferences(work.path()), "") << command;
  }
  // ./- is a file called "-".
  std::filesystem::copy_file("tape.raw", "-");
  EXPECT_EQ(runProgram("./-").listing, kCassetteListing);
}

// A tape decoded while it plays: a block is listed once the 64 KiB read
// that holds its end is complete, while the pipe stays open.
TEST_F(EndToEndTest, ABlockIsListedWhileThePipeIsStillOpen) {
  synth::Modulation how;
  synth::Tape tape = cassette();
  std::vector<uint8_t> samples = synth::modulate(tape, how);
  std::size_t firstEnd = synth::sampleOfCell(tape.blocks()[0].end(), how);
  int toWexlor[2], fromWexlor[2];
  ASSERT_EQ(pipe(toWexlor), 0);
  ASSERT_EQ(pipe(fromWexlor), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(toWexlor[0], 0);
    dup2(fromWexlor[1], 1);
    close(toWexlor[1]);
    close(fromWexlor[0]);
    execl(WEXLOR_BINARY, "wexlor", "-s", "-c", "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(toWexlor[0]);
  close(fromWexlor[1]);
  auto write = [&](std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to;) {
      ssize_t done = ::write(toWexlor[1], samples.data() + at, to - at);
      ASSERT_GT(done, 0);
      at += static_cast<std::size_t>(done);
    }
  };
  std::size_t written = std::min(samples.size(), firstEnd + 65536);
  write(0, written);
  // Read what is listed, for up to 20 seconds, with the pipe still open.
  std::string listed;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const std::string firstLine = "PROGRAM\tffff0e00\tffff8023\t0\t100\t0\n";
  while (listed.find(firstLine) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fromWexlor[0], POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[256];
    ssize_t got = read(fromWexlor[0], buffer, sizeof buffer);
    if (got <= 0) break;
    listed.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(listed, kListingHeader + firstLine);
  write(written, samples.size());
  close(toWexlor[1]);
  char buffer[4096];
  for (ssize_t got; (got = read(fromWexlor[0], buffer, sizeof buffer)) > 0;)
    listed.append(buffer, static_cast<std::size_t>(got));
  close(fromWexlor[0]);
  int status;
  waitpid(child, &status, 0);
  EXPECT_EQ(listed, kCassetteListing);
  EXPECT_EQ(cassetteDifferences(folder.path()), "");
}

// A DC offset with start bits on falling flanks defeats the decoder by
// design; the README's recipe filters it out through sox first.
TEST_F(EndToEndTest, AHighPassFilterRecoversATapeWithADcOffset) {
  modulate(cassette(), "tape.wav");
  sox("tape.wav -r 44100 shifted.wav vol -1 dcshift 0.2");
  DecoderRun alone = runProgram("shifted.wav");
  EXPECT_NE(alone.listing, kCassetteListing);
  ASSERT_EQ(shell("sox -D shifted.wav -t u8 -c 1 - highpass 150 | " WEXLOR_BINARY
                  " -s -c - >listing.txt 2>errors.txt"),
            0);
  EXPECT_EQ(readText("listing.txt"), kCassetteListing);
  EXPECT_EQ(readText("errors.txt"), "");
  EXPECT_EQ(cassetteDifferences(folder.path()), "");
}

TEST_F(EndToEndTest, APipedSoundFileIsReadAsItArrivesNotHeldWhole) {
#ifdef WEXLOR_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory is in every figure";
#endif
  modulate(cassette(), "tape.wav");
  sox("tape.wav -r 44100 big.wav repeat 29");
  ASSERT_GT(std::filesystem::file_size("big.wav"), 50'000'000u);
  // Peak memory of the shell, cat and the decoder, the largest of them.
  pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", "cat big.wav | " WEXLOR_BINARY " - >listing.txt", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(child, &status, 0, &usage), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(occurrences(readText("listing.txt"), "KEY-1\t"), 30u);
  EXPECT_LT(usage.ru_maxrss, 16 * 1024) << "KiB";
}

TEST_F(EndToEndTest, AnImageOfStandardInputNeverReplacesTheFileBehindIt) {
  makeRecording(tapeOfFiles({cassetteFiles()[2]}), 22050, "", "stdin.uef");
  std::vector<uint8_t> recording = readFile("stdin.uef");
  EXPECT_EQ(shell(WEXLOR_BINARY " -u -w - <stdin.uef >listing.txt 2>errors.txt"), 1);
  EXPECT_EQ(readText("errors.txt"), "wexlor: UEF image \"stdin.uef\" would replace its recording; not written\n");
  EXPECT_EQ(readFile("stdin.uef"), recording);
  EXPECT_TRUE(std::filesystem::exists("stdin.csw"));
}
