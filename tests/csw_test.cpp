// CSW images: the pulses of a recording, read back and checked against the
// tape that made them, and rendered into a recording that decodes again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

#include "tests/support/decoder_harness.h"
#include "tests/synth/csw.h"

using namespace testing_support;
using synth::CassetteFile;
using synth::CswImage;
using synth::Tape;

namespace {

const CassetteFile& kProgram = twoFiles().program;
const CassetteFile& kData = twoFiles().data;

class CswImages : public ::testing::Test {
 protected:
  ScratchFolder folder;
};

}  // namespace

TEST_F(CswImages, AnImageHoldsEveryHalfCycleOfTheTape) {
  // A square wave has its edges where its half cycles meet, so its image
  // holds exactly the runs of its samples.
  synth::Modulation how;
  how.square = true;
  std::vector<uint8_t> samples = synth::modulate(tapeOfFiles({kProgram, kData}), how);
  writeFile("tape.raw", samples);
  DecoderRun run = runWexlor({"-w", "tape.raw"});
  EXPECT_EQ(run.errors, "");
  std::vector<uint8_t> file = readFile("tape.csw");
  ASSERT_GE(file.size(), 0x34u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 0x19), std::string("Compressed Square Wave\x1a\x02\x00", 25));
  CswImage image = synth::readCsw(file);
  EXPECT_EQ(image.rate, 44100u);  // raw samples: the rate the leader implies, snapped
  EXPECT_EQ(image.compression, 2);
  EXPECT_TRUE(image.firstHigh);
  EXPECT_EQ(file[0x23], 0);
  EXPECT_EQ(image.application, "wexlor 0.91 beta");
  EXPECT_EQ(image.declaredPulses, image.pulses.size());
  EXPECT_EQ(image.pulses, synth::runLengths(samples));
}

TEST_F(CswImages, AnImageRenderedAgainDecodesToTheSameFiles) {
  Tape tape = tapeOfFiles({kProgram, kData});
  std::filesystem::create_directories("again");
  writeFile("tape.raw", recordingOf(tape, 22050));
  DecoderRun original = runWexlor({"-s", "-c", "-w", "tape.raw"});
  CswImage image = synth::readCsw(readFile("tape.csw"));
  EXPECT_EQ(image.rate, 22050u);
  writeFile("again/image.raw", synth::renderCsw(image));
  // The same pulses in version 1.01, uncompressed, read just as well.
  std::vector<uint8_t> old = {'C', 'o', 'm', 'p', 'r', 'e', 's', 's', 'e', 'd', ' ', 'S', 'q', 'u', 'a', 'r',
                              'e', ' ', 'W', 'a', 'v', 'e', 0x1A, 1, 1, 0x22, 0x56, 1, image.firstHigh, 0, 0, 0};
  for (uint32_t pulse : image.pulses) {
    if (pulse < 256) {
      old.push_back(static_cast<uint8_t>(pulse));
      continue;
    }
    old.push_back(0);
    for (int i = 0; i < 4; ++i) old.push_back(static_cast<uint8_t>(pulse >> (8 * i)));
  }
  CswImage older = synth::readCsw(old);
  EXPECT_EQ(older.rate, 22050u);
  EXPECT_EQ(older.pulses, image.pulses);
  std::filesystem::current_path("again");
  DecoderRun again = runWexlor({"-s", "-c", "image.raw"});
  EXPECT_EQ(again.listing, original.listing);
  for (const char* file : {"PROGRAM", "DATA", "__CATALOG__"})
    EXPECT_EQ(readFile(file), readFile(folder.path() / file)) << file;
}

TEST_F(CswImages, ASilenceIsOnePulseAndARecordingWithoutBlocksHasAnImage) {
  // Half a second of dither between two files, drifting down by 80 codes
  // (more than the hysteresis, but slowly): no edge in it.
  synth::Modulation how;
  how.square = true;
  Tape first = tapeOfFiles({kData}), second = tapeOfFiles({kProgram});
  std::vector<uint8_t> samples = synth::modulate(first, how), after = synth::modulate(second, how);
  std::size_t silenceFrom = samples.size();
  for (int i = 0; i < 22050; ++i) samples.push_back(static_cast<uint8_t>(126 + (i * 7919 % 3) - 80 * i / 22050));
  samples.insert(samples.end(), after.begin(), after.end());
  writeFile("tape.raw", samples);
  writeFile("silence.raw", std::vector<uint8_t>(50000, 127));
  DecoderRun run = runWexlor({"-w", "tape.raw", "silence.raw"});
  EXPECT_EQ(run.errors, "wexlor: no blocks found in \"silence.raw\"\n");
  EXPECT_EQ(run.status, 0);

  CswImage image = synth::readCsw(readFile("tape.csw"));
  EXPECT_EQ(std::accumulate(image.pulses.begin(), image.pulses.end(), uint64_t{0}), samples.size());
  // The tape before it, half cycle by half cycle; the move from its last
  // half cycle to the middle is an edge, and then one pulse lasts from it
  // through the silence.
  std::vector<uint32_t> before = synth::runLengths(std::vector<uint8_t>(samples.begin(), samples.begin() + silenceFrom));
  ASSERT_GT(image.pulses.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin(), before.end(), image.pulses.begin()));
  EXPECT_GE(image.pulses[before.size()], 22050u);
  EXPECT_LT(image.pulses[before.size()], 22050u + 30);
  EXPECT_EQ(image.pulses.size(), before.size() + synth::runLengths(after).size());

  CswImage silent = synth::readCsw(readFile("silence.csw"));
  EXPECT_EQ(silent.rate, 44100u);  // no leader to measure
  EXPECT_EQ(silent.pulses, (std::vector<uint32_t>{50000}));
  EXPECT_FALSE(silent.firstHigh);
}

TEST_F(CswImages, ASoundFileGivesItsOwnRateAndRefusalsAreThoseOfTheUefImage) {
  namespace fs = std::filesystem;
  std::vector<uint8_t> recording = recordingOf(tapeOfFiles({kData}));
  writeFile("tape.csw", recording);  // a raw recording that bears the name
  fs::create_directories("a");
  fs::create_directories("b");
  writeFile("a/x.raw", recording);
  writeFile("b/x.raw", recording);
  DecoderRun run = runWexlor({"-w", "tape.csw", "a/x.raw", "b/x.raw", "-w-", "tape.csw"});
  EXPECT_EQ(run.errors,
            "wexlor: CSW image \"tape.csw\" would replace its recording; not written\n"
            "wexlor: CSW image \"x.csw\" already written in this run; not written\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readFile("tape.csw"), recording);
  EXPECT_EQ(entriesIn("."), 4u);  // tape.csw, a, b, x.csw
}

TEST_F(CswImages, ACswImageGivesItsOwnPulsesBackAtItsOwnLevel) {
  // Of either version, starting high or low: -w writes the same pulses
  // starting at the same level, and the report's DC offset has the sign
  // of the level the wave spends longer at.
  CswImage tape = synth::readCsw(synth::cswOf(tapeOfFiles({kData})));
  // A long first pulse, so that the wave spends longer at its first level.
  std::vector<uint32_t> pulses = tape.pulses;
  pulses.insert(pulses.begin(), 44100 * 4);
  for (int major : {1, 2})
    for (bool firstHigh : {false, true}) {
      SCOPED_TRACE("version " + std::to_string(major) + (firstHigh ? ", first high" : ", first low"));
      ScratchFolder run;
      writeFile("in.csw", synth::writeCsw(pulses, 44100, firstHigh, major, major == 2 ? 2 : 1));
      std::filesystem::create_directories("out");
      std::filesystem::current_path("out");
      DecoderRun decoded = runWexlor({"-w", "-p", "../in.csw"});
      std::filesystem::current_path("..");
      EXPECT_EQ(decoded.status, 0);
      CswImage written = synth::readCsw(readFile("out/in.csw"));
      EXPECT_EQ(written.firstHigh, firstHigh);
      EXPECT_EQ(written.pulses, pulses);
      std::string json = readText("out/in.json");
      std::size_t at = json.find("\"dcOffset\": ");
      ASSERT_NE(at, std::string::npos);
      double offset = std::stod(json.substr(at + 12));
      EXPECT_EQ(offset > 0, firstHigh) << offset;
    }
}
