// The tape report (-p): its facts, the page's form, and the page in a real
// browser.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "decoder/front/page_text.h"
#include "decoder/front/report_model.h"
#include "tests/support/decoder_harness.h"
#include "tests/synth/damage.h"
#include "tests/support/png.h"

using namespace testing_support;
using synth::CassetteFile;
using synth::Field;
using synth::Tape;
using ::testing::HasSubstr;

namespace {

// Four files shared by the tests below. The report gives addresses in decimal, so PROG's load
// 0xE00 and exec 0x8023 appear in the JSON as 3584 and 32803. The lengths below show 256 bytes to
// a block: PROG's 700 bytes take blocks 0 to 2, and GAP's 600 take blocks 0 to 2, with 88 in the
// last.
const CassetteFile kProgram{"PROG", 0xE00, 0x8023, countingBytes(700), false};
const CassetteFile kData{"DATA", 0x1900, 0x1900, countingBytes(100, 5), false};
const CassetteFile kKey{"KEY", 0x7C00, 0x7C00, countingBytes(20, 3), true};
const CassetteFile kGap{"GAP", 0x3000, 0x3000, countingBytes(600, 8), false};

// The JSON text of one block, from its name to its repaired bits.
std::string blockJson(const std::string& json, const std::string& name, int number) {
  // The trailing comma keeps block 1 from matching block 10 or 12. The text runs to the first '}'
  // after "repairedBits", so it covers the block's fields from its name up to that point. An empty
  // result makes every HasSubstr on it fail rather than throw.
  std::string key = "{\"name\": \"" + name + "\", \"number\": " + std::to_string(number) + ",";
  std::size_t at = json.find(key);
  if (at == std::string::npos) return "";
  return json.substr(at, json.find('}', json.find("\"repairedBits\"", at)) - at);
}

// The ScratchFolder is the folder the tests read and write by relative name; the browser test
// finds the pages under folder.path().
class Report : public ::testing::Test {
 protected:
  ScratchFolder folder;
};

}  // namespace

// Each damage must be told apart in the JSON. A dropout, clipping and a DC offset each get their
// own cause, and the reason names the failed field.
TEST_F(Report, TheDataSaysWhereEachBlockLiesAndWhyTheBadOnesFailed) {
  // A dropout in PROG's block 1; PROG's block 2 clipped, with a stop bit
  // gone; DATA shifted up by 40 codes with a data bit turned; GAP without its
  // block 1.
  Tape tape;
  // In tape order, PROG's blocks are 0 to 2, DATA's is 3, KEY's is 4, and GAP's two blocks are 5
  // and 6. The blocks() indices below rely on this order.
  for (const CassetteFile& f : {kProgram, kData, kKey}) tape.file(f);
  std::vector<synth::BlockSpec> gap = synth::fileBlocks(kGap);
  tape.block(gap[0]).block(gap[2]).leader(100);
  const auto& blocks = tape.blocks();
  // Sixty cells from data byte 50 of PROG's block 1 fall to 0.05 of their level, well under the
  // third of the leader's level that the expected cause names.
  tape.fade(blocks[1].cell(Field::Data, 50), 60, 0.05);
  // Tripling the square wave's amplitude of 60 gives 180, past the 127 codes either side of
  // centre, so block 2 clips.
  tape.fade(blocks[2].start, blocks[2].end() - blocks[2].start, 3.0);
  // Per the test's comment, cell 9 of a byte's frame is its stop bit; a '0' there makes the block
  // fail with "stop bit missing".
  tape.set(blocks[2].cell(Field::Data, 30, 9), '0');
  // Turning one data bit leaves DATA's framing intact but breaks its checksum.
  std::size_t turned = blocks[3].cell(Field::Data, 40, 4);
  tape.set(turned, tape.symbols()[turned] == '0' ? '1' : '0');
  synth::Modulation how;
  how.square = true;
  how.amplitude = 60;
  std::vector<uint8_t> samples = synth::modulate(tape, how);
  // This shifts only DATA's block, from its first cell's sample to its last. The highest code is
  // about 127 + 60 + 40 = 227, so the uint8_t sum does not wrap.
  for (std::size_t i = synth::sampleOfCell(blocks[3].start, how); i < synth::sampleOfCell(blocks[3].end(), how); ++i)
    samples[i] = static_cast<uint8_t>(samples[i] + 40);
  writeFile("tape.raw", samples);
  DecoderRun run = runWexlor({"-p", "tape.raw"});
  // Bad blocks are recorded in the report, not on the error stream.
  EXPECT_EQ(run.errors, "");
  std::string json = readText("tape.json");
  // The sample at which a block's first cell was synthesised is the position the report must give
  // as the block's "from".
  auto from = [&](std::size_t block) { return std::to_string(synth::sampleOfCell(blocks[block].start, how)); };
  EXPECT_THAT(json, HasSubstr("\"version\": 1"));
  EXPECT_THAT(json, HasSubstr("\"sampleRate\": 44100"));
  EXPECT_THAT(blockJson(json, "PROG", 0),
              HasSubstr("\"state\": \"read\", \"from\": " + from(0) + ", \"to\": " +
                        std::to_string(synth::sampleOfCell(blocks[0].end(), how))));
  // A block read cleanly carries nulls for both reason and cause.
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
  // Each file with its host file, addresses and length; the bad blocks
  // of PROG (whose headers were read) are in it and missing from it.
  EXPECT_THAT(json, HasSubstr("{\"name\": \"PROG\", \"hostName\": \"PROG\", \"load\": 3584, \"exec\": 32803, "
                              "\"length\": 256, \"blocks\": [0, 1, 2], \"complete\": false, "
                              "\"missing\": [{\"from\": 1, \"to\": 2}], \"bad\": [1, 2]}"));
  // GAP is missing block 1 entirely, so it has no "bad" list; its length is 256 + 88 = 344.
  EXPECT_THAT(json, HasSubstr("{\"name\": \"GAP\", \"hostName\": \"GAP\", \"load\": 12288, \"exec\": 12288, "
                              "\"length\": 344, \"blocks\": [0, 2], \"complete\": false, "
                              "\"missing\": [{\"from\": 1, \"to\": 1}]}"));
  EXPECT_THAT(json, HasSubstr("{\"name\": \"KEY\", \"hostName\": \"KEY\", \"load\": 31744, \"exec\": 31744, "
                              "\"length\": 20, \"blocks\": [0], \"complete\": true}"));
  // A block with a checksum error still counts towards "complete", but it is listed under
  // checksumErrors.
  EXPECT_THAT(json, HasSubstr("{\"name\": \"DATA\", \"hostName\": \"DATA\", \"load\": 6400, \"exec\": 6400, "
                              "\"length\": 100, \"blocks\": [0], \"complete\": true, \"checksumErrors\": [0]}"));
}

TEST_F(Report, ThePageIsWellFormedSelfContainedAndEscaped) {
  // The name holds every character that HTML escapes, and it must not open a script on the page.
  CassetteFile odd{"<script>&\"", 0x1900, 0x1900, countingBytes(30), true};
  // The literal is split so that "\x01A" is not read as one hex escape; this makes the name 0x01,
  // 'A', 0xE9.
  CassetteFile bytes{std::string("\x01" "A\xE9", 3), 0x1900, 0x1900, countingBytes(30), true};
  Tape tape = tapeOfFiles({kProgram, odd, bytes});
  // A '0' in the stop bit of data byte 20 makes PROG's block 1 fail.
  tape.set(tape.blocks()[1].cell(Field::Data, 20, 9), '0');  // PROG's block 1 bad
  writeFile("tape.raw", recordingOf(tape));
  DecoderRun run = runWexlor({"-p", "tape.raw"});
  EXPECT_EQ(run.status, 0);
  // xmllint exits with 0 only if the page parses as well-formed XML.
  EXPECT_EQ(std::system("xmllint --noout tape.html"), 0);
  std::string page = readText("tape.html");
  // One element in the timeline for each block and attempt, one close-up
  // for the one not read cleanly.
  EXPECT_EQ(occurrences(page, "class=\"block "), 5u);
  EXPECT_EQ(occurrences(page, "class=\"closeup\""), 1u);
  // The page must be self-contained, with no reference to another file or resource and no script
  // element.
  for (const char* outside : {"src=", "href=", "url(", "<script"}) EXPECT_EQ(occurrences(page, outside), 0u) << outside;
  EXPECT_THAT(page, HasSubstr("&lt;script&gt;&amp;&quot;"));
  // Bytes that cannot be shown are written on the page as \x escapes, while the printable 'A'
  // stays as it is.
  EXPECT_THAT(page, HasSubstr("\\x01A\\xE9"));
  std::string json = readText("tape.json");
  // JSON escapes only the quote; '<' and '&' may stand as they are.
  EXPECT_THAT(json, HasSubstr("\"name\": \"<script>&\\\"\""));
  EXPECT_THAT(json, HasSubstr("{\"name\": \"\\u0001A\\u00E9\", \"hostName\": \"~A~\""));
}

// The run goes on past a refused report. The exit status is still 1, and the input is left as it
// was.
TEST_F(Report, AReportIsRefusedOrWrittenLikeAnImage) {
  std::vector<uint8_t> recording = recordingOf(tapeOfFiles({kKey}));
  // A recording named tape.html would be overwritten by its own report page, so the report must be
  // refused.
  writeFile("tape.html", recording);  // a recording that bears the page's name
  writeFile("silence.raw", std::vector<uint8_t>(30000, 127));
  DecoderRun run = runWexlor({"-p", "tape.html", "silence.raw"});
  EXPECT_EQ(run.errors,
            "wexlor: report \"tape.html\" would replace its recording; not written\n"
            "wexlor: no blocks found in \"silence.raw\"\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readFile("tape.html"), recording);
  // The JSON is held back too, so a report never exists as one file without the other.
  EXPECT_FALSE(std::filesystem::exists("tape.json"));  // both or neither
  // A recording without blocks has its report.
  EXPECT_EQ(std::system("xmllint --noout silence.html"), 0);
  // 30000 bytes of 127, the centre code, contain no blocks, yet they still get a report with an
  // empty block list.
  EXPECT_THAT(readText("silence.json"), HasSubstr("\"blocks\": [\n  ]"));
}

TEST_F(Report, ThePageRendersInABrowser) {
  // A missing browser fails the test; it is not skipped.
  if (std::system("command -v chromium >/dev/null") != 0) FAIL() << "chromium is needed: run scripts/install-deps.sh";
  Tape damaged = tapeOfFiles({kProgram, kData});
  damaged.fade(damaged.blocks()[1].cell(Field::Data, 50), 60, 0.05);
  writeFile("damaged.raw", recordingOf(damaged));
  // EXAMPLES_DIR is a string literal, so adjacent-literal concatenation forms the path.
  DecoderRun run = runWexlor({"-p", EXAMPLES_DIR "/tape.raw", "damaged.raw"});
  EXPECT_EQ(run.status, 0);
  for (const char* name : {"tape", "damaged"}) {
    std::filesystem::path page = folder.path() / (std::string(name) + ".html");
    std::filesystem::path shot = std::filesystem::path(SCREENSHOT_DIR) / (std::string(name) + "-report.png");
    std::filesystem::create_directories(shot.parent_path());
    // Removing the old screenshot keeps a leftover from an earlier run from passing for this one.
    std::filesystem::remove(shot);
    // A profile inside the scratch folder, and the disabled background services, keep the run from
    // touching the user's browser profile. The timeout bounds a hung browser to 60 seconds.
    std::string command = "timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-background-networking "
                          "--disable-component-update --disable-sync --no-first-run --user-data-dir='" +
                          (folder.path() / "profile").string() + "' --window-size=1280,900 --screenshot='" +
                          shot.string() + "' 'file://" + page.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    Picture picture = readPng(shot);
    ASSERT_GT(picture.width, 0);
    // The top-left pixel is taken as the page background.
    uint32_t background = picture.pixels[0];
    std::size_t differ = 0;
    for (uint32_t p : picture.pixels) differ += p != background;
    // More than one pixel in 50 must differ from the background. At 1280×900 that is over 23040 of
    // 1152000, enough to show that the page drew something.
    EXPECT_GT(differ * 50, picture.pixels.size()) << name << ": " << differ << " of " << picture.pixels.size();
  }
}

namespace {

// A number in the JSON text after a key, from `from` on.
long long jsonNumber(const std::string& json, const std::string& key, std::size_t from = 0) {
  // The offset key.size() + 4 skips the two quotes, the colon and the space. stoll reads the
  // digits up to the following comma. An absent key gives -1, which no sample position equals.
  std::size_t at = json.find("\"" + key + "\": ", from);
  return at == std::string::npos ? -1 : std::stoll(json.substr(at + key.size() + 4));
}

// The samples of each close-up, as its heading gives them.
std::vector<long long> closeUpSamples(const std::string& page) {
  // Nine is the length of ", sample ". Each close-up's number is the first one after its div, and
  // the next search starts one character later so that the same div is not found again.
  std::vector<long long> samples;
  for (std::size_t at = page.find("<div class=\"closeup\">"); at != std::string::npos;
       at = page.find("<div class=\"closeup\">", at + 1))
    samples.push_back(std::stoll(page.substr(page.find(", sample ", at) + 9)));
  return samples;
}

}  // namespace

TEST_F(Report, TheFilesTableSaysWhichBlocksAreMissingAndWhichFailed) {
  // PROG's block 1 with a bad data bit; a header that claims block 7ff of
  // FAR, after its blocks 0 and 1; a file broken off and saved again.
  std::vector<synth::BlockSpec> prog = synth::fileBlocks(kProgram);
  // The three FAR blocks are copies of DATA's only block with new names. far7ff keeps that block's
  // flag, while far0 and far1 have it cleared.
  synth::BlockSpec far0 = synth::fileBlocks(kData)[0], far1 = far0, far7ff = far0;
  far0.name = far1.name = far7ff.name = "FAR";
  far0.flag = far1.flag = 0;
  far1.number = 1;
  // 0x7FF is 2047. The JSON gives it in decimal, and the page gives it in hex as "7ff", with the
  // missing range shown as "2 to 7fe".
  far7ff.number = 0x7FF;
  CassetteFile again{"AGAIN", 0x1900, 0x1900, countingBytes(700, 2), false};
  std::vector<synth::BlockSpec> a = synth::fileBlocks(again);
  Tape tape;
  for (const synth::BlockSpec& b : prog) tape.block(b);
  // AGAIN stops after its first two blocks and then starts over from block 0. The page must show
  // it as two files, the second under a host name of its own.
  for (const synth::BlockSpec& b : {far0, far1, far7ff, a[0], a[1], a[0], a[1], a[2]}) tape.block(b);
  // TWO without its block 1, and its blocks 2 and 3 with a bad data bit.
  CassetteFile two{"TWO", 0x1900, 0x1900, countingBytes(1100, 3), false};
  std::vector<synth::BlockSpec> t = synth::fileBlocks(two);
  // TWO's 1100 bytes fill blocks 0 to 4, and block 1 is left out.
  for (std::size_t i : {0, 2, 3, 4}) tape.block(t[i]);
  tape.leader(100);
  auto flip = [&](std::size_t block) {
    // Cell 3 of byte 30 is a data bit, so flipping it breaks the checksum and not the framing.
    std::size_t cell = tape.blocks()[block].cell(Field::Data, 30, 3);
    tape.set(cell, tape.symbols()[cell] == '0' ? '1' : '0');
  };
  flip(1);
  // There are 15 blocks: PROG 0–2, FAR 3–5, AGAIN 6–10 and TWO 11–14. So size() − 3 is TWO's block
  // 2 and size() − 2 is its block 3.
  flip(tape.blocks().size() - 3);
  flip(tape.blocks().size() - 2);
  writeFile("tape.raw", recordingOf(tape));
  DecoderRun run = runWexlor({"-p", "tape.raw"});
  ASSERT_EQ(run.status, 0);
  std::string page = readText("tape.html"), json = readText("tape.json");
  EXPECT_THAT(page, HasSubstr("<td>PROG</td><td>0 <span class=\"checksum-error\">1</span> 2</td><td><span "
                              "class=\"checksum-error\">complete, block 1 with a checksum error</span></td>"));
  EXPECT_THAT(page, HasSubstr("<td>FAR</td><td>0 1 7ff</td><td><span class=\"bad\">missing 2 to 7fe</span></td>"));
  EXPECT_EQ(occurrences(page, "<tr><td>AGAIN</td>"), 2u);
  // The first AGAIN has 0x200 = 512 bytes, its two blocks' worth.
  EXPECT_THAT(page, HasSubstr("<td>AGAIN</td><td>0 1</td><td><span class=\"bad\">missing the last</span>"
                              "</td><td>AGAIN</td><td>1900</td><td>1900</td><td>200</td>"));
  // Saved again, the file has a host file of its own.
  EXPECT_THAT(page, HasSubstr("<td>AGAIN</td><td>0 1 2</td><td>complete</td><td>AGAIN~1</td><td>1900</td><td>1900</td>"
                              "<td>2bc</td>"));
  EXPECT_THAT(page, HasSubstr("<td>TWO</td><td>0 <span class=\"checksum-error\">2</span> <span class=\"checksum-error\">3"
                              "</span> 4</td><td><span class=\"bad\">missing 1, blocks 2, 3 with a checksum error</span>"));
  EXPECT_THAT(json, HasSubstr("{\"name\": \"PROG\", \"hostName\": \"PROG\", \"load\": 3584, \"exec\": 32803, "
                              "\"length\": 700, \"blocks\": [0, 1, 2], \"complete\": true, \"checksumErrors\": [1]}"));
  EXPECT_THAT(json, HasSubstr("\"blocks\": [0, 1, 2047], \"complete\": false, \"missing\": [{\"from\": 2, \"to\": 2046}]}"));
  EXPECT_EQ(std::system("xmllint --noout tape.html"), 0);
}

TEST_F(Report, TheLevelIsTheLeadersWhicheverReaderMeasuredIt) {
  // A sine of 100 codes' peak, and hiss that the standard reader cannot read
  // through: only the recovery reader finds the leader.
  synth::Modulation how;
  how.amplitude = 100;
  synth::Signal x = synth::modulateLevels(tapeOfFiles({kData}), how);
  for (float& v : x) v /= 127;
  // This hiss is too strong for the standard reader, so only under -r is there a leader to
  // measure.
  synth::addNoise(x, 44100, 8, 5, 4000);
  synth::writeWav("noisy.wav", x, 44100);
  writeFile("clean.raw", recordingOf(tapeOfFiles({kData})));
  for (const char* recording : {"noisy.wav", "clean.raw"}) {
    DecoderRun run = runWexlor({"-r", "-p", recording});
    // The stem is the text before the first '.', which is where both report files are named.
    std::string stem = std::string(recording).substr(0, std::string(recording).find('.'));
    std::string json = readText(stem + ".json");
    // A sine with a peak of 100 codes gives about 200 peak to peak. The clean recording must give
    // the same figure.
    EXPECT_NEAR(jsonNumber(json, "leaderPeakToPeak"), 200, 12) << recording;
    std::string page = readText(stem + ".html");
    std::size_t level = page.find("<tr><th>signal level</th><td>");
    ASSERT_NE(level, std::string::npos);
    // The offset 29 is the length of "<tr><th>signal level</th><td>"; stoi reads the number that
    // follows.
    EXPECT_NEAR(std::stoi(page.substr(level + 29)), 78, 3) << recording;
  }
  // Without -r the noisy recording has no leader to measure.
  DecoderRun run = runWexlor({"-p", "noisy.wav"});
  // With no leader found, the level is 0 and not absent.
  EXPECT_EQ(jsonNumber(readText("noisy.json"), "leaderPeakToPeak"), 0);
}

TEST_F(Report, TheTimelineHasATimeAxis) {
  // Each case gives a recording's length, the tick step expected for it, and the label of its last
  // tick.
  const struct {
    double seconds, step;
    const char* last;
  } cases[] = {{2, 1, "0:02"}, {9.65, 1, "0:09"}, {10, 2, "0:10"}, {59, 10, "0:50"}, {600, 120, "10:00"},
               {2700, 300, "45:00"}, {3600, 600, "60:00"}};
  for (const auto& c : cases) {
    double step = report::tickStep(c.seconds);
    EXPECT_EQ(step, c.step) << c.seconds;
    // For example, 59 s at a 10 s step gives floor(5.9) + 1 = 6 ticks, the last at 50 s, labelled
    // "0:50". 3600 s gives 7 ticks, the last labelled "60:00", so minutes do not roll over into
    // hours.
    int ticks = static_cast<int>(std::floor(c.seconds / step)) + 1;
    EXPECT_LE(ticks, 10) << c.seconds;
    if (c.seconds >= 4) {
      // Recordings shorter than 4 s may have fewer than five ticks; 2 s at a 1 s step gives three.
      EXPECT_GE(ticks, 5) << c.seconds;
    }
    EXPECT_EQ(report::tickLabel(step * (ticks - 1)), c.last) << c.seconds;
  }
  // A 10-second recording's page: ticks every 2 s.
  writeFile("tape.raw", recordingOf(Tape().leader(12000)));
  runWexlor({"-p", "tape.raw"});
  std::string page = readText("tape.html");
  for (const char* label : {">0:00<", ">0:02<", ">0:04<", ">0:06<", ">0:08<", ">0:10<"})
    EXPECT_EQ(occurrences(page, label), 1u) << label;
  // No tick at 1 s shows that the step is 2 s.
  EXPECT_EQ(occurrences(page, ">0:01<"), 0u);
}

TEST_F(Report, EachCloseUpShowsWhereItsBlockWentWrong) {
  // PROG's block 1 breaks off in its data; DATA has a bad data bit.
  Tape tape = tapeOfFiles({kProgram, kData});
  // A '0' in the stop bit of data byte 100 breaks block 1 off partway through its data.
  tape.set(tape.blocks()[1].cell(Field::Data, 100, 9), '0');
  std::size_t cell = tape.blocks()[3].cell(Field::Data, 7, 2);
  tape.set(cell, tape.symbols()[cell] == '0' ? '1' : '0');
  writeFile("tape.raw", recordingOf(tape));
  DecoderRun plain = runWexlor({"-p", "tape.raw"});
  std::string page = readText("tape.html"), json = readText("tape.json");
  std::vector<long long> samples = closeUpSamples(page);
  // Two close-ups, one for the broken-off block and one for DATA's checksum error, in tape order.
  ASSERT_EQ(samples.size(), 2u) << plain.listing;
  // The failed attempt at where it failed, a stop bit past data byte 100.
  std::size_t bad = json.find("\"state\": \"bad\"");
  // The first close-up must sit at the failed attempt's "to", the sample where reading stopped.
  EXPECT_EQ(samples[0], jsonNumber(json, "to", bad));
  synth::Modulation how;
  // A default Modulation matches the one recordingOf uses, assuming the same timing. Eighty
  // samples allow for where inside the cell the failure is detected.
  EXPECT_NEAR(samples[0], static_cast<long long>(synth::sampleOfCell(tape.blocks()[1].cell(Field::Data, 100, 9), how)), 80);
  // The checksum error at its first data bytes, and a word on -r.
  EXPECT_NEAR(samples[1], static_cast<long long>(synth::sampleOfCell(tape.blocks()[3].cell(Field::Data, 0, 0), how)), 80);
  EXPECT_THAT(page, HasSubstr("<p>Its first data bytes; the recovery reader (-r) shows which bits are in doubt.</p>"));
  // With -r, a repaired bit is shown where it lies.
  std::filesystem::create_directory("r");
  // A subfolder keeps this run's tape.html and tape.json apart from the first run's.
  std::filesystem::current_path("r");
  // The flipped cell is now recorded weak on an otherwise clean tape. PROG reads cleanly, so the
  // one close-up left is for the bit that -r repairs.
  writeFile("tape.raw", recordingWithWeakCells(tapeOfFiles({kProgram, kData}), {cell}));
  DecoderRun run = runWexlor({"-r", "-p", "tape.raw"});
  page = readText("tape.html");
  json = readText("tape.json");
  samples = closeUpSamples(page);
  ASSERT_EQ(samples.size(), 1u) << run.listing;
  std::size_t repaired = json.find("\"repairedBits\": [{");
  ASSERT_NE(repaired, std::string::npos) << run.listing;
  // The close-up must sit at the repaired bit's own sample, as the JSON gives it.
  EXPECT_EQ(samples[0], jsonNumber(json, "sample", repaired));
  // A repaired bit of a header, where it lies in the header.
  std::filesystem::create_directory("../header");
  std::filesystem::current_path("../header");
  Tape clean = tapeOfFiles({kProgram, kData});
  // Cell 3 of load-address byte 1 in DATA's header: the close-up must point into the header, not
  // to the data.
  std::size_t inHeader = clean.blocks()[3].cell(Field::Load, 1, 3);
  writeFile("tape.raw", recordingWithWeakCells(clean, {inHeader}));
  run = runWexlor({"-r", "-p", "tape.raw"});
  page = readText("tape.html");
  json = readText("tape.json");
  samples = closeUpSamples(page);
  ASSERT_EQ(samples.size(), 1u) << run.listing;
  repaired = json.find("\"repairedBits\": [{");
  ASSERT_NE(repaired, std::string::npos) << run.listing;
  EXPECT_EQ(samples[0], jsonNumber(json, "sample", repaired));
  EXPECT_NEAR(samples[0], static_cast<long long>(synth::sampleOfCell(inHeader, how)), 80);
}

TEST_F(Report, UnderTakesEachBlockNamesItsTakeAndCountsAsReadCleanly) {
  // PROG's block 1 lost in the first take, read cleanly in the second.
  Tape first = tapeOfFiles({kProgram}), second = first;
  // Block 1 of the first take is faded to nothing, so only the second take can supply it.
  first.fade(first.blocks()[1].cell(Field::Data, 20), 60, 0.0);
  writeFile("a.raw", recordingOf(first));
  writeFile("b.raw", recordingOf(second));
  runWexlor({"-p", "-m", "a.raw", "b.raw"});
  std::string json = readText("a.json"), page = readText("a.html");
  std::string block1 = blockJson(json, "PROG", 1);
  // The block read from the other take is credited to take 2 and gets a state of its own.
  EXPECT_THAT(block1, HasSubstr("\"take\": 2, \"state\": \"from another take\""));
  long long from = jsonNumber(block1, "from");
  // The block's position is given in the second take's recording, not the first's.
  EXPECT_NEAR(from, static_cast<long long>(synth::sampleOfCell(second.blocks()[1].start, synth::Modulation())), 80);
  EXPECT_THAT(blockJson(json, "PROG", 0), HasSubstr("\"take\": 1, \"state\": \"read\""));
  // The block from take 2 counts as read cleanly, so all three of PROG's blocks count.
  EXPECT_THAT(page, HasSubstr("<tr><th>blocks read cleanly</th><td>3</td></tr>"));
  // The level of each take, and its DC offset.
  EXPECT_GT(jsonNumber(json, "leaderPeakToPeak"), 100);
}

TEST_F(Report, TheLevelAndOffsetComeFromEverySample) {
  // A tape shifted 20 codes up.
  synth::Modulation how;
  how.dcOffset = 20;
  writeFile("tape.raw", synth::modulate(tapeOfFiles({kData}), how));
  runWexlor({"-p", "tape.raw"});
  std::string json = readText("tape.json"), page = readText("tape.html");
  std::size_t offset = json.find("\"dcOffset\": ");
  ASSERT_NE(offset, std::string::npos);
  // Twelve is the length of "\"dcOffset\": ". The mean of every sample must come out at 20 within
  // 0.1.
  EXPECT_NEAR(std::stod(json.substr(offset + 12)), 20, 0.1);
  EXPECT_THAT(page, HasSubstr("<td>+20.0 codes</td>"));
  // The level line is drawn from the level, not flat at 0.
  std::size_t line = page.find("<polyline fill=\"none\" stroke=\"#546e7a\" points=\"");
  ASSERT_NE(line, std::string::npos);
  // The string runs from the polyline tag to the quote that closes its points attribute.
  std::string points = page.substr(line, page.find('"', line + 48) - line);
  EXPECT_EQ(points.find(",125 "), std::string::npos) << points.substr(0, 200);
}

TEST(ReportLevels, ALongTakeKeepsItsDropoutsInBoundedMemory) {
  // More spans than a take keeps: neighbours are merged, each keeping the
  // pair's extremes and the order of the tape; the DC offset is still the
  // mean of every span's.
  report::TakeData take;
  // Three times as many spans as a take keeps forces merging.
  const std::size_t spans = 3 * report::kMostLevels;
  for (std::size_t i = 0; i < spans; ++i) {
    LevelSpan span;
    span.from = static_cast<int64_t>(i) * 4096;
    span.to = span.from + 4096;
    // Single spans with extreme values must survive merging: 250 as the highest peak to peak and 3
    // as the lowest.
    span.peakToPeak = i == 12345 ? 250 : 100;
    span.lowestPeakToPeak = i == 500000 ? 3 : 90;
    // The means alternate between 0 and 2, so their mean is 1.0 however neighbours are paired.
    span.mean = i % 2 ? 2.0f : 0.0f;
    take.addLevel(span);
  }
  ASSERT_LE(take.levels.size(), report::kMostLevels);
  // Merging pairs neighbours, so at least half the limit remains.
  EXPECT_GE(take.levels.size(), report::kMostLevels / 2);
  EXPECT_EQ(take.levels.front().from, 0);
  EXPECT_EQ(take.levels.back().to, static_cast<int64_t>(spans) * 4096);
  int highest = 0, lowest = 255;
  for (std::size_t i = 0; i < take.levels.size(); ++i) {
    if (i) {
      // Merged spans must stay contiguous, each one starting where the one before ended.
      EXPECT_EQ(take.levels[i].from, take.levels[i - 1].to);
    }
    highest = std::max(highest, take.levels[i].peakToPeak);
    lowest = std::min(lowest, take.levels[i].lowestPeakToPeak);
  }
  EXPECT_EQ(highest, 250);
  EXPECT_EQ(lowest, 3);
  EXPECT_DOUBLE_EQ(take.dcOffset(), 1.0);
}
