// The tape as sound again (-a): the WAV of each kind of tape decodes to
// the tape, with the standard reader where it reads the tape and with -r
// everywhere; it plays the image's reading, so a recording, its UEF and its
// CSW sound alike, and its flanks are the pulses of the CSW of the UEF; a
// worn recording comes out clean; an independent receiver reads it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "tests/support/decoder_harness.h"
#include "tests/support/protected_tapes.h"
#include "tests/synth/csw.h"
#include "tests/synth/damage.h"
#include "tests/synth/uef.h"

using ::testing::HasSubstr;
using namespace testing_support;
using synth::BlockSpec;
using synth::CassetteFile;
using synth::Tape;

namespace {

struct SoundCase {
  std::string name;
  Tape tape;
  std::vector<CassetteFile> files;  // as saved from a plain tape
  bool everyFile = true;            // and the catalogue of them all
};

std::vector<SoundCase> soundCases() {
  std::vector<SoundCase> cases;
  const TwoFiles& two = twoFiles();
  cases.push_back({"a plain tape", tapeOfFiles({two.program, two.data}), {two.program, two.data}});
  {
    // A block whose data checksum fails, and a second of silence.
    std::vector<BlockSpec> blocks = synth::fileBlocks(two.program);
    blocks[1].dataCrc = 0x1234;
    Tape tape;
    for (const BlockSpec& b : blocks) tape.block(b);
    tape.silence(1200);
    for (const BlockSpec& b : synth::fileBlocks(two.data)) tape.block(b);
    tape.leader(100);
    cases.push_back({"a checksum error and a silence", tape, {two.data}, false});
  }
  for (ProtectedTape& p : protectedTapes()) cases.push_back({p.name, p.tape, p.files});
  {
    const CassetteFile slow{"SLOW", 0x2000, 0x2000, countingBytes(400, 2), false};
    Tape tape;
    tape.file(two.program).leader(600).slowBytes({0xAA});
    for (const BlockSpec& b : synth::fileBlocks(slow)) tape.slowBlock(b);
    tape.file(two.data).leader(100);
    cases.push_back({"a file at 300 baud between two at 1200", tape, {two.program, slow, two.data}});
  }
  return cases;
}

// The half cycles of a 16-bit WAV: the lengths of its runs of samples of
// one sign, silence apart.
std::vector<uint32_t> lobesOf(const synth::Signal& x) {
  std::vector<uint32_t> lobes;
  int sign = 0;
  uint32_t run = 0;
  for (float v : x) {
    int s = v > 0 ? 1 : v < 0 ? -1 : 0;
    if (s != sign && run > 0 && sign != 0) lobes.push_back(run);
    if (s != sign) run = 0;
    sign = s;
    ++run;
  }
  if (sign != 0 && run > 0) lobes.push_back(run);
  return lobes;
}

class SoundImages : public ::testing::Test {
 protected:
  ScratchFolder folder;
};

}  // namespace

TEST_F(SoundImages, EachTapeComesBackFromItsSound) {
  for (const SoundCase& c : soundCases()) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::vector<uint8_t>> expected = savedFromPlainTape(c.files);
    if (!c.everyFile) expected.erase("__CATALOG__");
    ScratchFolder run;
    writeFile("tape.raw", recordingOf(c.tape));
    DecoderRun original = runWexlor({"-r", "-a", "tape.raw"});
    DecoderRun standard = runWexlor({"tape.raw"});
    ASSERT_EQ(original.errors.find("wexlor:"), std::string::npos) << original.errors;
    std::filesystem::create_directory("sound");
    std::filesystem::rename("tape.tape.wav", "sound/tape.tape.wav");
    std::filesystem::current_path("sound");
    // The standard reader reads from it what it read from the tape; -r
    // everything, the image the same framed bytes.
    EXPECT_EQ(runWexlor({"tape.tape.wav"}).listing, standard.listing);
    DecoderRun again = runWexlor({"-r", "-s", "-c", "-u", "tape.tape.wav"});
    EXPECT_EQ(again.listing, original.listing);
    for (const auto& [name, bytes] : expected) EXPECT_EQ(readFile(name), bytes) << name;
    EXPECT_EQ(synth::framedSegments(synth::tapeOfUef(readFile("tape.tape.uef"))), synth::framedSegments(c.tape));
    std::filesystem::current_path(run.path());
  }
}

TEST_F(SoundImages, ARecordingItsUefAndItsCswSoundAlike) {
  const TwoFiles& two = twoFiles();
  writeFile("tape.raw", recordingOf(tapeOfFiles({two.program, two.data})));
  ASSERT_EQ(runWexlor({"-a", "-u", "-w", "tape.raw"}).status, 0);
  std::filesystem::create_directory("uef");
  std::filesystem::create_directory("csw");
  std::filesystem::current_path("uef");
  ASSERT_EQ(runWexlor({"-a", "-w", "../tape.uef"}).status, 0);
  std::filesystem::current_path("../csw");
  ASSERT_EQ(runWexlor({"-a", "../tape.csw"}).status, 0);
  std::filesystem::current_path(folder.path());
  // The recording and its image: the same image, the same sound.
  EXPECT_EQ(readFile("uef/tape.tape.wav"), readFile("tape.tape.wav"));
  int rate = 0;
  synth::Signal fromRecording = synth::readWav("tape.tape.wav", rate);
  EXPECT_EQ(rate, 44100);
  // Its flanks are the pulses the image's CSW holds: every half cycle of a
  // tone, a gap's apart.
  synth::CswImage pulses = synth::readCsw(readFile("uef/tape.csw"));
  std::vector<uint32_t> tones;
  for (uint32_t p : pulses.pulses)
    if (p <= 37) tones.push_back(p);
  EXPECT_EQ(lobesOf(fromRecording), tones);
  // The CSW read gives the same tones (its carriers may count a cycle more).
  synth::Signal fromCsw = synth::readWav("csw/tape.tape.wav", rate);
  std::vector<uint32_t> a = lobesOf(fromRecording), b = lobesOf(fromCsw);
  EXPECT_NEAR(static_cast<double>(a.size()), static_cast<double>(b.size()), 8);
  // Clean tones: no DC, the peak -3 dB of full scale, half a second of
  // silence at each end.
  double sum = 0, peak = 0;
  for (float v : fromRecording) sum += v, peak = std::max(peak, std::fabs(double{v}));
  EXPECT_LT(std::fabs(sum / static_cast<double>(fromRecording.size())), 1e-3);
  EXPECT_NEAR(20 * std::log10(peak), -3, 0.05);
  for (std::size_t i = 0; i < 22050; ++i) {
    ASSERT_EQ(fromRecording[i], 0.0f) << i;
    ASSERT_EQ(fromRecording[fromRecording.size() - 1 - i], 0.0f) << i;
  }
}

TEST_F(SoundImages, AWornTapeComesOutClean) {
  // Hiss at 8 dB, and the recovery benchmark's worn combination 2: every
  // block -r reads right, the standard reader reads from the sound.
  const CassetteFile game{"GAME", 0x1100, 0x1100, countingBytes(2500, 8), false};
  synth::Modulation how;
  synth::Signal x = synth::modulateLevels(tapeOfFiles({game, twoFiles().data}), how);
  for (float& v : x) v /= 127;
  synth::Signal hiss = x;
  synth::addNoise(hiss, 44100, 8, 3, 4000);
  synth::Signal worn = synth::played(x, 44100, 44100, 0.95, 0, 0.5, 0.005, 8);
  synth::lowPass(worn, 44100, 1800);
  synth::dropouts(worn, 44100, 0.3, 1, 4);
  synth::addNoise(worn, 44100, 14, 5, 4000);
  for (const auto& [name, signal] : {std::pair<std::string, synth::Signal>{"hiss", hiss}, {"worn", worn}}) {
    SCOPED_TRACE(name);
    synth::writeWav(name + ".wav", signal, 44100);
    DecoderRun read = runWexlor({"-r", "-a", name + ".wav"});
    // The blocks read right: lines without a mark.
    std::vector<std::string> right;
    for (std::size_t at = read.listing.find('\n') + 1, end; (end = read.listing.find('\n', at)) != std::string::npos;
         at = end + 1) {
      std::string line = read.listing.substr(at, end - at);
      if (line.find('!') != std::string::npos || line.find("(data)") != std::string::npos) continue;
      // Its fields: what follows the flag says what the repair did.
      std::size_t flag = 0;
      for (int tab = 0; tab < 5 && flag != std::string::npos; ++tab) flag = line.find('\t', flag + 1);
      right.push_back(line.substr(0, line.find(' ', flag)) + "\n");
    }
    EXPECT_GE(right.size(), 8u);
    DecoderRun clean = runWexlor({name + ".tape.wav"});
    for (const std::string& line : right) EXPECT_THAT(clean.listing, HasSubstr(line));
  }
}

TEST_F(SoundImages, AnIndependentReceiverReadsTheSound) {
  if (std::system("command -v minimodem >/dev/null") != 0) GTEST_SKIP() << "no minimodem";
  const TwoFiles& two = twoFiles();
  writeFile("tape.raw", recordingOf(tapeOfFiles({two.program, two.data})));
  ASSERT_EQ(runWexlor({"-a", "tape.raw"}).status, 0);
  ASSERT_EQ(std::system("minimodem --rx -q -M 2400 -S 1200 -f tape.tape.wav 1200 > heard 2>/dev/null"), 0);
  std::vector<uint8_t> heard = readFile("heard");
  std::string text(heard.begin(), heard.end());
  for (const BlockSpec& b : synth::fileBlocks(two.program)) {
    std::vector<uint8_t> bytes = synth::blockBytes(b);
    EXPECT_THAT(text, HasSubstr(std::string(bytes.begin(), bytes.end()))) << "block " << b.number;
  }
}

TEST_F(SoundImages, TheSoundIsNamedAndRefusedLikeTheImages) {
  writeFile("tape.raw", recordingOf(tapeOfFiles({twoFiles().data})));
  DecoderRun run = runWexlor({"-a", "tape.raw", "-a-", "tape.raw"});
  EXPECT_EQ(run.errors, "");
  EXPECT_TRUE(std::filesystem::exists("tape.tape.wav"));
  // Written already in this run.
  run = runWexlor({"-a", "tape.raw", "tape.raw"});
  EXPECT_THAT(run.errors, HasSubstr("wexlor: sound file \"tape.tape.wav\" already written in this run; not written"));
  EXPECT_EQ(run.status, 1);
  // A recording without a byte leaves none.
  writeFile("quiet.raw", std::vector<uint8_t>(44100, 127));
  runWexlor({"-a", "quiet.raw"});
  EXPECT_FALSE(std::filesystem::exists("quiet.tape.wav"));
}
