// Programs as text: listing them as BBC BASIC II's LIST does, and
// tokenising a listing as typing it in would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "converter/basic_layouts.h"
#include "converter/basic_listing.h"
#include "converter/basic_tokeniser.h"
#include "converter/basic_tokens.h"
#include "converter/run_converter.h"
#include "tests/support/basic_program.h"
#include "tests/support/files.h"

using namespace testing_support;

namespace {

using Bytes = std::vector<uint8_t>;

// The stored content of a line typed in as "10" followed by the text.
Bytes typed(const std::string& text) {
  Conversion program = tokenise(bytesOf("10" + text), "t", false);
  // The tokenised program is parsed back into lines, so that the test can compare one line's
  // stored content on its own.
  ProgramLines lines = readBbc(program.output);
  // Anything but exactly one stored line, such as a refused line, gives the single byte 0xEE. No
  // expected content in these tests equals it, so the comparison fails instead of reading a line
  // that is not there.
  if (lines.lines.size() != 1) return {0xEE};
  // The content is copied from its pointer for its stored size; the line number is not part of it.
  return Bytes(lines.lines[0].content, lines.lines[0].content + lines.lines[0].size);
}

// A line's content listed, after its number.
std::string listed(const Bytes& content, unsigned listo = 0) {
  std::string text;
  // A one-line program numbered 10 is listed with the given LISTO value and "\n" as the line end,
  // appended onto text.
  appendListing({{10, content.data(), content.size()}}, listo, "\n", text);
  // LIST writes the number right-aligned in five columns and ends with the terminator. For "
  // 10PRINT\n" (11 characters), the substring from 5 of length 11-6=5 is "PRINT".
  return text.substr(5, text.size() - 6);
}

// Builds long texts such as the too-long GOTO list, where repeated("1,", 50) is 100 characters.
std::string repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// a is taken by value, so the caller's bytes stay untouched; the result is a followed by b, used
// to splice token bytes and text together.
Bytes plus(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A line-number reference as stored in a tokenised line: the marker token, then the three bytes
// that lineNumberBytes encodes the number into.
Bytes reference(unsigned number) {
  auto b = basic::lineNumberBytes(number);
  return {basic::kLineNumberToken, b[0], b[1], b[2]};
}

}  // namespace

// Each keyword is typed into a line and must come out as its token alone; that token, listed, must
// then give the typed text back.
TEST(BasicTokens, EveryKeywordTokenisesToItsTokenAndListsBack) {
  std::set<uint8_t> listedTokens;
  for (std::size_t order = 0; order < basic::kKeywords.size(); ++order) {
    const basic::Keyword& keyword = basic::kKeywords[order];
    std::string text(keyword.text);
    // The statement forms at the table's end are what a pseudo-variable
    // becomes at a statement's start; the function forms are found after
    // an assignment's '='.
    bool statementForm = order >= 121;
    bool pseudo = keyword.flags & basic::flags::kPseudoVariable;
    // There are three shapes of line. A statement form is typed as an assignment at a statement's
    // start, e.g. " TIME=1". A pseudo-variable is typed as a value after "X=". Any other keyword
    // stands between spaces, e.g. " PRINT " becomes {' ', 0xF1, ' '}, the spaces keeping it apart
    // from neighbouring letters.
    std::string line = statementForm ? " " + text + "=1" : pseudo ? " X=" + text : " " + text + " ";
    Bytes expected = statementForm ? Bytes{' ', keyword.token, '=', '1'}
                     : pseudo      ? Bytes{' ', 'X', '=', keyword.token}
                                   : Bytes{' ', keyword.token, ' '};
    // Both directions are checked: typing must give exactly these bytes, and listing them must
    // give the typed line back, spaces included, so LIST adds no spaces of its own around a token.
    EXPECT_EQ(typed(line), expected) << text;
    EXPECT_EQ(listed(expected), line) << text;
    // Collected in a set, so a token met twice counts once.
    listedTokens.insert(keyword.token);
  }
  // Every byte from &80 is a token, but for the line-number marker and &CE,
  // which BASIC II's LIST writes as nothing.
  EXPECT_EQ(listedTokens.size(), 126u);
  // The 128 bytes from &80 to &FF, less the two exceptions, give the 126 tokens counted above;
  // this loop checks that those two are exactly the ones missing.
  for (unsigned token = 0x80; token < 0x100; ++token)
    EXPECT_EQ(listedTokens.count(static_cast<uint8_t>(token)) == 0, token == 0x8D || token == 0xCE) << token;
  // &CE between two letters leaves just "AB".
  EXPECT_EQ(listed({'A', 0xCE, 'B'}), "AB");
  // The statement forms of PTR, PAGE, TIME, LOMEM and HIMEM list as their plain names, with
  // nothing added between adjacent tokens.
  EXPECT_EQ(listed({0xCF, 0xD0, 0xD1, 0xD2, 0xD3}), "PTRPAGETIMELOMEMHIMEM");
}

TEST(BasicTokens, LineNumberReferences) {
  // Each case pairs a line number, from 0 to the top number 32767, with its three encoded bytes.
  const struct {
    unsigned number;
    Bytes bytes;
  } cases[] = {
      {0, {0x54, 0x40, 0x40}},    {1, {0x54, 0x41, 0x40}},      {255, {0x64, 0x7F, 0x40}},
      {256, {0x54, 0x40, 0x41}},  {1000, {0x64, 0x68, 0x43}},   {32767, {0x60, 0x7F, 0x7F}},
  };
  for (const auto& c : cases) {
    auto b = basic::lineNumberBytes(c.number);
    // lineNumberBytes returns a fixed-size array, copied into Bytes so that it compares with the
    // case.
    EXPECT_EQ(Bytes(b.begin(), b.end()), c.bytes) << c.number;
    // Decoding must invert the encoding for each case.
    EXPECT_EQ(basic::lineNumberOf(c.bytes[0], c.bytes[1], c.bytes[2]), c.number);
    // Some programs store b1 with its top bits set.
    EXPECT_EQ(basic::lineNumberOf(c.bytes[0] | 0xC3, c.bytes[1], c.bytes[2]), c.number);
    // Typed after GOTO, the digits become a reference; the spaces around them stay as they were
    // typed.
    EXPECT_EQ(typed(" GOTO " + std::to_string(c.number)), plus({' ', 0xE5, ' '}, reference(c.number)));
    // Listed, the reference gives the number in decimal with no padding, right after the keyword.
    EXPECT_EQ(listed(plus({0xE5}, reference(c.number))), "GOTO" + std::to_string(c.number));
  }
  // A reference cut off by the line's end lists as nothing.
  EXPECT_EQ(listed({0xE5, 0x8D, 0x54, 0x40}), "GOTOT@");
}

TEST(BasicTokeniser, TheRulesOfTypingALineIn) {
  // The tokens these cases need, named for reading; other bytes below are written as numbers.
  const uint8_t PRINT = 0xF1, TO = 0xB8, GOTO = 0xE5, IF = 0xE7, THEN = 0x8C, ELSE = 0x8B, REM = 0xF4, DATA = 0xDC,
                OR = 0x84, FOR = 0xE3, ON = 0xEE, AND = 0x80, PROC = 0xF2, FN = 0xA4, DEF = 0xDD, REPEAT = 0xF5;
  const struct {
    const char* text;  // after the line number
    // The stored bytes that follow the leading space each text is typed with.
    Bytes content;
  } cases[] = {
      // Keywords only at the start of a word; a name that begins with one
      // is split, unless it is conditional.
      {"ATO", bytesOf("ATO")},
      {"TOTAL", plus({TO}, bytesOf("TAL"))},
      {"TOP", {TO, 'P'}},
      {"PRINTER", {PRINT, 'E', 'R'}},
      {"X=TIMER", bytesOf("X=TIMER")},
      {"ENDING", bytesOf("ENDING")},
      {"A1TO", bytesOf("A1TO")},
      {"A_TO", bytesOf("A_TO")},
      {"FORI%=1TO10", plus(plus({FOR}, bytesOf("I%=1")), plus({TO}, bytesOf("10")))},
      {"X=&DEF", bytesOf("X=&DEF")},
      // Lower-case words are names.
      {"print x", bytesOf("print x")},
      {"Print", bytesOf("Print")},
      // Abbreviations, in the table's order.
      {"T.", {0xB7}},
      {"M.", {0xC1}},
      {"O.", {0xCB}},
      {"E.", {0xE1}},
      {"END.", {0xE1}},
      {"LO.", {0xC8}},
      {"R.", {0xF8}},
      {"P.", {PRINT}},
      {"P.X", {PRINT, 'X'}},
      // Brackets belong to their keywords.
      {"A$=LEFT$(B$,1)", {'A', '$', '=', 0xC0, 'B', '$', ',', '1', ')'}},
      {"X=INSTR(A$,B$)", plus({'X', '=', 0xA7}, bytesOf("A$,B$)"))},
      {"X=POINT(1,2)", plus({'X', '=', 0xB0}, bytesOf("1,2)"))},
      {"PRINT TAB(3)", {PRINT, ' ', 0x8A, '3', ')'}},
      {"PRINT TAB 3", plus({PRINT, ' '}, bytesOf("TAB 3"))},
      // Pseudo-variables by where they stand.
      {"TIME=0", {0xD1, '=', '0'}},
      {"IF TIME=0", {IF, ' ', 0x91, '=', '0'}},
      {"IF A PAGE=1", {IF, ' ', 'A', ' ', 0x90, '=', '1'}},
      {"REPEAT TIME=0", {REPEAT, ' ', 0xD1, '=', '0'}},
      {"X=1:PTR#F=0", {'X', '=', '1', ':', 0xCF, '#', 'F', '=', '0'}},
      {"IF X THEN LOMEM=0", {IF, ' ', 'X', ' ', THEN, ' ', 0xD2, '=', '0'}},
      {"IF X ELSE HIMEM=0", {IF, ' ', 'X', ' ', ELSE, ' ', 0xD3, '=', '0'}},
      {"X=HIMEM-PAGE", {'X', '=', 0x93, '-', 0x90}},
      // Nothing inside strings, after REM or DATA, or after a command.
      {"PRINT \"PRINT\"TIME", plus(plus({PRINT, ' '}, bytesOf("\"PRINT\"")), {0x91})},
      {"PRINT \"open", plus({PRINT, ' '}, bytesOf("\"open"))},
      {"REM PRINT \"TIME", plus({REM}, bytesOf(" PRINT \"TIME"))},
      {"DATA PRINT,GOTO 10", plus({DATA}, bytesOf(" PRINT,GOTO 10"))},
      {"*PRINT TIME", bytesOf("*PRINT TIME")},
      {"X=1:*CAT", bytesOf("X=1:*CAT")},
      {"AND *PRINT", plus({AND, ' '}, bytesOf("*PRINT"))},
      {"PRINT 2*TIME", {PRINT, ' ', '2', '*', 0x91}},
      // PROC and FN names stay text; a space ends them.
      {"PROCPRINT", plus({PROC}, bytesOf("PRINT"))},
      {"X=FNTO(1)", plus({'X', '=', FN}, bytesOf("TO(1)"))},
      {"DEF PROC PRINT", {DEF, ' ', PROC, ' ', PRINT}},
      // Assembler is text like any other.
      {"[ORA #1", {'[', OR, 'A', ' ', '#', '1'}},
      {".PRINT", {'.', PRINT}},
      {"\\ GOTO 100", plus({'\\', ' ', GOTO, ' '}, reference(100))},
      // Line numbers: after the keywords that take them, through spaces and
      // commas, and at the very start of a line's text.
      {"ON X GOTO 10,20 ,30", plus(plus(plus(plus({ON, ' ', 'X', ' ', GOTO, ' '}, reference(10)), {','}),
                                         plus(reference(20), {' ', ','})),
                                    reference(30))},
      {"IF X THEN 100 ELSE 200", plus(plus(plus({IF, ' ', 'X', ' ', THEN, ' '}, reference(100)), {' ', ELSE, ' '}),
                                      reference(200))},
      {"GOTO 00100", plus({GOTO, ' '}, reference(100))},
      {"GOTO 40000", plus({GOTO}, bytesOf(" 40000"))},
      {"GOTO X", {GOTO, ' ', 'X'}},
      {"GOTO 10:PRINT 20", plus(plus({GOTO, ' '}, reference(10)), {':', PRINT, ' ', '2', '0'})},
      {" 20", plus({' '}, reference(20))},
      {"RESTORE 500", plus({0xF7, ' '}, reference(500))},
      {"LIST 10,20", plus(plus({0xC9, ' '}, reference(10)), plus({','}, reference(20)))},
      {"PRINT 10", {PRINT, ' ', '1', '0'}},
      // A string, a hexadecimal number and a line number change neither
      // state; a keyword only as its flags say.
      {"\"A\" 10", plus(bytesOf("\"A\" "), reference(10))},
      {"&7F 10", plus(bytesOf("&7F "), reference(10))},
      {"AND 10 TIME", plus(plus({AND, ' '}, reference(10)), {' ', 0xD1})},
      {"X AND 10", {'X', ' ', AND, ' ', '1', '0'}},
  };
  // Each text is typed after "10 ", so its expected content gains that same leading space.
  for (const auto& c : cases) EXPECT_EQ(typed(std::string(" ") + c.text), plus({' '}, c.content)) << c.text;
  // A line's first space is its own, as typed.
  EXPECT_EQ(typed("PRINT"), (Bytes{PRINT}));
}

TEST(BasicListing, ListsAsBasicIIDoes) {
  const uint8_t PRINT = 0xF1, REM = 0xF4, FOR = 0xE3, NEXT = 0xED, REPEAT = 0xF5, UNTIL = 0xFD;
  const struct {
    Bytes content;
    std::string text;
  } cases[] = {
      {{PRINT, ' ', '"', PRINT, 0x80, '"', 0x80}, "PRINT \"\xF1\x80\"AND"},
      // A quote inside a REM still stops the keywords until the next one.
      {{REM, ' ', PRINT, '"', PRINT, '"', PRINT}, "REM PRINT\"\xF1\"PRINT"},
      {{0x07, 'A', 0x1B}, "\x07" "A\x1B"},
      {plus({0xE5}, reference(1000)), "GOTO1000"},
  };
  // Each content is listed as a line of its own with LISTO 0.
  for (const auto& c : cases) EXPECT_EQ(listed(c.content), c.text);

  BasicProgram loops;
  // A FOR with a REPEAT inside it, an UNTIL whose content begins with a space, two NEXTs (one more
  // than there are FORs), and a last line that opens and closes a loop on itself.
  loops.line(10, {FOR, ' ', 'I'})
      .line(20, {REPEAT})
      .line(30, {PRINT})
      .line(40, {' ', UNTIL, ' ', 'X'})
      .line(50, {NEXT})
      .line(60, {NEXT})
      .line(32767, {FOR, ':', NEXT});
  // The program is listed in the BBC Micro layout with "\n" line ends; only the text is compared.
  auto listing = [&](unsigned listo) {
    Bytes program = loops.bbc();
    return listProgram(program, false, listo, "\n").text;
  };
  // With LISTO 0, each line's content follows its five-column number with nothing added.
  EXPECT_EQ(listing(0), "   10FOR I\n   20REPEAT\n   30PRINT\n   40 UNTIL X\n   50NEXT\n   60NEXT\n32767FOR:NEXT\n");
  // With value 1, LISTO puts one space after each number and leaves the rest unchanged.
  EXPECT_EQ(listing(1),
            "   10 FOR I\n   20 REPEAT\n   30 PRINT\n   40  UNTIL X\n   50 NEXT\n   60 NEXT\n32767 FOR:NEXT\n");
  EXPECT_EQ(listing(2), "   10FOR I\n   20  REPEAT\n   30  PRINT\n   40   UNTIL X\n   50NEXT\n   60NEXT\n32767FOR:NEXT\n");
  EXPECT_EQ(listing(4), "   10FOR I\n   20REPEAT\n   30  PRINT\n   40 UNTIL X\n   50NEXT\n   60NEXT\n32767FOR:NEXT\n");
  EXPECT_EQ(listing(7),
            "   10 FOR I\n   20   REPEAT\n   30     PRINT\n   40    UNTIL X\n   50 NEXT\n   60 NEXT\n32767 FOR:NEXT\n");
  // A NEXT that opens a line closes one loop, not two.
  BasicProgram nested;
  nested.line(10, {FOR, 'I'}).line(20, {FOR, 'J'}).line(30, {NEXT}).line(40, {PRINT}).line(50, {NEXT});
  EXPECT_EQ(listProgram(nested.bbc(), false, 2, "\n").text,
            "   10FORI\n   20  FORJ\n   30  NEXT\n   40  PRINT\n   50NEXT\n");
}

TEST(BasicListing, ReadsEitherLayout) {
  // The same program, stored in both layouts.
  const Bytes bbc = workedExample().bbc(), pc = workedExample().pc();
  // What both layouts should list as, with LISTO 0 and "\r\n" line ends.
  const std::string text = "   10PRINT \"HI\"\r\n  300END\r\n";
  // Each case has a name, the bytes, and whether the PC layout is stated (false lets the reader
  // find the layout), followed by the expected outcome, text and messages.
  const struct {
    const char* name;
    Bytes program;
    bool pc;
    Outcome outcome;
    std::string text, messages;
  } cases[] = {
      {"BBC Micro", bbc, false, Outcome::Whole, text, ""},
      {"PCBBCBASIC, found", pc, false, Outcome::Whole, text, ""},
      {"PCBBCBASIC, said", pc, true, Outcome::Whole, text, ""},
      // Read as the layout it was said to be: its whole lines, such as they are.
      {"BBC Micro, said to be PCBBCBASIC", bbc, true, Outcome::Partial, " 2560\nPRINT \"HI\"\r\n 1324END\r\n",
       "Possible error: input ends inside a line\n"},
      {"BBC Micro without its 255", Bytes(bbc.begin(), bbc.end() - 1), false, Outcome::Whole, text,
       "Possible error: no 255 byte at EOF\n"},
      {"PCBBCBASIC without its end marker", Bytes(pc.begin(), pc.end() - 3), false, Outcome::NotAProgram, "",
       "Input file is not a valid BBC BASIC file\n"},
      {"PCBBCBASIC without its end marker, said", Bytes(pc.begin(), pc.end() - 3), true, Outcome::Whole, text,
       "Possible error: no end marker at EOF\n"},
      {"empty", {}, false, Outcome::NotAProgram, "", "Input file is not a valid BBC BASIC file\n"},
      {"text", bytesOf("10 PRINT\n"), false, Outcome::NotAProgram, "", "Input file is not a valid BBC BASIC file\n"},
  };
  // A missing end marker costs only a warning when the layout is stated, but leaves the bytes
  // unrecognised when the layout has to be found.
  for (const auto& c : cases) {
    Listed result = listProgram(c.program, c.pc, 0, "\r\n");
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
    EXPECT_EQ(result.text, c.text) << c.name;
    EXPECT_EQ(result.messages, c.messages) << c.name;
  }
}

TEST(BasicTokeniser, TypingLinesIn) {
  const Bytes print{0xF1};
  BasicProgram tenAndTwenty = BasicProgram().line(10, print).line(20, {0xE0});
  const struct {
    const char* name;
    std::string text;
    Bytes program;
    std::string messages;
    // Whole when every line was stored, even with a warning; Partial when a line was refused and
    // left out.
    Outcome outcome;
  } cases[] = {
      {"LF", "10PRINT\n20END\n", tenAndTwenty.bbc(), "", Outcome::Whole},
      {"CR LF", "10PRINT\r\n20END\r\n", tenAndTwenty.bbc(), "", Outcome::Whole},
      {"LF CR, as *SPOOL writes", "10PRINT\n\r20END\n\r", tenAndTwenty.bbc(), "", Outcome::Whole},
      {"CR", "10PRINT\r20END", tenAndTwenty.bbc(), "", Outcome::Whole},
      {"blank lines", "\n  \n10PRINT\r\n\r\n20END\n\n", tenAndTwenty.bbc(), "", Outcome::Whole},
      {"leading spaces and zeros", "  0010PRINT\n020END", tenAndTwenty.bbc(), "", Outcome::Whole},
      {"nothing", "", BasicProgram().bbc(), "", Outcome::Whole},
      {"out of order", "20END\n10PRINT\n", tenAndTwenty.bbc(),
       "quenby: line 2 of \"p.txt\": line 10 comes after line 20; it is put in its place\n", Outcome::Whole},
      {"given again", "10REM\n20END\n10PRINT\n", tenAndTwenty.bbc(),
       "quenby: line 3 of \"p.txt\": line 10 given again; the later one is kept\n", Outcome::Whole},
      {"given again at once", "10REM\n10PRINT\n20END\n", tenAndTwenty.bbc(),
       "quenby: line 2 of \"p.txt\": line 10 given again; the later one is kept\n", Outcome::Whole},
      // Blank lines count: the message names the text's own line.
      {"after a blank line", "10PRINT\n\nX\n\r\r20END\n", tenAndTwenty.bbc(),
       "quenby: line 3 of \"p.txt\" has no line number\n", Outcome::Partial},
      {"251 bytes once tokenised", "10PRINT\n15REM" + std::string(250, 'x') + "\n15\n20END\n", tenAndTwenty.bbc(),
       "quenby: line 3 of \"p.txt\": line 15 alone deletes that line\n", Outcome::Whole},
      {"252 bytes once tokenised", "10PRINT\n15REM" + std::string(251, 'x') + "\n20END\n", tenAndTwenty.bbc(),
       "quenby: line 2 of \"p.txt\" is too long: 252 bytes tokenised, 251 at most\n", Outcome::Partial},
      {"a number alone", "10PRINT\n15REM\n20END\n15\n", tenAndTwenty.bbc(),
       "quenby: line 4 of \"p.txt\": line 15 alone deletes that line\n", Outcome::Whole},
      {"no line number", "10PRINT\nPRINT\n20END", tenAndTwenty.bbc(),
       "quenby: line 2 of \"p.txt\" has no line number\n", Outcome::Partial},
      {"over 32767", "10PRINT\n40000 END\n20END\n32767", tenAndTwenty.bbc(),
       "quenby: line 2 of \"p.txt\": line number 40000 is over 32767\n"
       "quenby: line 4 of \"p.txt\": line 32767 alone deletes that line\n",
       Outcome::Partial},
      {"too long once tokenised", "10PRINT\n30XXX GOTO " + repeated("1,", 50) + "1\n20END",
       tenAndTwenty.bbc(), "quenby: line 2 of \"p.txt\" is too long: 260 bytes tokenised, 251 at most\n",
       Outcome::Partial},
  };
  // Each message names "p.txt" and the text's own line, counting blank lines; the program is
  // checked as stored after any line was refused, replaced or deleted.
  for (const auto& c : cases) {
    Conversion result = tokenise(bytesOf(c.text), "p.txt", false);
    EXPECT_EQ(result.output, c.program) << c.name;
    EXPECT_EQ(result.messages, c.messages) << c.name;
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
  }
  // With the PC flag set, the same text gives the PC layout of the program.
  EXPECT_EQ(tokenise(bytesOf("10PRINT\n20END"), "p.txt", true).output, tenAndTwenty.pc());
}

namespace {

// The suite's programs, tokenised: the example tape's, the layouts' worked
// example, and the text programs in tests/programs tokenised here.
std::vector<std::pair<std::string, Bytes>> suitePrograms() {
  // EXAMPLES_DIR and PROGRAMS_DIR are directory strings given when the tests are built; HELLO is
  // stored already tokenised and is read as it is.
  std::vector<std::pair<std::string, Bytes>> programs{{"HELLO", readFile(EXAMPLES_DIR "/sources/HELLO")},
                                                      {"worked example", workedExample().bbc()}};
  for (const char* name : {"loops", "procs", "strings", "compact"}) {
    Bytes text = readFile(std::string(PROGRAMS_DIR "/") + name + ".bas");
    // Only the tokenised output is kept; any messages from these files are not checked here.
    programs.push_back({name, tokenise(text, name, false).output});
  }
  return programs;
}

}  // namespace

TEST(BasicText, EveryProgramOfTheSuiteTokenisesBackFromItsListing) {
  // Round trip: listing each program and typing the listing back in must give the same bytes with
  // no messages.
  for (const auto& [name, program] : suitePrograms()) {
    Listed listing = listProgram(program, false, 0, "\n");
    // ASSERT stops the whole test at the first listing that is not Whole, so the programs after it
    // go unchecked.
    ASSERT_EQ(listing.outcome, Outcome::Whole) << name;
    Conversion back = tokenise(bytesOf(listing.text), name, false);
    EXPECT_EQ(back.messages, "") << name;
    EXPECT_EQ(back.output, program) << name;
    Conversion pc = tokenise(bytesOf(listing.text), name, true);
    // Tokenising the listing into the PC layout must give exactly what fromBbc converts the BBC
    // bytes into, so both paths agree.
    EXPECT_EQ(pc.output, fromBbc(program).output) << name;
  }
}
