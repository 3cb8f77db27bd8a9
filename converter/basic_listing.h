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
  std::string messages;
};

// Lists a program in the BBC Micro layout, or in PCBBCBASIC's when that one
// does not read the whole of it and PCBBCBASIC's reads it cleanly; only
// PCBBCBASIC's with `pc`. A program
// neither reads whole gives nothing but the messages of the layout tried
// first, and NotAProgram.
Listed listProgram(const std::vector<uint8_t>& program, bool pc, unsigned listo, std::string_view lineEnd);
