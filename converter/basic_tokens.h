#pragma once

// The keywords of BBC BASIC II and their token bytes, in the interpreter's
// own search order with its own flags, and the line-number references.
//
//   keyword token: one byte, &80 to &FF
//   line-number reference:  8D | b1 | b2 | b3    (after GOTO, GOSUB, ...)
//     b1 = (((lo AND &C0) >> 2) OR ((hi AND &C0) >> 4)) EOR &54
//     b2 = (lo AND &3F) OR &40
//     b3 = (hi AND &3F) OR &40

#include <array>
#include <cstdint>
#include <string_view>

namespace basic {

// What a keyword does to the tokeniser, as bits of its flags.
namespace flags {
constexpr uint8_t kConditional = 0x01;    // not a keyword when a name character follows
constexpr uint8_t kMiddle = 0x02;         // after it: the middle of a statement
constexpr uint8_t kStart = 0x04;          // after it: the start of a statement
constexpr uint8_t kNameFollows = 0x08;    // FN, PROC: the name after it stays text
constexpr uint8_t kLineNumbers = 0x10;    // the numbers after it are line numbers
constexpr uint8_t kRestIsText = 0x20;     // DATA, REM: the rest of the line stays text
constexpr uint8_t kPseudoVariable = 0x40; // at a statement's start, its token + &40
}  // namespace flags

struct Keyword {
  std::string_view text;
  uint8_t token;
  uint8_t flags;
};

// The table in the order the interpreter searches it: the first keyword
// that matches wins, so "E." is ENDPROC and "P." is PRINT. The five
// pseudo-variables come twice: with their function tokens near the top, and
// with their statement tokens (&CF to &D3) at the end, where only the
// listing finds them.
constexpr std::size_t kKeywordCount = 126;
extern const std::array<Keyword, kKeywordCount> kKeywords;

// Added to a pseudo-variable's function token at the start of a statement.
constexpr uint8_t kStatementForm = 0x40;

constexpr uint8_t kLineNumberToken = 0x8D;
constexpr unsigned kHighestLineNumber = 32767;

// The keyword LIST writes for a byte of &80 or above; empty for &8D and for
// &CE (EDIT in BASIC IV, which BASIC II lists as nothing).
std::string_view keywordOf(uint8_t token);

// The three bytes after &8D for a line number, and back. Decoding keeps
// only the bits that encoding sets, as some programs store b1 with its top
// bits set.
std::array<uint8_t, 3> lineNumberBytes(unsigned number);
unsigned lineNumberOf(uint8_t b1, uint8_t b2, uint8_t b3);

// Characters that continue a name: letters, digits, '_' and '`' (which is
// the same byte as '£' on the BBC Micro).
inline bool isNameCharacter(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '`';
}

}  // namespace basic
