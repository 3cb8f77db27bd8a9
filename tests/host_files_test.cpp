// Host files off real tapes: a loader that saves several files of one name,
// a file whose block 0 was lost after a complete one of its name, names the
// host cannot take, an empty name, a second run on a cut copy beside a good
// decode, the same tape decoded twice, images of a cut image, .inf files and
// the report's Files table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "decoder/front/host_files.h"
#include "tests/support/decoder_harness.h"
#include "tests/synth/uef.h"

using ::testing::HasSubstr;
using namespace testing_support;
using synth::BlockSpec;
using synth::CassetteFile;
using synth::Tape;

namespace {

// Each test runs inside its own ScratchFolder, so bare names refer to files in that folder. decode
// writes the tape's recording under `name` and appends that name last, after the options.
class HostFiles : public ::testing::Test {
 protected:
  DecoderRun decode(const Tape& tape, std::vector<std::string> options, const std::string& name = "tape.raw") {
    writeFile(name, recordingOf(tape));
    options.push_back(name);
    return runWexlor(options);
  }
  // As a member, it is built before the test body runs and restores the previous folder after the
  // test ends.
  ScratchFolder folder;
};

// The names of the files in the current folder.
std::set<std::string> filesHere() {
  std::set<std::string> names;
  // "." is the test's scratch folder, so the set holds only what the test and the decoder wrote
  // there.
  for (const auto& entry : std::filesystem::directory_iterator("."))
    names.insert(entry.path().filename().string());
  return names;
}

std::vector<uint8_t> dataOf(const std::vector<BlockSpec>& blocks) {
  std::vector<uint8_t> bytes;
  // Joins the blocks' data in order, which is what a file made of only those blocks saves.
  for (const BlockSpec& b : blocks) bytes.insert(bytes.end(), b.data.begin(), b.data.end());
  return bytes;
}

}  // namespace

// Every claim goes to one HostNames in order, so each answer depends on what came before. Clashes
// ignore case: "Fist" gets ~3 because FIST, FIST~1 and FIST~2 are taken, and "fist~2" becomes
// "fist~2~1". Reserved device names get '~' after the stem, before any extension, but COM10 is not
// reserved. A trailing dot or space also gets '~'. An empty name becomes "~", and a second empty
// name becomes "~~1".
TEST(HostNames, EachCassetteFileOfARunHasANameOfItsOwn) {
  // In order, as one run meets them.
  struct Case {
    std::string cassette, host;
  } cases[] = {
      {"FIST", "FIST"},     {"FIST-1", "FIST~1"},  {"FIST", "FIST~2"},  {"Fist", "Fist~3"},
      {"fist~2", "fist~2~1"}, {"CON", "CON~"},     {"con.txt", "con~.txt"}, {"COM1", "COM1~"},
      {"lpt9.BAS", "lpt9~.BAS"}, {"COM10", "COM10"}, {"NUL .x", "NUL~ .x"}, {"a.", "a.~"},
      {"a ", "a ~"},        {"..", "..~"},        {"", "~"},          {"", "~~1"},
      {"A/B", "A~B"},       {"a~b", "a~b~1"},
  };
  HostNames names;
  for (const Case& c : cases) EXPECT_EQ(names.claim(c.cassette), c.host) << '"' << c.cassette << '"';
}

TEST(InfLine, NameAddressesLengthAndLock) {
  // Addresses and length are eight uppercase hex digits, and a locked file gets " L". A name with
  // a space or a quote is wrapped in quotes, bytes outside printable ASCII become '~', and a
  // length of 0x10000 is written in full.
  EXPECT_EQ(infLine("PROG", 0xE00, 0x8023, 0x2BC, false), "PROG 00000E00 00008023 000002BC");
  EXPECT_EQ(infLine("DATA", 0x1900, 0x1900, 0x28, true), "DATA 00001900 00001900 00000028 L");
  EXPECT_EQ(infLine("MY PROG", 0xFFFF0E00, 0xFFFFFFFF, 0x10000, false), "\"MY PROG\" FFFF0E00 FFFFFFFF 00010000");
  EXPECT_EQ(infLine("A\"B", 0, 0, 0, false), "\"A\"B\" 00000000 00000000 00000000");
  EXPECT_EQ(infLine(std::string("A\x01\x7f\xe9", 4), 0, 0, 1, false), "A~~~ 00000000 00000000 00000001");
}

TEST_F(HostFiles, FilesOfOneNameEachGetAHostFile) {
  // A loader that saves four parts under one name.
  std::vector<CassetteFile> parts;
  for (unsigned i = 0; i < 4; ++i)
    parts.push_back({"Night", 0x1900 + 0x100 * i, 0x1900, countingBytes(300 + 10 * i, i), false});
  DecoderRun run = decode(tapeOfFiles(parts), {"-s", "-c", "-p"});
  // The first part keeps the plain name; each later one gets the next free ~N and a line on the
  // error stream.
  EXPECT_EQ(run.errors,
            "\"Night\" saved as \"Night~1\"\n"
            "\"Night\" saved as \"Night~2\"\n"
            "\"Night\" saved as \"Night~3\"\n");
  EXPECT_EQ(run.status, 0);
  const char* hosts[] = {"Night", "Night~1", "Night~2", "Night~3"};
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(readFile(hosts[i]), parts[i].data) << hosts[i];
  // Each catalogue line gives the cassette name, load, exec and length in hex (300 bytes is 12c,
  // 310 is 136), then the host name it was saved as.
  EXPECT_EQ(readText("__CATALOG__"),
            "\"Night\"                1900     1900  12c    0\"Night\"\n"
            "\"Night\"                1a00     1900  136    0\"Night~1\"\n"
            "\"Night\"                1b00     1900  140    0\"Night~2\"\n"
            "\"Night\"                1c00     1900  14a    0\"Night~3\"\n");
  std::string page = readText("tape.html");
  EXPECT_THAT(page, HasSubstr("<tr><td>Night</td><td>0 1</td><td>complete</td><td>Night</td><td>1900</td>"
                              "<td>1900</td><td>12c</td></tr>"));
  EXPECT_THAT(page, HasSubstr("<tr><td>Night</td><td>0 1</td><td>complete</td><td>Night~3</td><td>1c00</td>"
                              "<td>1900</td><td>14a</td></tr>"));
}

TEST_F(HostFiles, AFileWhoseFirstBlockWasLostBeginsAFileOfItsOwn) {
  // A complete FIST, then another whose block 0 is lost: its blocks never
  // join the first, whatever their load address.
  const CassetteFile first{"FIST", 0x1100, 0x1100, countingBytes(700, 1), false};
  const CassetteFile second{"FIST", 0x77B0, 0x77B0, countingBytes(600, 2), false};
  std::vector<BlockSpec> b = synth::fileBlocks(second);
  Tape tape = tapeOfFiles({first});
  // The second FIST's block 0 is never recorded; only its blocks 1 and 2 follow the first file.
  tape.block(b[1]).block(b[2]).leader(100);
  DecoderRun run = decode(tape, {"-s", "-c"});
  // "0 to 0" is the range of missing blocks, which here is block 0 alone.
  EXPECT_EQ(run.errors, "\"FIST\" saved as \"FIST~1\"\nMissing block(s) 0 to 0\n");
  EXPECT_EQ(readFile("FIST"), first.data);
  // Holds only the data of the two blocks that were heard, and none of the first file's data.
  EXPECT_EQ(readFile("FIST~1"), dataOf({b[1], b[2]}));
  EXPECT_THAT(readText("__CATALOG__"), HasSubstr("\"FIST\"                 77b0     77b0  258    0\"FIST~1\"\n"));
}

TEST_F(HostFiles, NamesTheHostCannotTakeAreMadeUsable) {
  DecoderRun run = decode(tapeOfFiles({{"FIST", 0, 0, {1}, false},
                                       {"CON", 0, 0, {2}, false},
                                       {"a.", 0, 0, {3}, false},
                                       {"Fist", 0, 0, {4}, false},
                                       {"FIST-1", 0, 0, {5}, false}}),
                          {"-s", "-c"});
  EXPECT_EQ(run.errors,
            "\"CON\" saved as \"CON~\"\n"
            "\"a.\" saved as \"a.~\"\n"
            "\"Fist\" saved as \"Fist~1\"\n"
            "\"FIST-1\" saved as \"FIST~1~1\"\n");
  // The complete folder listing shows that nothing was saved under the unusable names. "FIST-1"
  // ends as FIST~1~1 because "Fist~1", claimed just before, clashes with FIST~1 when case is
  // ignored.
  EXPECT_EQ(filesHere(), (std::set<std::string>{"tape.raw", "__CATALOG__", "FIST", "CON~", "a.~", "Fist~1", "FIST~1~1"}));
  EXPECT_EQ(readFile("Fist~1"), std::vector<uint8_t>{4});
  EXPECT_THAT(readText("__CATALOG__"), HasSubstr("\"CON~\"\n"));
}

TEST_F(HostFiles, AnEmptyNameSavesFromARecordingAndFromItsImage) {
  const CassetteFile nameless{"", 0x1900, 0x1900, countingBytes(300, 3), false};
  const CassetteFile after{"AFTER", 0x1900, 0x1900, countingBytes(20, 4), false};
  // The expected listing: an empty name leaves each line starting with a tab.
  const std::string lines = "\t1900\t1900\t0\t100\t0\n\t1900\t1900\t1\t2c\t80\nAFTER\t1900\t1900\t0\t14\t80\n";
  std::filesystem::create_directory("image");
  writeFile("tape.raw", recordingOf(tapeOfFiles({nameless, after})));
  DecoderRun run = runWexlor({"-s", "-u", "tape.raw"});
  EXPECT_EQ(run.listing, kListingHeader + lines);
  EXPECT_EQ(run.errors, "\"\" saved as \"~\"\n");
  EXPECT_EQ(readFile("~"), nameless.data);
  // Read back from its image, the same blocks and the same file.
  std::filesystem::rename("tape.uef", "image/tape.uef");
  // Removed so that the check below can pass only on what the second run saved.
  std::filesystem::remove("~");
  DecoderRun again = runWexlor({"-s", "image/tape.uef"});
  EXPECT_EQ(again.listing, kListingHeader + lines);
  EXPECT_EQ(again.errors, "\"\" saved as \"~\"\n");
  EXPECT_EQ(readFile("~"), nameless.data);
}

TEST_F(HostFiles, ACutCopyNeverReplacesAGoodFile) {
  const CassetteFile poem{"POEM", 0x1900, 0x8023, countingBytes(2000, 5), false};
  Tape whole = tapeOfFiles({poem});
  DecoderRun first = decode(whole, {"-s", "-c", "-i"});
  ASSERT_EQ(first.errors, "");
  Tape cut = whole;
  // Cutting at block 5's start leaves blocks 0 to 4, which is 5 * 256 = 1280 bytes (hex 500) of
  // the 2000 (hex 7D0).
  cut.cut(whole.blocks()[5].start);
  DecoderRun second = decode(cut, {"-s", "-c", "-i"}, "cut.raw");
  // The incomplete copy takes a new name and the complete POEM is left alone; the run still exits
  // with status 0.
  EXPECT_EQ(second.errors, "\"POEM\" saved as \"POEM~1\": incomplete, so the \"POEM\" there before is kept\n");
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(readFile("POEM"), poem.data);
  EXPECT_EQ(readFile("POEM~1"), std::vector<uint8_t>(poem.data.begin(), poem.data.begin() + 5 * 256));
  EXPECT_EQ(readText("POEM.inf"), "POEM 00001900 00008023 000007D0\n");
  EXPECT_EQ(readText("POEM~1.inf"), "POEM 00001900 00008023 00000500\n");
}

TEST_F(HostFiles, TheSameTapeDecodedTwiceGivesTheSameFiles) {
  const TwoFiles& two = twoFiles();
  Tape tape = tapeOfFiles({two.program, two.data, {"MY PROG", 0x1900, 0x1900, countingBytes(40, 6), true}});
  DecoderRun first = decode(tape, {"-s", "-i"});
  std::set<std::string> files = filesHere();
  DecoderRun second = decode(tape, {"-s", "-i"});
  EXPECT_EQ(first.errors, "");
  EXPECT_EQ(second.errors, "");
  // The second run replaces its own files rather than adding ~1 copies, so the set of file names
  // is unchanged.
  EXPECT_EQ(filesHere(), files);
  EXPECT_EQ(files, (std::set<std::string>{"tape.raw", "PROGRAM", "PROGRAM.inf", "DATA", "DATA.inf", "MY PROG",
                                          "MY PROG.inf"}));
  EXPECT_EQ(readFile("PROGRAM"), two.program.data);
  EXPECT_EQ(readText("PROGRAM.inf"), "PROGRAM 00000E00 00008023 00000258\n");
  EXPECT_EQ(readText("DATA.inf"), "DATA 00001900 00001900 00000028 L\n");
  // The space in the name makes the .inf quote it.
  EXPECT_EQ(readText("MY PROG.inf"), "\"MY PROG\" 00001900 00001900 00000028 L\n");
}

TEST_F(HostFiles, ImagesOfACutImageNeverReplaceWholeOnes) {
  const TwoFiles& two = twoFiles();
  std::vector<uint8_t> image = synth::uefOf(tapeOfFiles({two.program, two.data}));
  std::filesystem::create_directory("in");
  writeFile("in/game.uef", image);
  DecoderRun whole = runWexlor({"-u", "-w", "in/game.uef"});
  ASSERT_EQ(whole.status, 0);
  std::vector<uint8_t> uef = readFile("game.uef"), csw = readFile("game.csw");
  // The same image cut short, decoded again beside the images of the whole.
  image.resize(image.size() / 2);
  writeFile("in/game.uef", image);
  DecoderRun cut = runWexlor({"-u", "-w", "in/game.uef"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_THAT(cut.errors, HasSubstr("wexlor: UEF image \"game.uef\" written as \"game~1.uef\": its recording has a "
                                    "fault, so the \"game.uef\" there before is kept\n"));
  EXPECT_THAT(cut.errors, HasSubstr("wexlor: CSW image \"game.csw\" written as \"game~1.csw\": its recording has a "
                                    "fault, so the \"game.csw\" there before is kept\n"));
  // The earlier images are kept byte for byte.
  EXPECT_EQ(readFile("game.uef"), uef);
  EXPECT_EQ(readFile("game.csw"), csw);
  EXPECT_LT(readFile("game~1.uef").size(), uef.size());
  EXPECT_TRUE(std::filesystem::exists("game~1.csw"));
}

TEST_F(HostFiles, ACloseUpNamesTheBlockThatFailed) {
  // Block 1's header cut in its load address: its number is not read, and
  // the block before it was block 0.
  const TwoFiles& two = twoFiles();
  Tape tape = tapeOfFiles({two.program});
  // Damages block 1's header inside its load address, so its block number is never reached.
  tape.set(tape.blocks()[1].cell(synth::Field::Load, 1, 9), '0');
  DecoderRun run = decode(tape, {"-p"});
  std::string page = readText("tape.html");
  EXPECT_THAT(page, HasSubstr("a block of &quot;PROGRAM&quot; whose number could not be read, after block 0 of "
                              "&quot;PROGRAM&quot;, not read to its end"));
  // Without -r too, the file is in the table with its bad block.
  EXPECT_THAT(page, HasSubstr("<tr><td>PROGRAM</td><td>0 <span class=\"bad\">?</span> 2</td><td><span class=\"bad\">"
                              "missing 1</span></td><td>PROGRAM</td>"));
}
