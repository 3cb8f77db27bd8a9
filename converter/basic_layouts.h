#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The two line layouts of a tokenised BBC BASIC program. The length byte
// counts the content and 4 framing bytes; content is any bytes but 13.
//
//   BBC Micro:   13 | number high | number low | length | content ...  end: 13 255
//   PCBBCBASIC:  length | number low | number high | content | 13     end: 0 255 255
namespace basic {
constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kBbcEndMarker = 255;  // the high byte written where the program ends
// Where a line is due, a high byte with bit 7 set ends the program, as it
// ends BASIC's LIST: 13 255, and also 13 204 before machine code.
inline bool endsProgram(int high) { return high >= 0x80; }
constexpr unsigned kLengthOverhead = 4;
constexpr unsigned kMaxContent = 255 - kLengthOverhead;  // the length is one byte
}  // namespace basic

// How far a conversion got.
enum class Outcome {
  NotAProgram,  // the input is not a program of the source layout: no output
  Partial,      // the program stops early (cut inside a line, a line too long)
  Whole,        // every line converted; a warning may still have been given
};

// Bytes that follow a program's end marker: machine code or data that a
// loader may need, kept as they are after the end marker of any layout.
struct Trailing {
  std::size_t at = 0;     // the offset of the first of them in the input
  std::size_t count = 0;
};

struct Conversion {
  Outcome outcome = Outcome::Whole;
  // The converted program, ended by the target layout's end marker and
  // then the bytes that followed the input's; what could be salvaged when
  // Partial, empty when NotAProgram.
  std::vector<uint8_t> output;
  Trailing trailing;
  // Messages for standard error, in the order they arose.
  std::string messages;
};

Conversion fromBbc(const std::vector<uint8_t>& program);
Conversion toBbc(const std::vector<uint8_t>& program);

// A line of a program, its content a view into the bytes it was read from
// (or built in).
struct ProgramLine {
  unsigned number = 0;
  const uint8_t* content = nullptr;
  std::size_t size = 0;
};

// A program read in one layout: its lines, as far as they could be read,
// how far that was, and the messages a conversion would give.
struct ProgramLines {
  Outcome outcome = Outcome::Whole;
  std::vector<ProgramLine> lines;
  bool lastCut = false;  // Partial: the last line stops where the input does
  // Partial: the offset of the line that could not be read whole (its 13
  // in the BBC Micro layout, its length byte in PCBBCBASIC's).
  std::size_t stoppedAt = 0;
  Trailing trailing;     // after the end marker
  std::string messages;
};
ProgramLines readBbc(const std::vector<uint8_t>& program);
ProgramLines readPc(const std::vector<uint8_t>& program);

// The lines in a layout, each with its length byte computed, and the
// layout's end marker.
void appendBbc(const std::vector<ProgramLine>& lines, std::vector<uint8_t>& out);
void appendPc(const std::vector<ProgramLine>& lines, std::vector<uint8_t>& out);
