// The tape report (-p): its facts, the page's form, and the page in a real
// browser.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/decoder_harness.h"
#include "tests/support/png.h"

using namespace testing_support;
using synth::CassetteFile;
using synth::Field;
using synth::Tape;
using ::testing::HasSubstr;

namespace {

const CassetteFile kProgram{"PROG", 0xE00, 0x8023, countingBytes(700), false};
const CassetteFile kData{"DATA", 0x1900, 0x1900, countingBytes(100, 5), false};
const CassetteFile kKey{"KEY", 0x7C00, 0x7C00, countingBytes(20, 3), true};
const CassetteFile kGap{"GAP", 0x3000, 0x3000, countingBytes(600, 8), false};

// The JSON text of one block, from its name to its repaired bits.
std::string blockJson(const std::string& json, const std::string& name, int number) {
  std::string key = "{\"name\": \"" + name + "\", \"number\": " + std::to_string(number) + ",";
  std::size_t at = json.find(key);
  if (at == std::string::npos) return "";
  return json.substr(at, json.find('}', json.find("\"repairedBits\"", at)) - at);
}

class Report : public ::testing::Test {
 protected:
  ScratchFolder folder;
};

}  // namespace

TEST_F(Report, TheDataSaysWhereEachBlockLiesAndWhyTheBadOnesFailed) {
  // A dropout in PROG's block 1; PROG's block 2 clipped, with a stop bit
  // gone; DATA shifted up by 40 codes with a data bit turned; GAP without its
  // block 1.
  Tape tape;
  for (const CassetteFile& f : {kProgram, kData, kKey}) tape.file(f);
  std::vector<synth::BlockSpec> gap = synth::fileBlocks(kGap);
  tape.block(gap[0]).block(gap[2]).leader(100);
  const auto& blocks = tape.blocks();
  tape.fade(blocks[1].cell(Field::Data, 50), 60, 0.05);
  tape.fade(blocks[2].start, blocks[2].end() - blocks[2].start, 3.0);
  tape.set(blocks[2].cell(Field::Data, 30, 9), '0');
  std::size_t turned = blocks[3].cell(Field::Data, 40, 4);
  tape.set(turned, tape.symbols()[turned] == '0' ? '1' : '0');
  synth::Modulation how;
  how.square = true;
  how.amplitude = 60;
  std::vector<uint8_t> samples = synth::modulate(tape, how);
  for (std::size_t i = synth::sampleOfCell(blocks[3].start, how); i < synth::sampleOfCell(blocks[3].end(), how); ++i)
    samples[i] = static_cast<uint8_t>(samples[i] + 40);
  writeFile("tape.raw", samples);
  DecoderRun run = runWexlor({"-p", "tape.raw"});
  EXPECT_EQ(run.errors, "");
  std::string json = readText("tape.json");
  auto from = [&](std::size_t block) { return std::to_string(synth::sampleOfCell(blocks[block].start, how)); };
  EXPECT_THAT(json, HasSubstr("\"version\": 1"));
  EXPECT_THAT(json, HasSubstr("\"sampleRate\": 44100"));
  EXPECT_THAT(blockJson(json, "PROG", 0),
              HasSubstr("\"state\": \"read\", \"from\": " + from(0) + ", \"to\": " +
                        std::to_string(synth::sampleOfCell(blocks[0].end(), how))));
  EXPECT_THAT(blockJson(json, "PROG", 0), HasSubstr("\"reason\": null, \"cause\": null"));
  EXPECT_THAT(blockJson(json, "PROG", 1), HasSubstr("\"state\": \"bad\", \"from\": " + from(1)));
  EXPECT_THAT(blockJson(json, "PROG", 1), HasSubstr("\"cause\": \"dropout: the level fell below a third of the leader's\""));
  EXPECT_THAT(blockJson(json, "PROG", 2), HasSubstr("\"state\": \"bad\", \"from\": " + from(2)));
  EXPECT_THAT(blockJson(json, "PROG", 2),
              HasSubstr("\"reason\": \"stop bit missing\", \"cause\": \"clipping: samples at the extreme code\""));
  EXPECT_THAT(blockJson(json, "DATA", 0),
              HasSubstr("\"state\": \"checksum error\", \"from\": " + from(3)));
  EXPECT_THAT(blockJson(json, "DATA", 0),
              HasSubstr("\"reason\": \"data checksum error\", \"cause\": \"DC offset: the signal is off centre\""));
  EXPECT_THAT(blockJson(json, "KEY", 0), HasSubstr("\"state\": \"read\", \"from\": " + from(4)));
  EXPECT_THAT(json, HasSubstr("{\"name\": \"GAP\", \"hostName\": \"GAP\", \"blocks\": [0, 2], \"complete\": false}"));
  EXPECT_THAT(json, HasSubstr("{\"name\": \"KEY\", \"hostName\": \"KEY\", \"blocks\": [0], \"complete\": true}"));
}

TEST_F(Report, ThePageIsWellFormedSelfContainedAndEscaped) {
  CassetteFile odd{"<script>&\"", 0x1900, 0x1900, countingBytes(30), true};
  CassetteFile bytes{std::string("\x01" "A\xE9", 3), 0x1900, 0x1900, countingBytes(30), true};
  Tape tape = tapeOfFiles({kProgram, odd, bytes});
  tape.set(tape.blocks()[1].cell(Field::Data, 20, 9), '0');  // PROG's block 1 bad
  writeFile("tape.raw", recordingOf(tape));
  DecoderRun run = runWexlor({"-p", "tape.raw"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(std::system("xmllint --noout tape.html"), 0);
  std::string page = readText("tape.html");
  // One element in the timeline for each block and attempt, one close-up
  // for the one not read cleanly.
  EXPECT_EQ(occurrences(page, "class=\"block "), 5u);
  EXPECT_EQ(occurrences(page, "class=\"closeup\""), 1u);
  for (const char* outside : {"src=", "href=", "url(", "<script"}) EXPECT_EQ(occurrences(page, outside), 0u) << outside;
  EXPECT_THAT(page, HasSubstr("&lt;script&gt;&amp;&quot;"));
  EXPECT_THAT(page, HasSubstr("\\x01A\\xE9"));
  std::string json = readText("tape.json");
  EXPECT_THAT(json, HasSubstr("\"name\": \"<script>&\\\"\""));
  EXPECT_THAT(json, HasSubstr("{\"name\": \"\\u0001A\\u00E9\", \"hostName\": \"~A~\""));
}

TEST_F(Report, AReportIsRefusedOrWrittenLikeAnImage) {
  std::vector<uint8_t> recording = recordingOf(tapeOfFiles({kKey}));
  writeFile("tape.html", recording);  // a recording that bears the page's name
  writeFile("silence.raw", std::vector<uint8_t>(30000, 127));
  DecoderRun run = runWexlor({"-p", "tape.html", "silence.raw"});
  EXPECT_EQ(run.errors,
            "wexlor: report \"tape.html\" would replace its recording; not written\n"
            "wexlor: no blocks found in \"silence.raw\"\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readFile("tape.html"), recording);
  EXPECT_FALSE(std::filesystem::exists("tape.json"));  // both or neither
  // A recording without blocks has its report.
  EXPECT_EQ(std::system("xmllint --noout silence.html"), 0);
  EXPECT_THAT(readText("silence.json"), HasSubstr("\"blocks\": [\n  ]"));
}

TEST_F(Report, ThePageRendersInABrowser) {
  if (std::system("command -v chromium >/dev/null") != 0) FAIL() << "chromium is needed: run scripts/install-deps.sh";
  Tape damaged = tapeOfFiles({kProgram, kData});
  damaged.fade(damaged.blocks()[1].cell(Field::Data, 50), 60, 0.05);
  writeFile("damaged.raw", recordingOf(damaged));
  DecoderRun run = runWexlor({"-p", EXAMPLES_DIR "/tape.raw", "damaged.raw"});
  EXPECT_EQ(run.status, 0);
  for (const char* name : {"tape", "damaged"}) {
    std::filesystem::path page = folder.path() / (std::string(name) + ".html");
    std::filesystem::path shot = std::filesystem::path(SCREENSHOT_DIR) / (std::string(name) + "-report.png");
    std::filesystem::create_directories(shot.parent_path());
    std::filesystem::remove(shot);
    std::string command = "timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-background-networking "
                          "--disable-component-update --disable-sync --no-first-run --user-data-dir='" +
                          (folder.path() / "profile").string() + "' --window-size=1280,900 --screenshot='" +
                          shot.string() + "' 'file://" + page.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    Picture picture = readPng(shot);
    ASSERT_GT(picture.width, 0);
    uint32_t background = picture.pixels[0];
    std::size_t differ = 0;
    for (uint32_t p : picture.pixels) differ += p != background;
    EXPECT_GT(differ * 50, picture.pixels.size()) << name << ": " << differ << " of " << picture.pixels.size();
  }
}
