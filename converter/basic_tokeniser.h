#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "converter/basic_layouts.h"

// A listing as typed at BASIC's prompt, turned into a tokenised program
// byte for byte as BBC BASIC II stores the same lines typed in.
//
// The text's lines may end with LF, CR LF, LF CR (a BBC Micro *SPOOL file)
// or CR, the last with nothing. Each is a line number and the line's text;
// as typing them in would, the program's lines are kept sorted by number, a
// number given again replaces its line and a number alone deletes it, each
// with a warning, since a listing never does that. Blank lines are skipped.
// A line without a number, with a number over 32767, or too long once
// tokenised is an error: the conversion goes on without it, and is Partial.
//
// Messages name the text's lines as `name` and its line count.
Conversion tokenise(const std::vector<uint8_t>& text, const std::string& name, bool pc);

// The content of one line, the text after its number, tokenised as BASIC
// II does it: keywords at the start of words, pseudo-variables by where
// they stand in the statement, line numbers as references after the
// keywords that take them (and at the very start), nothing inside strings,
// after REM and DATA, or after a '*' command.
void tokeniseLine(const uint8_t* text, std::size_t size, std::vector<uint8_t>& out);

// Whether `text`, one line of a listing with its number, typed at BASIC's
// prompt stores `line` byte for byte: it holds no line end, its number is
// the line's and its text tokenises to the line's content. `scratch` is
// working space.
bool typesBackTo(const std::string& text, const ProgramLine& line, std::vector<uint8_t>& scratch);
