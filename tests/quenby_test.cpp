/*
 * Tests a converter between two byte layouts of tokenised BBC BASIC programs, then the command
 * line built on it. fromBbc and toBbc each return a Conversion with output bytes, message text and
 * an Outcome, and table-driven cases compare all three. A seeded random round trip then checks
 * that both directions undo each other. The ConverterCommandLine fixture runs runConverter in a
 * scratch folder and captures standard output and errors. Its tests then check the files on disk:
 * exit status, exact messages, that no temporary file is left, and that an existing output is
 * replaced only by a whole conversion, even through links, FIFOs, devices and failing writes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "converter/basic_layouts.h"
#include "converter/basic_listing.h"
#include "converter/run_converter.h"
#include "tests/support/basic_program.h"
#include "tests/support/files.h"

using ::testing::HasSubstr;

using namespace testing_support;

namespace {

using Bytes = std::vector<uint8_t>;

// Takes a by value and appends b to that copy, so tables can join byte sequences with + and leave
// both operands unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes prefix(const Bytes& bytes, std::size_t size) { return Bytes(bytes.begin(), bytes.begin() + size); }

// A bare braced list cannot be the left operand of +, so this wrapper lets rows write plus({0x8C,
// ' '}, ref5()) as one Bytes value.
Bytes plus(Bytes a, const Bytes& b = {}) { return a + b; }

// The worked example: two lines numbered 10 and 300 with contents
// F1 20 22 48 49 22 and E0.
const Bytes kBbc{0x0D, 0x00, 0x0A, 0x0A, 0xF1, 0x20, 0x22, 0x48, 0x49,
                 0x22, 0x0D, 0x01, 0x2C, 0x05, 0xE0, 0x0D, 0xFF};
const Bytes kPc{0x0A, 0x0A, 0x00, 0xF1, 0x20, 0x22, 0x48, 0x49, 0x22,
                0x0D, 0x05, 0x2C, 0x01, 0xE0, 0x0D, 0x00, 0xFF, 0xFF};
// The end markers alone, which is also what an empty program converts to in each direction.
const Bytes kPcEnd{0x00, 0xFF, 0xFF};
const Bytes kBbcEnd{0x0D, 0xFF};

// Messages are compared as whole strings, so each constant carries its newline and several can be
// concatenated in one row.
const char kNotBbc[] = "Input file is not a valid BBC BASIC file\n";
const char kNo255[] = "Possible error: no 255 byte at EOF\n";
const char kNoEndMarker[] = "Possible error: no end marker at EOF\n";
const char kInsideLine[] = "Possible error: input ends inside a line\n";

// One table row: the input, the exact bytes expected out, all messages joined in order, and the
// Outcome.
struct Case {
  const char* name;
  Bytes input;
  Bytes output;  // empty: nothing may be written
  std::string messages;
  Outcome outcome;
};

// Short aliases so each table row fits on a line or two.
constexpr Outcome kWhole = Outcome::Whole, kPartial = Outcome::Partial,
                  kNotAProgram = Outcome::NotAProgram;

// Checks output, messages and outcome separately and tags each failure with the row name, so a
// failing row can be found in the table.
void check(const Case& c, const Conversion& result) {
  EXPECT_EQ(result.output, c.output) << c.name;
  EXPECT_EQ(result.messages, c.messages) << c.name;
  EXPECT_EQ(result.outcome, c.outcome) << c.name;
}

// The worked example with a third line of the given size.
BasicProgram withLineOf(std::size_t size) { return workedExample().line(400, Bytes(size, 0x41)); }

}  // namespace

// From BBC layout. The stored length is ignored and recomputed, because the line ends at the next
// 0D, so zero bytes survive. A 0D followed by a high byte with bit 7 set (FF or CC) ends the
// program, becomes 00 FF FF, and anything after it is copied. A cut right after a whole line, or
// one missing only the FF, is still Whole with a warning. A cut inside a line keeps what was read:
// prefix 6 gives length 3+2+1 = 6 and Partial. An empty file or one not starting with 0D gives
// NotAProgram and no bytes.
TEST(FromBbc, Conversions) {
  const Case cases[] = {
      {"worked example", kBbc, kPc, "", kWhole},
      {"wrong stored length", {0x0D, 0x00, 0x0A, 0x00, 0xF1, 0x20, 0x22, 0x48, 0x49, 0x22, 0x0D, 0xFF},
       prefix(kPc, 10) + kPcEnd, "", kWhole},
      {"empty program", {0x0D, 0xFF}, kPcEnd, "", kWhole},
      {"empty file", {}, {}, kNotBbc, kNotAProgram},
      {"not starting with 13", {0x0A, 0x00, 0x0A}, {}, kNotBbc, kNotAProgram},
      {"zero byte kept", {0x0D, 0x00, 0x0A, 0x07, 0x41, 0x00, 0x42, 0x0D, 0xFF},
       {0x07, 0x0A, 0x00, 0x41, 0x00, 0x42, 0x0D, 0x00, 0xFF, 0xFF}, "", kWhole},
      // Bytes after the end are kept after the new one, as they are.
      {"bytes after the end marker", kBbc + Bytes{0x01, 0x02}, kPc + Bytes{0x01, 0x02}, "", kWhole},
      {"high byte 255 ends it", {0x0D, 0xFF, 0x00, 0x0A}, kPcEnd + Bytes{0x00, 0x0A}, "", kWhole},
      {"a high byte with bit 7 set ends it", {0x0D, 0x00, 0x0A, 0x05, 0xE0, 0x0D, 0xCC, 0xA9, 0x0D},
       {0x05, 0x0A, 0x00, 0xE0, 0x0D, 0x00, 0xFF, 0xFF, 0xA9, 0x0D}, "", kWhole},
      {"a high byte of 127 does not", {0x0D, 0x7F, 0x00, 0x05, 0xE0, 0x0D, 0xFF},
       {0x05, 0x00, 0x7F, 0xE0, 0x0D, 0x00, 0xFF, 0xFF}, "", kWhole},
      {"cut after the first 13", prefix(kBbc, 1), kPcEnd, kNo255, kWhole},
      {"cut inside the line number", prefix(kBbc, 2), kPcEnd, kInsideLine, kPartial},
      {"cut before the length", prefix(kBbc, 3), Bytes{0x04, 0x0A, 0x00, 0x0D} + kPcEnd, kInsideLine, kPartial},
      {"cut after the length", prefix(kBbc, 4), Bytes{0x04, 0x0A, 0x00, 0x0D} + kPcEnd, kInsideLine, kPartial},
      {"cut inside the content", prefix(kBbc, 6), Bytes{0x06, 0x0A, 0x00, 0xF1, 0x20, 0x0D} + kPcEnd,
       kInsideLine, kPartial},
      {"cut after a whole line", prefix(kBbc, 11), prefix(kPc, 10) + kPcEnd, kNo255, kWhole},
      {"no 255 at the end", prefix(kBbc, 16), prefix(kPc, 15) + kPcEnd, kNo255, kWhole},
      {"line of 251 bytes", withLineOf(251).bbc(), withLineOf(251).pc(), "", kWhole},
      {"line of 252 bytes", withLineOf(252).bbc(), kPc, "Line 400 is too long\n", kPartial},
  };
  for (const Case& c : cases) check(c, fromBbc(c.input));
}

// To BBC layout. The stored length is ignored, so 0x63 and 0 both work. An empty file still gives
// an empty program, with a warning and Whole. A cut inside a line is salvaged as a shorter line
// and is Partial: prefix 3 (0A 0A 00) gives 0D 00 0A 04 0D FF. A cut inside the three-byte end
// marker is also Partial.
TEST(ToBbc, Conversions) {
  const Case cases[] = {
      {"worked example", kPc, kBbc, "", kWhole},
      {"wrong stored length", Bytes{0x63} + Bytes(kPc.begin() + 1, kPc.end()), kBbc, "", kWhole},
      {"empty program", kPcEnd, kBbcEnd, "", kWhole},
      {"empty file", {}, kBbcEnd, kNoEndMarker, kWhole},
      {"length 0 is an ordinary line", {0x00, 0x0A, 0x00, 0x41, 0x0D, 0x00, 0xFF, 0xFF},
       {0x0D, 0x00, 0x0A, 0x05, 0x41, 0x0D, 0xFF}, "", kWhole},
      {"zero byte kept", {0x07, 0x0A, 0x00, 0x41, 0x00, 0x42, 0x0D, 0x00, 0xFF, 0xFF},
       {0x0D, 0x00, 0x0A, 0x07, 0x41, 0x00, 0x42, 0x0D, 0xFF}, "", kWhole},
      {"bytes after the end marker", kPc + Bytes{0x07, 0x00}, kBbc + Bytes{0x07, 0x00}, "", kWhole},
      {"cut inside the line number", prefix(kPc, 1), kBbcEnd, kInsideLine, kPartial},
      {"cut before the content", prefix(kPc, 3), {0x0D, 0x00, 0x0A, 0x04, 0x0D, 0xFF}, kInsideLine, kPartial},
      {"cut inside the content", prefix(kPc, 5), {0x0D, 0x00, 0x0A, 0x06, 0xF1, 0x20, 0x0D, 0xFF},
       kInsideLine, kPartial},
      {"cut after a whole line", prefix(kPc, 10), prefix(kBbc, 11) + Bytes{0xFF}, kNoEndMarker, kWhole},
      {"cut inside the end marker", prefix(kPc, 17), prefix(kBbc, 16) + Bytes{0xFF}, kInsideLine, kPartial},
      {"line of 251 bytes", withLineOf(251).pc(), withLineOf(251).bbc(), "", kWhole},
      // Only the whole triple 0, 255, 255 ends a program: 0, 7, 255 is a line.
      {"length 0 and high byte 255", prefix(kPc, 10) + Bytes{0x00, 0x07, 0xFF, 0x41, 0x0D} +
                                         Bytes(kPc.begin() + 10, kPc.end()),
       prefix(kBbc, 11) + Bytes{0xFF, 0x07, 0x05, 0x41, 0x0D} + Bytes(kBbc.begin() + 11, kBbc.end()),
       "", kWhole},
      {"line of 252 bytes", withLineOf(252).pc(), kBbc, "Line 400 is too long\n", kPartial},
  };
  for (const Case& c : cases) check(c, toBbc(c.input));
}

// Ties the BasicProgram helper to the hand-written bytes, so tables built with the helper agree
// with kBbc and kPc.
TEST(Conversion, TheWorkedExampleInBothLayouts) {
  EXPECT_EQ(workedExample().bbc(), kBbc);
  EXPECT_EQ(workedExample().pc(), kPc);
}

// The fixed seed makes every run test the same programs. Round 0 is the large case: 250 lines of
// 120 bytes, 250 × 124 = 31000 bytes in BBC layout. Later rounds have up to 59 lines of up to 251
// bytes each, the longest a line may be.
TEST(Conversion, RandomProgramsSurviveTheRoundTrip) {
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    BasicProgram program;
    // Up to about 30 KB of lines, with content of any byte but 13.
    std::size_t lines = round == 0 ? 250 : random() % 60;
    for (std::size_t line = 0; line < lines; ++line) {
      unsigned number = random() % 0x8000;  // a high byte with bit 7 set would end it
      // Content length is 0 to 251, so a line never exceeds the 255 a length byte can hold.
      Bytes content(round == 0 ? 120 : random() % 252);
      // Any 0D is redrawn, because both layouts read it as the end of a line.
      for (auto& byte : content)
        do byte = static_cast<uint8_t>(random()); while (byte == 0x0D);
      program.line(number, content);
    }
    // fromBbc must give Whole and exactly the PC bytes the helper builds. toBbc on that output
    // must then give back the original with no messages.
    Conversion pc = fromBbc(program.bbc());
    ASSERT_EQ(pc.outcome, Outcome::Whole) << round;
    EXPECT_EQ(pc.output, program.pc()) << round;
    Conversion back = toBbc(pc.output);
    EXPECT_EQ(back.messages, "");
    EXPECT_EQ(back.output, program.bbc()) << round;
  }
}

namespace {

// Each test gets its own ScratchFolder. run passes an argument list to runConverter with string
// streams, keeps what it printed in output and messages, and returns the exit status.
class ConverterCommandLine : public ::testing::Test {
 protected:
  // Full path of name inside the scratch folder, as a string for argument lists.
  std::string path(const char* name) const { return folder / name; }
  void write(const std::string& file, const Bytes& bytes) { writeFile(file, bytes); }
  Bytes read(const std::string& file) { return readFile(file); }
  // output and messages are overwritten on every call, so the checks after a run only see that
  // run.
  int run(const std::vector<std::string>& args) {
    std::ostringstream out, errors;
    int status = runConverter(args, out, errors);
    output = out.str();
    messages = errors.str();
    return status;
  }
  // Nothing but the named files is left in the folder: no temporary file.
  std::size_t filesInFolder() const { return entriesIn(folder.path()); }

  ScratchFolder folder;
  std::string output;
  std::string messages;
};

// Printed alone on an empty command line or for --help, and after the reason by wrong().
const std::string kUsage =
    "quenby - converts BBC BASIC files to and from PCBBCBASIC\n\n"
    "Usage: quenby [-from|-to] infile outfile\n"
    "Where: -from converts FROM BBC BASIC\n"
    "       -to converts TO BBC BASIC\n"
    "   or: quenby -list [-pc] [-listo N] infile [outfile]\n"
    "   or: quenby -tokenise [-pc] infile outfile\n";

// A command line that cannot be run: what was wrong, then the usage.
std::string wrong(const std::string& reason) { return "quenby: " + reason + "\n" + kUsage; }

}  // namespace

// Three files remain after both runs (prog.bbc, prog.pc, back.bbc), so neither run left a
// temporary file.
TEST_F(ConverterCommandLine, ConvertsBothWays) {
  write(path("prog.bbc"), kBbc);
  EXPECT_EQ(run({"-from", path("prog.bbc"), path("prog.pc")}), 0);
  EXPECT_EQ(read(path("prog.pc")), kPc);
  EXPECT_EQ(run({"-to", path("prog.pc"), path("back.bbc")}), 0);
  EXPECT_EQ(read(path("back.bbc")), kBbc);
  EXPECT_EQ(messages, "");
  EXPECT_EQ(filesInFolder(), 3u);
}

// Each bad command line must exit 1 with exactly the expected text and leave out's three bytes.
// Options match exactly, case included, and a word without a dash is not taken as a mode. -pc
// before -from is refused. Input problems (not BBC, missing, a directory) are reported by the
// input's name, and the system's reason is included where there is one.
TEST_F(ConverterCommandLine, NothingIsTouchedWhenNothingIsConverted) {
  write(path("prog.bbc"), kBbc);
  write(path("bad.bbc"), {0x41});
  const Bytes existing{1, 2, 3};
  write(path("out"), existing);
  struct Case {
    std::vector<std::string> args;
    std::string messages;
  } cases[] = {
      {{}, kUsage},
      {{"-from", path("prog.bbc")}, wrong("-from takes infile and outfile")},
      {{"-from", path("prog.bbc"), path("out"), "extra"}, wrong("-from takes infile and outfile")},
      {{"-fromx", path("prog.bbc"), path("out")}, wrong("unknown option -fromx")},
      {{"-t", path("prog.bbc"), path("out")}, wrong("unknown option -t")},
      {{"from", path("prog.bbc"), path("out")}, wrong("no -from, -to, -list or -tokenise before the file names")},
      {{"-FROM", path("prog.bbc"), path("out")}, wrong("unknown option -FROM")},
      {{"-pc", "-from", path("prog.bbc"), path("out")},
       wrong("-from comes first and alone: quenby -from infile outfile")},
      {{"-from", path("bad.bbc"), path("out")}, "quenby: " + path("bad.bbc") + "\n" + kNotBbc},
      {{"-from", path("missing"), path("out")},
       "quenby: cannot open \"" + path("missing") + "\": No such file or directory\n"},
      {{"-to", folder.path().string(), path("out")},
       "quenby: cannot read \"" + folder.path().string() + "\": Is a directory\n"},
  };
  for (const Case& c : cases) {
    // Failures are tagged with the argument count, since Case has no name.
    EXPECT_EQ(run(c.args), 1) << c.args.size();
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(read(path("out")), existing);
  }
  // Only prog.bbc, bad.bbc and out remain, so no run created a file.
  EXPECT_EQ(filesInFolder(), 3u);
}

TEST_F(ConverterCommandLine, ConvertsInPlace) {
  write(path("prog"), kBbc);
  EXPECT_EQ(run({"-from", path("prog"), path("prog")}), 0);
  EXPECT_EQ(read(path("prog")), kPc);
  EXPECT_EQ(filesInFolder(), 1u);
}

// runConverter takes a fourth argument here: a function asked for a temporary name for the target.
// The first name it returns already holds a file. The converter must ask again with the same
// target, leave the taken file's bytes alone, write out, and leave nothing at the second name.
TEST_F(ConverterCommandLine, AFileAtTheTemporaryNameIsLeftAlone) {
  write(path("prog.bbc"), kBbc);
  const Bytes existing{1, 2, 3};
  write(path("taken"), existing);
  std::vector<std::string> asked;
  // asked.size() tells the first call from later ones, and the calls are recorded to check what
  // target each was given.
  auto names = [&](const std::string& target) {
    asked.push_back(target);
    return path(asked.size() == 1 ? "taken" : "free");
  };
  std::ostringstream out, errors;
  EXPECT_EQ(runConverter({"-from", path("prog.bbc"), path("out")}, out, errors, names), 0);
  EXPECT_EQ(errors.str(), "");
  EXPECT_EQ(asked, (std::vector<std::string>{path("out"), path("out")}));
  EXPECT_EQ(read(path("taken")), existing);
  EXPECT_EQ(read(path("out")), kPc);
  EXPECT_FALSE(std::filesystem::exists(path("free")));
}

// A missing parent folder gives "cannot create" with the system's reason. An output that is a
// directory gives "cannot write", with the reason left open. Only prog.bbc and the taken directory
// remain.
TEST_F(ConverterCommandLine, AnOutputThatCannotBeWrittenIsReported) {
  write(path("prog.bbc"), kBbc);
  std::string out = (folder.path() / "no-such-folder" / "out").string();
  EXPECT_EQ(run({"-from", path("prog.bbc"), out}), 1);
  EXPECT_EQ(messages, "quenby: cannot create \"" + out + "\": No such file or directory\n");
  std::filesystem::create_directory(path("taken"));
  EXPECT_EQ(run({"-from", path("prog.bbc"), path("taken")}), 1);
  EXPECT_THAT(messages, HasSubstr("quenby: cannot write \"" + path("taken") + "\": "))
      << messages;
  EXPECT_EQ(filesInFolder(), 2u);
}

// --help and --version are answered wherever they stand, even among file names. The answer goes to
// standard output with status 0. The last row has both and expects the version, the one that comes
// first. One file remains, so no out was created.
TEST_F(ConverterCommandLine, HelpAndVersionAnswerWhereverTheyStand) {
  write(path("prog.bbc"), kBbc);
  struct Case {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{"--help"}, kUsage},
      {{"-from", path("prog.bbc"), "--help"}, kUsage},
      {{"--version"}, "quenby 0.91 beta\n"},
      {{"-to", "--version", path("out"), "--help"}, "quenby 0.91 beta\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), 0) << c.args[0];
    EXPECT_EQ(output, c.output) << c.args[0];
    EXPECT_EQ(messages, "") << c.args[0];
  }
  EXPECT_EQ(filesInFolder(), 1u);
}

TEST_F(ConverterCommandLine, ListsAndTokenises) {
  writeFile("prog", workedExample().bbc());
  writeFile("prog.pc", workedExample().pc());
  writeFile("prog.txt", bytesOf("10PRINT \"HI\"\n300END\n"));
  writeFile("bad.txt", bytesOf("10PRINT\nEND\n"));
  const Bytes existing{1, 2, 3};
  const std::string text = "   10PRINT \"HI\"\n  300END\n";
  // file names the output to read back after the run, or is null when no file is checked.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, errors;
    const char* file;  // written, with these bytes
    Bytes bytes;
  } cases[] = {
      {{"-list", "prog"}, 0, text, "", nullptr, {}},
      {{"-list", "prog.pc"}, 0, text, "", nullptr, {}},
      {{"-list", "-pc", "-listo", "1", "prog.pc"}, 0, "   10 PRINT \"HI\"\n  300 END\n", "", nullptr, {}},
      {{"-list", "-listo", "7", "-pc", "prog.pc", "out"}, 0, "", "", "out", bytesOf("   10 PRINT \"HI\"\n  300 END\n")},
      // The mode and its options in any order, before the files.
      {{"-listo", "1", "-list", "prog"}, 0, "   10 PRINT \"HI\"\n  300 END\n", "", nullptr, {}},
      {{"-pc", "-list", "-listo", "0", "prog.pc"}, 0, text, "", nullptr, {}},
      {{"-list", "prog.txt", "out"}, 1, "", "quenby: prog.txt\nInput file is not a valid BBC BASIC file\n", "out",
       existing},
      {{"-list", "-listo", "8", "prog"}, 1, "", wrong("-listo needs a number from 0 to 7"), nullptr, {}},
      {{"-list", "-listo", "-pc", "prog"}, 1, "", wrong("-listo needs a number from 0 to 7"), nullptr, {}},
      {{"-list", "-listo"}, 1, "", wrong("-listo needs a number from 0 to 7"), nullptr, {}},
      {{"-list", "-x", "prog"}, 1, "", wrong("unknown option -x"), nullptr, {}},
      {{"-list", "-tokenise", "prog"}, 1, "", wrong("-list and -tokenise cannot go together"), nullptr, {}},
      {{"-list"}, 1, "", wrong("-list takes infile and, if the listing goes to a file, outfile"), nullptr, {}},
      {{"-list", "prog", "out", "more"}, 1, "",
       wrong("-list takes infile and, if the listing goes to a file, outfile"), "out", existing},
      {{"-tokenise", "prog.txt", "out"}, 0, "", "", "out", workedExample().bbc()},
      {{"-tokenise", "-pc", "prog.txt", "out"}, 0, "", "", "out", workedExample().pc()},
      {{"-tokenise", "bad.txt", "out"}, 1, "",
       "quenby: line 2 of \"bad.txt\" has no line number\nquenby: \"out\" left unchanged: the conversion did not "
       "complete\n",
       "out", existing},
      {{"-tokenise", "bad.txt", "new"}, 1, "", "quenby: line 2 of \"bad.txt\" has no line number\n", "new",
       BasicProgram().line(10, {0xF1}).bbc()},
      {{"-tokenise", "prog.txt"}, 1, "", wrong("-tokenise takes infile and outfile"), nullptr, {}},
      {{"-tokenise", "-listo", "1", "prog.txt", "out"}, 1, "", wrong("-listo is for -list only"), "out", existing},
      {{"-tokenise", "missing.txt", "out"}, 1, "", "quenby: cannot open \"missing.txt\": No such file or directory\n",
       "out", existing},
  };
  for (const auto& c : cases) {
    // Each row starts with out holding existing and with no file named new. This lets the "left
    // unchanged" message apply to out while new shows the salvaged program.
    writeFile("out", existing);
    std::filesystem::remove("new");
    std::string args;
    // Joins the arguments for failure tags, so a failing row can be found.
    for (const std::string& arg : c.args) args += arg + " ";
    EXPECT_EQ(run(c.args), c.status) << args;
    EXPECT_EQ(output, c.out) << args;
    EXPECT_EQ(messages, c.errors) << args;
    if (c.file) {
      EXPECT_EQ(readFile(c.file), c.bytes) << args;
    }
  }
  EXPECT_EQ(filesInFolder(), 5u);
}

namespace {

// A line-number reference, as BASIC stores it after GOTO: 8D and three bytes.
Bytes ref5() { return {0x8D, 0x54, 0x45, 0x40}; }

// Deterministic filler standing in for code after a program: byte i is (i × 37 + 11) mod 256,
// giving 11, 48, 85 for i = 0, 1, 2.
Bytes codeOf(std::size_t size) {
  Bytes code(size);
  for (std::size_t i = 0; i < size; ++i) code[i] = static_cast<uint8_t>(i * 37 + 11);
  return code;
}

}  // namespace

// Programs as real tapes hold them, each listed, its listing tokenised back
// and converted with -from, all in a file called P.
TEST_F(ConverterCommandLine, ProgramsAsRealTapesHoldThem) {
  const uint8_t END = 0xE0, REM = 0xF4, AND = 0x80, TIME = 0x91, TIME_AS_STATEMENT = 0xD1;
  // Five bytes, so bytes after it start at offset 5. With 0D CC or 0D FF after it, the trailing
  // bytes start at offset 7, as the expected messages say.
  const Bytes endLine{0x0D, 0x00, 0x0A, 0x05, END};  // 10 END
  const Bytes endLinePc{0x05, 0x0A, 0x00, END, 0x0D};
  const Bytes kilobyte = codeOf(1024);
  // One line per keyword group, each at a line's start, where both states
  // are set: a number after the keyword tells whether line numbers follow
  // it, a pseudo-variable whether a statement starts after it.
  const BasicProgram groups =
      BasicProgram()
          .line(10, plus({0x85, ' ', '5'}))                  // ERROR: S set, L cleared
          .line(11, {0x85, ' ', TIME_AS_STATEMENT})
          .line(20, plus({0x8C, ' '}, ref5()))              // THEN: both set
          .line(21, {0x8C, ' ', TIME_AS_STATEMENT})
          .line(30, plus({0xC9, ' '}, ref5()))              // LIST: S kept, L set
          .line(31, {0xC9, ' ', TIME_AS_STATEMENT})
          .line(40, plus({0xE5, ' '}, ref5()))              // GOTO: S cleared, L set
          .line(41, {0xE5, ' ', TIME})
          .line(50, {0xF1, ' ', '5'})                        // PRINT: both cleared
          .line(51, {0xF1, ' ', TIME})
          .line(60, plus({AND, ' '}, ref5()))               // AND: neither changed
          .line(61, {AND, ' ', TIME_AS_STATEMENT})
          .line(70, plus({0xA4, 'A', ' '}, ref5()))         // FN and its name: neither
          .line(71, {0xA4, 'A', ' ', TIME_AS_STATEMENT})
          .line(80, {0xF2, 'A', ' ', '5'})                   // PROC and its name: both cleared
          .line(81, {0xF2, 'A', ' ', TIME})
          .line(90, {0xDC, ' ', '5', ' ', 'T', 'I', 'M', 'E'}); // DATA: the rest is text
  const std::string groupsListed =
      "   10ERROR 5\n   11ERROR TIME\n   20THEN 5\n   21THEN TIME\n   30LIST 5\n   31LIST TIME\n"
      "   40GOTO 5\n   41GOTO TIME\n   50PRINT 5\n   51PRINT TIME\n   60AND 5\n   61AND TIME\n"
      "   70FNA 5\n   71FNA TIME\n   80PROCA 5\n   81PROCA TIME\n   90DATA 5 TIME\n";
  // Each row covers three runs on the same program: listing, tokenising that listing, and -from,
  // with bytes, messages and status for each.
  const struct {
    const char* name;
    Bytes program;
    std::string listing, listErrors;
    int listStatus;
    Bytes tokenised;  // from the listing
    std::string tokeniseErrors;
    int tokeniseStatus;
    Bytes from;
    std::string fromErrors;
  } cases[] = {
      {"ends 0D CC, then machine code", endLine + Bytes{0x0D, 0xCC, 0xA9, 0x01, 0x60}, "   10END\n",
       "quenby: P: 3 bytes after the program's end (at offset 7) are not listed\n", 0, endLine + kBbcEnd, "", 0,
       endLinePc + kPcEnd + Bytes{0xA9, 0x01, 0x60},
       "quenby: P: 3 bytes after the program's end (at offset 7) are copied as they are\n"},
      {"ends 0D FF 00 00", endLine + kBbcEnd + Bytes{0x00, 0x00}, "   10END\n",
       "quenby: P: 2 bytes after the program's end (at offset 7) are not listed\n", 0, endLine + kBbcEnd, "", 0,
       endLinePc + kPcEnd + Bytes{0x00, 0x00},
       "quenby: P: 2 bytes after the program's end (at offset 7) are copied as they are\n"},
      {"ends 0D FF, then a kilobyte of code", endLine + kBbcEnd + kilobyte, "   10END\n",
       "quenby: P: 1024 bytes after the program's end (at offset 7) are not listed\n", 0, endLine + kBbcEnd, "", 0,
       endLinePc + kPcEnd + kilobyte,
       "quenby: P: 1024 bytes after the program's end (at offset 7) are copied as they are\n"},
      // LDA #1: STA &70: RTS after a REM lists as keywords and a control
      // byte, and types back as letters.
      {"a REM of 6502 code", BasicProgram().line(10, {REM, 0xA9, 0x01, 0x85, 0x70, 0x60}).bbc(),
       "   10REMLEN\x01" "ERRORp`\n", "quenby: P: line 10 lists as text that types back as other bytes\n", 0,
       BasicProgram().line(10, plus({REM}, bytesOf("LEN\x01" "ERRORp`"))).bbc(), "", 0,
       BasicProgram().line(10, {REM, 0xA9, 0x01, 0x85, 0x70, 0x60}).pc(), ""},
      {"a REM holding a line feed", BasicProgram().line(10, {REM, ' ', 'A', 0x0A, 'B'}).bbc(), "   10REM A\nB\n",
       "quenby: P: line 10 holds a line-end byte (10): typed back, it splits in two\n", 0,
       BasicProgram().line(10, {REM, ' ', 'A'}).bbc(), "quenby: line 2 of \"P.txt\" has no line number\n", 1,
       BasicProgram().line(10, {REM, ' ', 'A', 0x0A, 'B'}).pc(), ""},
      {"a control byte in a string", BasicProgram().line(10, {0xF1, '"', 0x07, '"'}).bbc(), "   10PRINT\"\x07\"\n",
       "quenby: P: line 10 holds control bytes: -tokenise keeps them, but BASIC's prompt cannot take them\n", 0,
       BasicProgram().line(10, {0xF1, '"', 0x07, '"'}).bbc(), "", 0,
       BasicProgram().line(10, {0xF1, '"', 0x07, '"'}).pc(), ""},
      {"500 AND 10", BasicProgram().line(500, {' ', AND, ' ', 0x8D, 0x54, 0x4A, 0x40}).bbc(), "  500 AND 10\n", "", 0,
       BasicProgram().line(500, {' ', AND, ' ', 0x8D, 0x54, 0x4A, 0x40}).bbc(), "", 0,
       BasicProgram().line(500, {' ', AND, ' ', 0x8D, 0x54, 0x4A, 0x40}).pc(), ""},
      {"THEN 1234 OPENIN PTR",
       BasicProgram().line(10, {0xE7, ' ', 'X', ' ', 0x8C, ' ', 0x8D, 0x64, 0x52, 0x44, ' ', 0x8E, ' ', 0xCF}).bbc(),
       "   10IF X THEN 1234 OPENIN PTR\n", "", 0,
       BasicProgram().line(10, {0xE7, ' ', 'X', ' ', 0x8C, ' ', 0x8D, 0x64, 0x52, 0x44, ' ', 0x8E, ' ', 0xCF}).bbc(), "", 0,
       BasicProgram().line(10, {0xE7, ' ', 'X', ' ', 0x8C, ' ', 0x8D, 0x64, 0x52, 0x44, ' ', 0x8E, ' ', 0xCF}).pc(), ""},
      {"a line of each keyword group", groups.bbc(), groupsListed, "", 0, groups.bbc(), "", 0, groups.pc(), ""},
      // Cut inside line 300: the whole lines are listed; -from salvages the
      // cut one too.
      {"cut short", prefix(kBbc, 14), "   10PRINT \"HI\"\n",
       "quenby: P\nPossible error: input ends inside a line\nquenby: P: the listing stops at offset 10, after line "
       "10\n",
       1, prefix(kBbc, 11) + Bytes{0xFF}, "", 0, prefix(kPc, 10) + Bytes{0x04, 0x2C, 0x01, 0x0D} + kPcEnd,
       "quenby: P\nPossible error: input ends inside a line\n"},
      {"a line too long", withLineOf(252).bbc(), "   10PRINT \"HI\"\n  300END\n",
       "quenby: P\nLine 400 is too long\nquenby: P: the listing stops at offset 15, after line 300\n", 1, kBbc, "",
       0, kPc, "quenby: P\nLine 400 is too long\n"},
  };
  // Lists P, saves the listing as P.txt and tokenises it into P.bas. Then it converts P with -from
  // into P.pc. Both outputs are removed first, so a failing run is seen writing a new file and not
  // keeping an old one. The -from status is expected to equal the list status, which is 1 for the
  // cut and too-long rows.
  for (const auto& c : cases) {
    writeFile("P", c.program);
    EXPECT_EQ(run({"-list", "P"}), c.listStatus) << c.name;
    EXPECT_EQ(output, c.listing) << c.name;
    EXPECT_EQ(messages, c.listErrors) << c.name;
    writeFile("P.txt", bytesOf(output));
    std::filesystem::remove("P.bas");
    EXPECT_EQ(run({"-tokenise", "P.txt", "P.bas"}), c.tokeniseStatus) << c.name;
    EXPECT_EQ(readFile("P.bas"), c.tokenised) << c.name;
    EXPECT_EQ(messages, c.tokeniseErrors) << c.name;
    std::filesystem::remove("P.pc");
    EXPECT_EQ(run({"-from", "P", "P.pc"}), c.listStatus) << c.name;
    EXPECT_EQ(readFile("P.pc"), c.from) << c.name;
    EXPECT_EQ(messages, c.fromErrors) << c.name;
  }
}

namespace {

// Appended after the conversion's messages when an existing output was kept because the run did
// not finish whole.
std::string leftUnchanged(const std::string& name) {
  return "quenby: \"" + name + "\" left unchanged: the conversion did not complete\n";
}

// The first bytes of a WAV recording of a tape.
Bytes aWavFile() {
  // The length 44 is given explicitly because the header holds zero bytes, which would end a
  // string read from a plain char pointer.
  std::string header("RIFF\x24\x10\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x22\x56\0\0\x22\x56\0\0\x01\0\x08\0data\0\x10\0\0",
                     44);
  Bytes wav(header.begin(), header.end());
  // 4096 samples that switch between 27 and 227 every 9 samples.
  for (int i = 0; i < 4096; ++i) wav.push_back(static_cast<uint8_t>(127 + 100 * ((i / 9) % 2 ? 1 : -1)));
  return wav;
}

}  // namespace

// Predicts each message by running the same conversion function directly: the input's name and its
// messages if there are any, then leftUnchanged when out existed and the status is not 0. A
// warning alone still replaces out. A Partial or NotAProgram result keeps an existing out but
// writes its salvage into a new one. The input is never changed, and only in and out remain.
TEST_F(ConverterCommandLine, AnExistingFileIsReplacedOnlyByAWholeConversion) {
  const Bytes existing{1, 2, 3};
  const Bytes notes = BasicProgram().line(10, BasicProgram::kRem, " NOTES").line(20, {BasicProgram::kEnd}).bbc();
  struct Case {
    const char* name;
    std::string option;
    Bytes input;
    bool outputExists;
    int status;
    Bytes after;  // the output file's bytes after the run
  } cases[] = {
      {"whole", "-from", kBbc, true, 0, kPc},
      {"whole after a warning", "-from", prefix(kBbc, 16), true, 0, kPc},
      {"cut inside a line", "-to", prefix(kPc, 5), true, 1, existing},
      {"cut inside a line, into a new file", "-to", prefix(kPc, 5), false, 1,
       {0x0D, 0x00, 0x0A, 0x06, 0xF1, 0x20, 0x0D, 0xFF}},
      {"a line too long", "-from", withLineOf(252).bbc(), true, 1, existing},
      {"a line too long, into a new file", "-from", withLineOf(252).bbc(), false, 1, kPc},
      {"the input 0D 00", "-from", {0x0D, 0x00}, true, 1, existing},
      {"a WAV file given to -to", "-to", aWavFile(), true, 1, existing},
      {"a BBC Micro program given to -to", "-to", notes, true, 1, existing},
  };
  for (const Case& c : cases) {
    write(path("in"), c.input);
    std::filesystem::remove(path("out"));
    if (c.outputExists) write(path("out"), existing);
    Conversion conversion = c.option == "-from" ? fromBbc(c.input) : toBbc(c.input);
    // out exists only when the row says so, and it is kept exactly when the run fails.
    bool unchanged = c.outputExists && c.status != 0;
    EXPECT_EQ(run({c.option, path("in"), path("out")}), c.status) << c.name;
    std::string about = conversion.messages.empty() ? "" : "quenby: " + path("in") + "\n" + conversion.messages;
    EXPECT_EQ(messages, about + (unchanged ? leftUnchanged(path("out")) : "")) << c.name;
    EXPECT_EQ(read(path("out")), c.after) << c.name;
    EXPECT_EQ(read(path("in")), c.input) << c.name;
    EXPECT_EQ(filesInFolder(), 2u) << c.name;
  }
}

// A wrong-direction conversion whose output is the input itself must fail and leave every file as
// it was. The output may be reached by the same name, a hard link or a symlink on either side.
// soft.bbc must still be a symlink, and four entries remain.
TEST_F(ConverterCommandLine, TheWrongDirectionInPlaceLeavesTheProgramAlone) {
  const Bytes bbc = workedExample().line(400, BasicProgram::kRem, " in place").bbc();
  const Bytes pc = workedExample().line(400, BasicProgram::kRem, " in place").pc();
  write(path("prog.bbc"), bbc);
  write(path("prog.pc"), pc);
  std::filesystem::create_hard_link(path("prog.bbc"), path("hard.bbc"));
  std::filesystem::create_symlink("prog.bbc", path("soft.bbc"));
  struct Case {
    std::string option, input, output;
  } cases[] = {
      {"-to", "prog.bbc", "prog.bbc"},
      {"-to", "prog.bbc", "hard.bbc"},
      {"-to", "soft.bbc", "prog.bbc"},
      {"-to", "prog.bbc", "soft.bbc"},
      {"-from", "prog.pc", "prog.pc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run({c.option, path(c.input.c_str()), path(c.output.c_str())}), 1) << c.output;
    EXPECT_EQ(read(path("prog.bbc")), bbc) << c.output;
    EXPECT_EQ(read(path("prog.pc")), pc) << c.output;
    EXPECT_TRUE(std::filesystem::is_symlink(path("soft.bbc")));
  }
  EXPECT_EQ(filesInFolder(), 4u);
}

// Writing through a symlink replaces the file it points at, keeps the link, and keeps the target's
// mode. A dangling link gets its target created. The folder then holds prog.bbc, real, link and
// dangling.
TEST_F(ConverterCommandLine, ALinkStaysALinkAndTheFileKeepsItsMode) {
  namespace fs = std::filesystem;
  write(path("prog.bbc"), kBbc);
  fs::create_directory(path("real"));
  write(path("real/out"), {1, 2, 3});
  // Owner read and write plus group read, the mode checked below as 0640.
  fs::permissions(path("real/out"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("real/out", path("link"));
  fs::create_symlink("real/new", path("dangling"));
  EXPECT_EQ(run({"-from", path("prog.bbc"), path("link")}), 0);
  EXPECT_EQ(run({"-from", path("prog.bbc"), path("dangling")}), 0);
  EXPECT_EQ(messages, "");
  EXPECT_TRUE(fs::is_symlink(path("link")));
  EXPECT_EQ(fs::read_symlink(path("link")), "real/out");
  EXPECT_EQ(read(path("real/out")), kPc);
  EXPECT_EQ(fs::status(path("real/out")).permissions(), fs::perms(0640));
  EXPECT_TRUE(fs::is_symlink(path("dangling")));
  EXPECT_EQ(read(path("real/new")), kPc);
  // Nothing was left beside the files: the temporary went to the real one.
  EXPECT_EQ(entriesIn(path("real")), 2u);
  EXPECT_EQ(filesInFolder(), 4u);
}

// A FIFO, standard output as a pipe, and a full device are each written straight, and each keeps
// its kind. The five entries at the end are prog.bbc, cut.pc, fifo, got and full.
TEST_F(ConverterCommandLine, OutputsThatAreNotFilesAreWrittenStraight) {
  write(path("prog.bbc"), kBbc);
  write(path("cut.pc"), prefix(kPc, 5));
  // A FIFO, read by a child process; a conversion that did not complete
  // still sends what it salvaged, since nothing is replaced.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  for (const char* input : {"prog.bbc", "cut.pc"}) {
    // The child opens the FIFO for reading, which blocks until the parent's run opens it for
    // writing.
    pid_t reader = fork();
    if (reader == 0) {
      std::ifstream fifo(path("fifo"), std::ios::binary);
      std::ofstream(path("got"), std::ios::binary) << fifo.rdbuf();
      // _exit skips exit handlers and stdio flushing in the child, so only the parent finishes the
      // test.
      _exit(0);
    }
    bool from = std::string(input) == "prog.bbc";
    EXPECT_EQ(run({from ? "-from" : "-to", path(input), path("fifo")}), from ? 0 : 1);
    int status;
    // Waits for the child, so got is complete before it is read.
    waitpid(reader, &status, 0);
    const Bytes salvaged{0x0D, 0x00, 0x0A, 0x06, 0xF1, 0x20, 0x0D, 0xFF};
    EXPECT_EQ(read(path("got")), from ? kPc : salvaged);
    EXPECT_EQ(messages, from ? "" : "quenby: " + path(input) + "\n" + kInsideLine);
    EXPECT_TRUE(std::filesystem::is_fifo(path("fifo")));
  }
  // Standard output as a pipe, through /proc/self/fd/1 (not /dev/stdout:
  // run as root, a faulty build would replace the machine's own link).
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // Flushes anything already buffered for standard output, so it goes to the real stream and not
  // into the pipe.
  std::fflush(stdout);
  int savedStdout = dup(1);
  dup2(pipeFds[1], 1);
  // File descriptor 1 is now the pipe's write end, which the converter reaches by this name.
  int status = run({"-from", path("prog.bbc"), "/proc/self/fd/1"});
  dup2(savedStdout, 1);
  close(savedStdout);
  // The last write end must be closed, or the read loop would never reach end of file. The pipe is
  // only read after run returns, so the output must fit in the pipe's buffer, and 18 bytes does.
  close(pipeFds[1]);
  Bytes piped;
  unsigned char buffer[256];
  for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) piped.insert(piped.end(), buffer, buffer + got);
  close(pipeFds[0]);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(piped, kPc);
  // A full device is reported, and stays a device. It is a node of the
  // scratch folder's own when the tests run as root, so that a faulty build
  // could replace only that one, and otherwise a link to /dev/full, which
  // only root could replace.
  if (geteuid() == 0)
    ASSERT_EQ(mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  else
    std::filesystem::create_symlink("/dev/full", path("full"));
  // Writing to the device fails, and it must still be a character device afterwards, not a regular
  // file put in its place.
  EXPECT_EQ(run({"-from", path("prog.bbc"), path("full")}), 1);
  EXPECT_EQ(messages, "quenby: cannot write \"" + path("full") + "\": No space left on device\n");
  EXPECT_TRUE(std::filesystem::is_character_file(path("full")));
  EXPECT_EQ(filesInFolder(), 5u);
}

TEST_F(ConverterCommandLine, AWriteThatFailsHalfwayLeavesTheOldFile) {
  // A disk that fills up: no file may grow past 300 bytes, and the signal
  // that would end the process is ignored, so each write fails with EFBIG.
  BasicProgram big;
  for (unsigned line = 0; line < 410; ++line) big.line(line, Bytes(245, 0x41));
  // 410 lines × (4 + 245) bytes + 2 = 102092 bytes, far past the 300-byte limit.
  ASSERT_GT(big.bbc().size(), 100000u);
  write(path("big.bbc"), big.bbc());
  const Bytes existing{1, 2, 3};
  write(path("out.pc"), existing);
  rlimit before{};
  // The old limit is saved and restored right after the run, so the test's own later writes are
  // not capped.
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit small = before;
  small.rlim_cur = 300;
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  int status = run({"-from", path("big.bbc"), path("out.pc")});
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(messages, "quenby: cannot write \"" + path("out.pc") + "\": File too large\n");
  // The failed write must leave out.pc's three bytes, and only two entries may remain, so no
  // partly written temporary file is left behind.
  EXPECT_EQ(read(path("out.pc")), existing);
  EXPECT_EQ(filesInFolder(), 2u);
}
