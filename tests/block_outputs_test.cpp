/*
 * Tests the output side of the decoder. sanitiseName turns cassette names into host file names,
 * and catalogueLine formats catalogue lines. Whole runs of the wexlor command line are made on
 * synthesised recordings with -s to save files and -c to write a catalogue. The SavedFiles fixture
 * gives each test a scratch folder and two cassette files, and decode writes a recording to
 * tape.raw and puts it after the options, because switches only act on recordings that follow
 * them. The runs cover lost blocks, checksum failures, host files that cannot be written, a full
 * disk, names that look like paths and a read-only folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "decoder/blocks/block.h"
#include "decoder/front/catalogue.h"
#include "decoder/front/host_files.h"
#include "tests/support/decoder_harness.h"

using ::testing::HasSubstr;

using namespace testing_support;
using synth::CassetteFile;

// Path separators, '*', '-', ':', '?', control bytes and bytes from 0x80 up all become '~', while
// 0x7f, spaces and dots pass through. Here an empty name stays empty.
TEST(SanitiseName, HostNamesStayInTheFolder) {
  struct Case {
    std::string cassette, host;
  } cases[] = {
      {"A*B-C", "A~B~C"},
      {"MY PROG", "MY PROG"},
      {"a/b\\c:d?e", "a~b~c~d~e"},
      {"../x", "..~x"},
      {"/etc/x", "~etc~x"},
      {"C:x", "C~x"},
      {std::string("\x01\x1f\x7f\x80\xff", 5), std::string("~~\x7f~~", 5)},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitiseName(c.cassette), c.host) << c.cassette;
}

namespace {
// The name is copied with snprintf, so it is cut to fit block.name and always ends in a null.
Block lastBlock(const char* name, uint32_t load, uint32_t exec, uint16_t number,
                uint16_t length, uint8_t flag) {
  Block block;
  std::snprintf(block.name.data(), block.name.size(), "%s", name);
  block.load = load;
  block.exec = exec;
  block.number = number;
  block.length = length;
  block.flag = flag;
  return block;
}
}  // namespace

// Each line holds: the quoted name left-justified to 15 characters; a space, then 'L' (for flag
// 0x81) or a space, then a space; load and exec in hex, 9 wide; a length field of number * 256 +
// length in hex, 5 wide; "    0"; and the quoted host name. For example, block 1 with length 0x28
// gives 128.
TEST(Catalogue, LineFieldsHaveTheirWidths) {
  struct Case {
    Block block;
    std::string host, line;
  } cases[] = {
      {lastBlock("HELLO", 0xE00, 0xF00, 1, 0x28, 0x80), "HELLO",
       "\"HELLO\"" + std::string(8, ' ') + "   " + "      e00" + "      f00" + "  128" + "    0" +
           "\"HELLO\"\n"},
      {lastBlock("SECRET", 0x1900, 0x8023, 0, 5, 0x81), "SECRET",
       "\"SECRET\"        L      1900     8023    5    0\"SECRET\"\n"},
      {lastBlock("A-B", 0xFFFF0E00, 0xFFFFFFFF, 0x100, 0x40, 0x80), "A~B",
       "\"A-B\"              ffff0e00 ffffffff10040    0\"A~B\"\n"},
      {lastBlock("ABCDEFGHIJ", 0, 0, 0, 0, 0x80), "ABCDEFGHIJ",
       "\"ABCDEFGHIJ\"              0        0    0    0\"ABCDEFGHIJ\"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(catalogueLine(c.block, c.host), c.line) << c.host;
}

namespace {

class SavedFiles : public ::testing::Test {
 protected:
  // Options come first, so the switches apply to tape.raw.
  DecoderRun decode(const synth::Tape& tape, std::vector<std::string> options) {
    writeFile("tape.raw", recordingOf(tape));
    options.push_back("tape.raw");
    return runWexlor(options);
  }
  ScratchFolder folder;
  // 700 bytes show as 2bc in the catalogue.
  const CassetteFile prog{"PROG", 0xE00, 0x8023, countingBytes(700), false};
  const CassetteFile data{"DATA-1", 0x1900, 0x1900, countingBytes(0x128, 9), true};
};

}  // namespace

TEST_F(SavedFiles, FilesAreSavedByteForByteAndCatalogued) {
  // A file with no data still gets an empty host file and a catalogue line of length 0.
  DecoderRun run = decode(tapeOfFiles({prog, data, {"EMPTY", 0, 0, {}, false}}), {"-s", "-c"});
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile("PROG"), prog.data);
  EXPECT_EQ(readFile("DATA~1"), data.data);
  EXPECT_EQ(readFile("EMPTY"), std::vector<uint8_t>{});
  EXPECT_EQ(readText(kCatalogueFileName),
            "\"PROG\"                  e00     8023  2bc    0\"PROG\"\n"
            "\"DATA-1\"        L      1900     1900  128    0\"DATA~1\"\n"
            "\"EMPTY\"                   0        0    0    0\"EMPTY\"\n");
}

// 0x100 * 256 + 0x40 is 0x10040, which fills all five columns with no space in front.
TEST_F(SavedFiles, AFileOf64KiBOrMoreFillsTheLengthField) {
  synth::BlockSpec last;
  last.name = "BIG";
  last.load = 0x1900;
  last.exec = 0x1900;
  last.number = 0x100;
  last.flag = 0x80;
  last.data = countingBytes(0x40);
  DecoderRun run = decode(synth::Tape().block(last).leader(100), {"-c"});
  EXPECT_EQ(readText(kCatalogueFileName),
            "\"BIG\"" + std::string(10, ' ') + "   " + "     1900" + "     1900" + "10040" + "    0" +
                "\"BIG\"\n");
}

// The first a.raw comes before any switch and the last comes after both are turned off, so only
// b.raw is saved and catalogued.
TEST_F(SavedFiles, SwitchesApplyToTheRecordingsAfterThem) {
  writeFile("a.raw", recordingOf(tapeOfFiles({prog})));
  writeFile("b.raw", recordingOf(tapeOfFiles({data})));
  DecoderRun run = runWexlor({"a.raw", "-s", "-c", "b.raw", "-s-", "-c-", "a.raw"});
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(std::filesystem::exists("PROG"));
  EXPECT_EQ(readFile("DATA~1"), data.data);
  EXPECT_EQ(readText(kCatalogueFileName),
            "\"DATA-1\"        L      1900     1900  128    0\"DATA~1\"\n");
}

// Each case clears PROG and the catalogue first, so output from an earlier case cannot pass as
// this one's. Characters after the switch letter are ignored unless the third is '-'.
TEST_F(SavedFiles, OnlyADashAsTheThirdCharacterTurnsASwitchOff) {
  writeFile("a.raw", recordingOf(tapeOfFiles({prog})));
  struct Case {
    std::vector<std::string> options;
    bool saves, catalogues;
  } cases[] = {
      {{"-s"}, true, false},        {{"-sx"}, true, false},       {{"-s", "-s-"}, false, false},
      {{"-s", "-s-x"}, false, false}, {{"-c"}, false, true},      {{"-c+"}, false, true},
      {{"-c", "-c-"}, false, false}, {{"-cc"}, false, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("PROG");
    std::filesystem::remove(kCatalogueFileName);
    std::vector<std::string> args = c.options;
    args.push_back("a.raw");
    const std::string& option = c.options.back();
    DecoderRun run = runWexlor(args);
    EXPECT_EQ(run.status, 0) << option;
    EXPECT_EQ(std::filesystem::exists("PROG"), c.saves) << option;
    if (c.saves) {
      EXPECT_EQ(readFile("PROG"), prog.data) << option;
    }
    EXPECT_EQ(std::filesystem::exists(kCatalogueFileName), c.catalogues) << option;
  }
}

// Joins the blocks' data in order. A lost block leaves no gap in the saved file.
std::vector<uint8_t> dataOf(std::initializer_list<synth::BlockSpec> blocks) {
  std::vector<uint8_t> bytes;
  for (const auto& block : blocks) bytes.insert(bytes.end(), block.data.begin(), block.data.end());
  return bytes;
}

// Gaps are reported per file. PROG lacks block 2, and OTHER starts at block 3, so 0 to 2 are
// reported missing even though PROG's last block came just before.
TEST_F(SavedFiles, MissingBlocksAreReportedForEachFile) {
  auto blocks = synth::fileBlocks({"PROG", 0xE00, 0x8023, countingBytes(1000), false});
  auto other = synth::fileBlocks({"OTHER", 0, 0, countingBytes(1100), false});
  synth::Tape tape;
  tape.block(blocks[0]).block(blocks[1]).block(blocks[3]);  // block 2 lost
  // OTHER's first three blocks are lost, whatever PROG's last block was.
  tape.block(other[3]).block(other[4]).leader(100);
  DecoderRun run = decode(tape, {"-s"});
  EXPECT_EQ(run.errors, "Missing block(s) 2 to 2\nMissing block(s) 0 to 2\n");
  EXPECT_EQ(readFile("PROG"), dataOf({blocks[0], blocks[1], blocks[3]}));
  EXPECT_EQ(readFile("OTHER"), dataOf({other[3], other[4]}));
}

// A zero CRC makes the block fail its check. The listing reports it, but the data is still saved
// and the status stays 0.
TEST_F(SavedFiles, ABlockThatFailedItsChecksumIsSavedAllTheSame) {
  auto blocks = synth::fileBlocks(data);
  blocks[1].dataCrc = 0;
  DecoderRun run = decode(synth::Tape().block(blocks[0]).block(blocks[1]).leader(100), {"-s"});
  EXPECT_THAT(run.listing, HasSubstr(" Data CRC error!"));
  EXPECT_EQ(readFile("DATA~1"), data.data);
  EXPECT_EQ(run.status, 0);
}

// With a folder named PROG in the way, each of PROG's three blocks is reported as not saved and
// the status becomes 1. Other files are still saved, the renamed ones are reported, and every file
// still gets a catalogue line.
TEST_F(SavedFiles, AHostFileThatCannotBeWrittenIsReportedAndTheRestGoesOn) {
  std::filesystem::create_directory("PROG");  // a folder in the way
  DecoderRun run = decode(tapeOfFiles({{"", 0, 0, {1}, false}, {"..", 0, 0, {2}, false}, prog, data}),
                          {"-s", "-c"});
  // An empty name and one of dots are made names a file can have.
  EXPECT_EQ(run.errors,
            "\"\" saved as \"~\"\n"
            "\"..\" saved as \"..~\"\n"
            "wexlor: cannot save block 0 of \"PROG\" to host file \"PROG\": Is a directory\n"
            "wexlor: cannot save block 1 of \"PROG\" to host file \"PROG\": Is a directory\n"
            "wexlor: cannot save block 2 of \"PROG\" to host file \"PROG\": Is a directory\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readFile("~"), std::vector<uint8_t>{1});
  EXPECT_EQ(readFile("..~"), std::vector<uint8_t>{2});
  // The catalogue lines are written all the same, and the next file saved.
  EXPECT_EQ(readFile("DATA~1"), data.data);
  EXPECT_EQ(readText(kCatalogueFileName),
            "\"\"                        0        0    1    0\"~\"\n"
            "\"..\"                      0        0    1    0\"..~\"\n"
            "\"PROG\"                  e00     8023  2bc    0\"PROG\"\n"
            "\"DATA-1\"        L      1900     1900  128    0\"DATA~1\"\n");
}

// Writes through /dev/full fail with no space. Skipped where that device does not exist.
TEST_F(SavedFiles, AFullDiskIsReportedForTheCatalogueAndALinkIsReplacedNotFollowed) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  std::filesystem::create_symlink("/dev/full", "PROG");
  std::filesystem::create_symlink("/dev/full", kCatalogueFileName);
  DecoderRun run = decode(tapeOfFiles({{"PROG", 0, 0, {1, 2}, false}}), {"-s", "-c"});
  EXPECT_EQ(run.errors, "wexlor: cannot add \"PROG\" to __CATALOG__: No space left on device\n");
  EXPECT_EQ(run.status, 1);
  // The host file, there before the run, was written aside and put in its
  // place whole: the link, not the file it names.
  EXPECT_FALSE(std::filesystem::is_symlink("PROG"));
  EXPECT_EQ(readFile("PROG"), (std::vector<uint8_t>{1, 2}));
}

// The run happens one level down, so a name that climbed out with ".." would show up beside inner.
TEST_F(SavedFiles, CassetteNamesThatLookLikePathsStayInTheFolder) {
  std::filesystem::create_directory("inner");
  std::filesystem::current_path("inner");
  DecoderRun run = decode(tapeOfFiles({{"../x", 0, 0, {1}, false},
                                       {"/etc/x", 0, 0, {2}, false},
                                       {"C:x", 0, 0, {3}, false}}),
                          {"-s"});
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(readFile("..~x"), std::vector<uint8_t>{1});
  EXPECT_EQ(readFile("~etc~x"), std::vector<uint8_t>{2});
  EXPECT_EQ(readFile("C~x"), std::vector<uint8_t>{3});
  EXPECT_FALSE(std::filesystem::exists("../x"));
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);  // only "inner"
}

// Write permission is taken from the folder. The run is made as an unprivileged user, since a
// privileged one could write regardless. The listing line is still printed, and the failed save
// sets the status to 1.
TEST_F(SavedFiles, AReadOnlyFolderIsReported) {
  writeFile("tape.raw", recordingOf(tapeOfFiles({{"PROG", 0, 0, {1}, false}})));
  using std::filesystem::perms;
  std::filesystem::permissions(folder.path(), perms::owner_read | perms::owner_exec |
                                                  perms::others_read | perms::others_exec);
  DecoderRun run = [] {
    AsUnprivilegedUser unprivileged;
    return runWexlor({"-s", "tape.raw"});
  }();
  EXPECT_EQ(run.listing, kListingHeader + "PROG\t0\t0\t0\t1\t80\n");
  EXPECT_EQ(run.errors,
            "wexlor: cannot save block 0 of \"PROG\" to host file \"PROG\": Permission denied\n");
  EXPECT_EQ(run.status, 1);
}
