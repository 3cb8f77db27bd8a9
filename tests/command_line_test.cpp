/*
 * Runs the decoder's command line end to end through runWexlor, which hands back the listing,
 * error text, debug log and exit status of one run. Before each test the fixture writes one
 * synthesized recording of a single file under four names, so an argument list can mix good,
 * missing, empty and malformed inputs. The cases check that arguments are taken left to right.
 * They also check that a recording that fails sets status 1 without stopping the recordings after
 * it, and that finding no blocks is reported but leaves the status at 0.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/decoder_harness.h"

using ::testing::HasSubstr;

using namespace testing_support;

namespace {

// Expected whenever help is printed: with no arguments, for -h, for -? even with text after it,
// and once more for each unknown switch, so "--" and "-C" together print it twice.
const std::string kHelp =
    "Wexlor - version 0.91 beta\n"
    "\n"
    "Decodes an unsigned 8-bit mono 22-44 kHz raw tape sample into data blocks.\n"
    "By default, blocks are *not* saved (i.e. equivalent to *CAT)\n"
    ".Pressing any key will abort decoding before end of file.\n"
    "\n"
    "Parameters:\n"
    "filename : sample file to decode\n"
    "     (a raw recording, a WAV, FLAC or AIFF file, a UEF or CSW tape image,\n      or - for standard input)\n"
    "-c : append file info to __CATALOG__ (Vendral style)\n"
    "     (You will probably need the load and exec addresses anyway!)\n"
    "-d : enable verbose debugging and error messages\n"
    "     (You don't want this unless you get CRC errors.)\n"
    "-r : recovery reader for worn or noisy tapes (slower)\n"
    "-m : the recordings that follow, up to -m-, are takes of one tape\n"
    "     (a switch among them counts for the whole group)\n"
    "-s : save decoded files to DOS files\n"
    "-i : with -s, write NAME.inf beside each file saved (load, exec, length)\n"
    "-u : write a UEF tape image of each recording (name.uef)\n"
    "-a : write the tape as sound, a WAV file of each recording (name.tape.wav)\n"
    "-w : write a CSW pulse image of each recording (name.csw)\n"
    "-p : write a report page of each recording (name.html, name.json)\n"
    "-?,-h : this help text\n";

// A recording that cannot be opened prints this on the listing stream, help included, and decoding
// then goes on to the next argument; the system's reason goes to the error stream separately.
const std::string kNotFound = "Sample file not found.\n\n" + kHelp;
// The listing row of the fixture's file: load 0x1900 and exec 0x8023 in hex, then a 0, then length
// 10 (the 16 bytes in hex) and flag 80.
const std::string kRecLine = "REC\t1900\t8023\t0\t10\t80\n";

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    synth::CassetteFile rec{"REC", 0x1900, 0x8023, countingBytes(16), false};
    recording = recordingOf(tapeOfFiles({rec}));
    // Every name gets identical bytes, so any of them decodes to kRecLine; good.raw is there to
    // follow missing.raw.
    for (const char* name : {"rec.raw", "a.raw", "b.raw", "good.raw"}) writeFile(name, recording);
  }
  ScratchFolder folder;
  std::vector<uint8_t> recording;
};

}  // namespace

TEST_F(CommandLine, ArgumentsAreProcessedInOrder) {
  // The header is printed once per recording that decodes, so "rec.raw rec.raw" expects header and
  // row twice.
  const std::string decoded = kListingHeader + kRecLine;
  struct Case {
    std::vector<std::string> args;
    std::string listing;
    std::string errors;
    int status;
  } cases[] = {
      {{}, kHelp, "", 0},
      {{"-h"}, kHelp, "", 0},
      {{"-?extra", "rec.raw"}, kHelp + decoded, "", 0},
      {{"-x", "rec.raw"}, kHelp + decoded, "unknown switch -x\n", 1},
      {{"--", "-C", "rec.raw"}, kHelp + kHelp + decoded, "unknown switch --\nunknown switch -C\n", 1},
      // A lone - is standard input, here with nothing on it.
      {{"-", "rec.raw"}, decoded, "wexlor: no blocks found in \"-\"\n", 0},
      {{"missing.raw", "good.raw"}, kNotFound + decoded,
       "wexlor: cannot open \"missing.raw\": No such file or directory\n", 1},
      // --help and --version answer at once, wherever they stand, and
      // nothing is decoded.
      {{"--help"}, kHelp, "", 0},
      {{"rec.raw", "-x", "--help", "missing.raw"}, kHelp, "", 0},
      {{"--version"}, "wexlor 0.91 beta\n", "", 0},
      {{"-s", "rec.raw", "--version", "--help"}, "wexlor 0.91 beta\n", "", 0},
      {{"rec.raw", "rec.raw"}, decoded + decoded, "", 0},
  };
  // The first argument labels each failure, "(none)" for the empty list; no case passes -d, so the
  // log must stay empty in all of them.
  for (const Case& c : cases) {
    DecoderRun run = runWexlor(c.args);
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(run.listing, c.listing) << what;
    EXPECT_EQ(run.errors, c.errors) << what;
    EXPECT_EQ(run.status, c.status) << what;
    EXPECT_EQ(run.log, "") << what;
  }
  // Nothing was saved by the runs that answered --help or --version.
  EXPECT_FALSE(std::filesystem::exists("REC"));
}

TEST_F(CommandLine, TheLogStartsAtTheFirstDebugSwitch) {
  DecoderRun run = runWexlor({"a.raw", "-d", "b.raw", "-d", "missing.raw"});
  // Positions run on across recordings and each recording of n bytes ends at n + 1. a.raw ends at
  // n + 1, b.raw at 2(n + 1), and the missing file one further on; with n = 50000 that is 100002,
  // then 100003.
  std::string end = "end of file at " + std::to_string(2 * (recording.size() + 1));
  // Nothing of a.raw; the whole of b.raw; the missing file's end at once.
  EXPECT_EQ(run.log.find("average flank distance"), run.log.rfind("average flank distance"));
  // The log opens with b.raw's calibration line and holds it only once, so nothing of a.raw before
  // the first -d was logged and the second -d changes nothing.
  EXPECT_EQ(run.log.substr(0, 23), "average flank distance ");
  // -d adds the missing file's end-of-file line to the log but leaves the error text as it is
  // without -d.
  EXPECT_EQ(run.errors, "wexlor: cannot open \"missing.raw\": No such file or directory\n");
  EXPECT_THAT(run.log, HasSubstr(end + "\nend of file at " +
                         std::to_string(2 * (recording.size() + 1) + 1) + "\n"))
      << run.log;
}

TEST_F(CommandLine, ARecordingTooShortToCalibrateHasNoHeader) {
  // The first 2000 bytes open and read, but they hold too little leader for calibration, so no
  // listing header is printed.
  writeFile("short.raw", std::vector<uint8_t>(recording.begin(), recording.begin() + 2000));
  DecoderRun run = runWexlor({"-d", "short.raw"});
  EXPECT_EQ(run.listing, "");
  // With -d the log holds only the end position, 2000 bytes ending at 2001, and no calibration
  // line.
  EXPECT_EQ(run.log, "end of file at 2001\n");
  EXPECT_EQ(run.errors, "wexlor: no blocks found in \"short.raw\"\n");
  // Finding nothing is reported on the error stream but is not a failure, so the status stays 0.
  EXPECT_EQ(run.status, 0);
}

TEST_F(CommandLine, ARecordingWithoutBlocksIsReported) {
  // No leader at all; a leader without a block after it; an empty file.
  // Status 0 all the same: the recording was read, there was nothing in it.
  std::vector<uint8_t> noise(20000);
  // A deterministic scatter of byte values, so the run is repeatable.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 7919 % 251);
  writeFile("noise.raw", noise);
  writeFile("leader.raw", recordingOf(synth::Tape().leader(1000)));
  writeFile("empty.raw", {});
  DecoderRun run = runWexlor({"noise.raw", "leader.raw", "empty.raw", "rec.raw"});
  // Two headers: one for leader.raw, which calibrates on its tone but finds no block, and one for
  // rec.raw; noise.raw and empty.raw never calibrate, so they print none.
  EXPECT_EQ(run.listing, kListingHeader + kListingHeader + kRecLine);
  EXPECT_EQ(run.errors,
            "wexlor: no blocks found in \"noise.raw\"\n"
            "wexlor: no blocks found in \"leader.raw\"\n"
            "wexlor: no blocks found in \"empty.raw\"\n");
  EXPECT_EQ(run.status, 0);
}

TEST_F(CommandLine, AFolderGivenAsARecordingIsReported) {
  // A directory opens but cannot be read, so it is reported as "cannot read" with the system's
  // reason and, unlike a missing file, prints no help text; it still sets status 1.
  std::filesystem::create_directory("folder.raw");
  DecoderRun run = runWexlor({"folder.raw", "rec.raw"});
  EXPECT_EQ(run.listing, kListingHeader + kRecLine);
  EXPECT_EQ(run.errors, "wexlor: cannot read \"folder.raw\": Is a directory\n");
  EXPECT_EQ(run.status, 1);
}

TEST_F(CommandLine, AnUnreadableRecordingIsNotFound) {
  // With every permission bit removed, only an unprivileged process is refused; a privileged one
  // would open the file anyway, hence the guard below.
  std::filesystem::permissions("a.raw", std::filesystem::perms::none);
  // The immediately invoked lambda limits AsUnprivilegedUser to the run alone, so the checks after
  // it run with the test's own rights.
  DecoderRun run = [] {
    AsUnprivilegedUser unprivileged;
    return runWexlor({"a.raw", "rec.raw"});
  }();
  // Permission denied is handled like a missing file: help is printed, then rec.raw is decoded.
  EXPECT_EQ(run.listing, kNotFound + kListingHeader + kRecLine);
  EXPECT_EQ(run.errors, "wexlor: cannot open \"a.raw\": Permission denied\n");
  EXPECT_EQ(run.status, 1);
}
