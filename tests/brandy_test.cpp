// The converter's listings and tokenised programs against another BASIC:
// Matrix Brandy loads each program, lists it and runs it. Brandy is a later
// BASIC, and lists a little differently from BBC BASIC II, in ways named
// here:
//   1. it drops the spaces a line begins with (BASIC II keeps what was
//      typed after the line number);
//   2. it writes a space after some keywords, before what follows them
//      ("FORK%" lists as "FOR K%");
//   3. the tokens of LIST, NEW, OLD and RENUMBER are BASIC V's WHEN, OF,
//      ENDCASE and ELSE to it, and &CE (nothing in BASIC II) its ENDWHILE.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/basic_program.h"
#include "tests/support/end_to_end.h"
#include "tests/support/files.h"

using namespace testing_support;

namespace {

// Runs BASIC commands in Brandy, and returns what each spooled: the SDL
// build writes nothing on standard output, so a program *EXECs the
// commands and *SPOOL captures each command's output.
std::vector<std::string> inBrandy(const std::vector<std::string>& commands) {
  writeText("boot.bas", "10 OSCLI \"EXEC commands\"\n");
  std::string script;
  for (std::size_t i = 0; i < commands.size(); ++i)
    script += "*SPOOL spool" + std::to_string(i) + "\n" + commands[i] + "\n*SPOOL\n";
  writeText("commands", script + "QUIT\n");
  EXPECT_EQ(shell("SDL_VIDEODRIVER=dummy timeout 60 brandy -chain boot.bas </dev/null >/dev/null 2>&1"), 0);
  std::vector<std::string> spooled;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    std::string text;
    for (char c : readText("spool" + std::to_string(i)))
      if (c != '\r') text += c;
    // Without the echo of the commands themselves: the first line and the
    // last, the *SPOOL that ends it.
    std::size_t first = text.find('\n');
    std::size_t last = text.rfind(">*SPOOL");
    spooled.push_back(first == std::string::npos || last == std::string::npos || last <= first
                          ? text
                          : text.substr(first + 1, last - first - 1));
  }
  return spooled;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether Brandy's line is ours but for differences 1 and 2: every other
// character the same and in its place, Brandy's spaces outside strings
// aside, and our spaces at the start of the content aside. `numberColumns`
// is where the content starts.
bool alike(const std::string& ours, const std::string& brandy, std::size_t numberColumns) {
  std::size_t i = 0, j = 0;
  bool quoted = false;
  if (ours.compare(0, numberColumns, brandy, 0, numberColumns) != 0) return false;
  i = j = numberColumns;
  while (i < ours.size() && ours[i] == ' ') ++i;
  while (i < ours.size() || j < brandy.size()) {
    if (i < ours.size() && j < brandy.size() && ours[i] == brandy[j]) {
      if (ours[i] == '"') quoted = !quoted;
      ++i, ++j;
    } else if (!quoted && j < brandy.size() && brandy[j] == ' ') {
      ++j;
    } else {
      return false;
    }
  }
  return true;
}

class AgainstBrandy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("brandy")) FAIL() << "Matrix Brandy is needed: run scripts/install-deps.sh";
  }
  ScratchFolder folder;
};

std::string quenby(const std::string& arguments) {
  return std::string(QUENBY_BINARY) + " " + arguments;
}

}  // namespace

TEST_F(AgainstBrandy, EveryProgramListsAsBrandyListsIt) {
  // The suite's programs: the example tape's, the layouts' worked example,
  // the text programs tokenised, and one line for each token.
  std::vector<std::string> programs{"HELLO", "worked", "loops", "procs", "strings", "compact", "tokens"};
  std::filesystem::copy_file(EXAMPLES_DIR "/sources/HELLO", "HELLO");
  writeFile("worked", workedExample().bbc());
  for (const char* name : {"loops", "procs", "strings", "compact"})
    ASSERT_EQ(shell(quenby("-tokenise " PROGRAMS_DIR "/") + name + ".bas " + name), 0);
  BasicProgram tokens;
  for (unsigned token = 0x80, line = 10; token < 0x100; ++token, line += 10)
    if (token != 0x8D) tokens.line(line, {'A', ' ', static_cast<uint8_t>(token), ' ', 'B'});
  writeFile("tokens", tokens.bbc());
  const std::map<std::string, std::string> basicV{
      {"LIST", "WHEN"}, {"NEW", "OF"}, {"OLD", "ENDCASE"}, {"RENUMBER", "ELSE"}, {"", "ENDWHILE"}};

  for (const std::string& name : programs) {
    std::vector<std::string> brandy = inBrandy({"LOAD \"" + name + "\"", "LISTO 0", "LIST", "LISTO 1", "LIST"});
    for (unsigned listo : {0u, 1u}) {
      ASSERT_EQ(shell(quenby("-list -listo " + std::to_string(listo) + " " + name + " listed")), 0) << name;
      std::vector<std::string> ours = linesOf(readText("listed"));
      std::vector<std::string> theirs = linesOf(brandy[listo == 0 ? 2 : 4]);
      ASSERT_EQ(ours.size(), theirs.size()) << name << " LISTO " << listo;
      for (std::size_t l = 0; l < ours.size(); ++l) {
        std::string line = ours[l];
        if (name == "tokens") {
          // "A keyword B": difference 3.
          std::size_t numberEnd = 5 + listo;
          std::string word = line.substr(numberEnd + 2, line.size() - numberEnd - 4);
          if (basicV.count(word)) line = line.substr(0, numberEnd + 2) + basicV.at(word) + " B";
        }
        EXPECT_TRUE(alike(line, theirs[l], 5 + listo))
            << name << " LISTO " << listo << "\n ours:   " << line << "\n Brandy: " << theirs[l];
      }
    }
  }
}

TEST_F(AgainstBrandy, AProgramTokenisedFromItsListingRunsAsTheOriginal) {
  // Each original as Brandy runs it, the text programs as text (tokenised
  // by Brandy itself), beside the same program listed by quenby and
  // tokenised again.
  std::filesystem::copy_file(EXAMPLES_DIR "/sources/HELLO", "HELLO");
  std::vector<std::pair<std::string, std::string>> originals{{"HELLO", "HELLO"}};
  for (const char* name : {"loops", "procs", "strings", "compact"}) {
    ASSERT_EQ(shell(quenby("-tokenise " PROGRAMS_DIR "/") + name + ".bas " + name), 0);
    originals.push_back({name, std::string(PROGRAMS_DIR "/") + name + ".bas"});
  }
  for (const auto& [name, original] : originals) {
    ASSERT_EQ(shell(quenby("-list " + name + " " + name + ".txt")), 0) << name;
    ASSERT_EQ(shell(quenby("-tokenise " + name + ".txt " + name + ".again")), 0) << name;
    std::vector<std::string> runs = inBrandy({"LOAD \"" + original + "\"", "RUN", "LOAD \"" + name + ".again\"", "RUN"});
    EXPECT_NE(runs[1], "") << name;
    // Brandy ends its error messages with the line.
    EXPECT_EQ(runs[1].find(" at line "), std::string::npos) << runs[1];
    EXPECT_EQ(runs[3], runs[1]) << name;
  }
}
