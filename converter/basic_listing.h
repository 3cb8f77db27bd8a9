#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "converter/basic_layouts.h"

// A tokenised program as text, as BBC BASIC II's LIST writes it: each line
// its number right-aligned in five columns, then its content with every
// token byte written as its keyword and each line-number reference as the
// number. Inside double quotes (which a REM does not stop) bytes go out as
// they are; the text is the program's own bytes, never converted.
namespace listo {
constexpr unsigned kSpaceAfterNumber = 1;
constexpr unsigned kIndentFor = 2;     // FOR ... NEXT, two spaces a loop
constexpr unsigned kIndentRepeat = 4;  // REPEAT ... UNTIL, the same
constexpr unsigned kHighest = 7;
}  // namespace listo

// Appends the lines as text, each ended by `lineEnd`.
void appendListing(const std::vector<ProgramLine>& lines, unsigned listo, std::string_view lineEnd,
                   std::string& text);

struct Listed {
  Outcome outcome = Outcome::Whole;
  std::string text;
  std::string messages;  // the layout's own, as a conversion gives them
  Trailing trailing;      // not listed
  // Lines about the program, each to follow "quenby: NAME: ": lines whose
  // text does not type back to their bytes, and where a cut listing stops.
  std::vector<std::string> notes;
};

// Lists a program as BASIC II's LIST does, up to its end marker: in the BBC
// Micro layout, or in PCBBCBASIC's when that one does not read the whole of
// it and PCBBCBASIC's reads it cleanly; only PCBBCBASIC's with `pc`. A
// program cut short or with a line too long lists its whole lines and is
// Partial; one whose first byte fits neither layout gives nothing but the
// messages, and NotAProgram.
Listed listProgram(const std::vector<uint8_t>& program, bool pc, unsigned listo, std::string_view lineEnd);
