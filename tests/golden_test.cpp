// Recordings that partly fail: some blocks are lost, some survive. Each is
// synthesised from a seed, decoded with -d -s -c, and everything the user
// sees (listing, messages, log, saved files, catalogue) is compared with the
// expected output checked in under tests/golden/NAME/. Any change to those
// must be a deliberate decision: rerun with WEXLOR_UPDATE_GOLDEN=1 to write
// the new outputs there, and review them in the diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>

#include "tests/support/decoder_harness.h"

using namespace testing_support;
using synth::CassetteFile;
using synth::Field;
using synth::Modulation;
using synth::Tape;

namespace {

const std::filesystem::path kGolden = GOLDEN_DIR;

Tape cassette() {
  const CassetteFile files[] = {
      {"PROG", 0xE00, 0x8023, countingBytes(700), false},
      {"DATA", 0x1900, 0x1900, countingBytes(300, 7), false},
      {"TAIL", 0x3000, 0x3000, countingBytes(40, 3), true},
  };
  Tape tape;
  tape.leader(1200);
  for (const auto& file : files) tape.file(file).leader(300);
  return tape;
}

struct Golden {
  const char* name;
  std::function<std::vector<uint8_t>()> recording;
};

const Golden kCases[] = {
    {"inverted-noisy",
     [] {
       // Hiss at about 17 dB below the signal, near where calibration gives
       // up; the leaders before DATA and TAIL are found only because every
       // start-bit search begins with the polarity reset.
       Modulation how;
       how.rate = 22050;
       how.invert = true;
       how.amplitude = 40;
       how.noise = 4;
       how.seed = 16;
       return synth::modulate(cassette(), how);
     }},
    {"quiet-dropouts",
     [] {
       Tape tape = cassette();
       const auto& blocks = tape.blocks();
       // One dropout inside the data of PROG's block 1, one across the end
       // of the leader and the header of DATA's block 0.
       tape.fade(blocks[1].cell(Field::Data, 60), 40, 0.1);
       tape.fade(blocks[3].start - 30, 120, 0.15);
       Modulation how;
       how.rate = 32000;
       how.amplitude = 6;
       how.noise = 0.6;
       how.seed = 5;
       return synth::modulate(tape, how);
     }},
    {"dc-falling",
     [] {
       // Inverted, so that every start bit ends on a falling flank, and
       // shifted up by an eighth of its swing.
       Modulation how;
       how.rate = 44100;
       how.invert = true;
       how.amplitude = 60;
       how.dcOffset = 8;
       how.noise = 2;
       how.seed = 3;
       return synth::modulate(cassette(), how);
     }},
    {"wow",
     [] {
       // The speed swings by 10 % twice a second, leaders included.
       Modulation how;
       how.rate = 22050;
       how.wow = 0.1;
       how.wowHz = 2;
       how.noise = 2;
       how.seed = 7;
       return synth::modulate(cassette(), how);
     }},
};

bool updating() { return std::getenv("WEXLOR_UPDATE_GOLDEN") != nullptr; }

// Every file in a folder but the recording, with its bytes.
std::map<std::string, std::vector<uint8_t>> filesIn(const std::filesystem::path& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename() != "tape.raw")
      files[entry.path().filename().string()] = readFile(entry.path());
  return files;
}

// The names of the files that are missing, unexpected, or different.
std::string differences(const std::map<std::string, std::vector<uint8_t>>& got,
                        const std::map<std::string, std::vector<uint8_t>>& expected) {
  std::string text;
  for (const auto& [name, bytes] : expected) {
    auto it = got.find(name);
    if (it == got.end()) text += "missing " + name + "\n";
    else if (it->second != bytes) text += "different " + name + "\n";
  }
  for (const auto& entry : got)
    if (!expected.count(entry.first)) text += "unexpected " + entry.first + "\n";
  return text;
}

}  // namespace

TEST(Golden, PartlyFailingRecordings) {
  for (const Golden& c : kCases) {
    ScratchFolder folder;
    writeFile("tape.raw", c.recording());
    DecoderRun run = runWexlor({"-d", "-s", "-c", "tape.raw"});
    std::filesystem::path expected = kGolden / c.name;
    if (updating()) {
      std::filesystem::remove_all(expected);
      std::filesystem::create_directories(expected / "files");
      writeText(expected / "listing.txt", run.listing);
      writeText(expected / "errors.txt", run.errors);
      writeText(expected / "log.txt", run.log);
      for (const auto& [name, bytes] : filesIn(folder.path())) writeFile(expected / "files" / name, bytes);
      continue;
    }
    EXPECT_EQ(run.listing, readText(expected / "listing.txt")) << c.name;
    EXPECT_EQ(run.errors, readText(expected / "errors.txt")) << c.name;
    EXPECT_EQ(run.log, readText(expected / "log.txt")) << c.name;
    EXPECT_EQ(differences(filesIn(folder.path()), filesIn(expected / "files")), "") << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
  }
}

TEST(Golden, TheRecoveryReaderReadsEveryBlockTheStandardReaderReadsAndMore) {
  auto good = [](const BlocksRead& read) {
    return std::count(read.checksumHolds.begin(), read.checksumHolds.end(), true);
  };
  long standardGood = 0, recoveredGood = 0;
  for (const Golden& c : kCases) {
    std::vector<uint8_t> samples = c.recording();
    EXPECT_EQ(worseUnderRecovery(samples), "") << c.name;
    BlocksRead standard = readBlocks(samples), recovered = readBlocks(samples, true);
    EXPECT_GE(good(recovered), good(standard)) << c.name;
    standardGood += good(standard);
    recoveredGood += good(recovered);
  }
  // A wow of 10 % twice a second is where the standard reader, which times
  // every cycle on its own, is at its best: there -r reads as many.
  EXPECT_GT(recoveredGood, standardGood);
}
