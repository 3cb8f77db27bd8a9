/*
 * Reads a tokenised BBC BASIC program in either line layout and writes its lines in the other.
 * ByteReader walks the input, and readBbc or readPc collects lines up to the end marker, a cut
 * line or a line too long, recording messages and the outcome. converted() then appends the lines
 * in the target layout with recomputed length bytes, and copies any bytes after the end marker
 * unchanged. Each ProgramLine points into the input vector, so that vector must outlive the lines.
 */
#include "converter/basic_layouts.h"

#include <algorithm>
#include <cstddef>

namespace {

using basic::kCarriageReturn;

// Reads a program byte by byte; next() returns -1 once the input has ended.
class ByteReader {
 public:
  explicit ByteReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  // Returns -1 past the end, so callers test for a negative value to detect that the input ran
  // out.
  int next() { return pos_ < bytes_.size() ? bytes_[pos_++] : -1; }
  bool atEnd() const { return pos_ >= bytes_.size(); }
  std::size_t position() const { return pos_; }
  Trailing rest() const { return {pos_, bytes_.size() - pos_}; }

  // The content of a line up to, not including, its closing 13, which is
  // consumed. Returns false when the input ends first.
  bool readContent(ProgramLine& line) {
    const uint8_t* start = bytes_.data() + pos_;
    const uint8_t* end = bytes_.data() + bytes_.size();
    // The line is framed by its closing 13 alone; the stored length byte plays no part.
    const uint8_t* found = std::find(start, end, kCarriageReturn);
    line.content = start;
    line.size = static_cast<std::size_t>(found - start);
    bool closed = found != end;
    // With pos_ 4 and "PRINT" followed by 13, size is 5 and pos_ becomes 10; without a 13, pos_
    // stops at the end of the input.
    pos_ += line.size + (closed ? 1 : 0);
    return closed;
  }

 private:
  const std::vector<uint8_t>& bytes_;
  std::size_t pos_ = 0;
};

// A line that cannot be framed ends the reading before it.
bool tooLong(const ProgramLine& line, ProgramLines& result) {
  // kMaxContent is 251: a longer line would need a length byte over 255.
  if (line.size <= basic::kMaxContent) return false;
  result.messages += "Line " + std::to_string(line.number) + " is too long\n";
  result.outcome = Outcome::Partial;
  return true;
}

// Content of 5 bytes gives a length byte of 9.
uint8_t lengthByte(const ProgramLine& line) { return static_cast<uint8_t>(line.size + basic::kLengthOverhead); }

const char kEndsInsideLine[] = "Possible error: input ends inside a line\n";

Conversion converted(ProgramLines read, void (*append)(const std::vector<ProgramLine>&, std::vector<uint8_t>&),
                     const std::vector<uint8_t>& program) {
  Conversion result;
  result.outcome = read.outcome;
  result.messages = std::move(read.messages);
  if (read.outcome == Outcome::NotAProgram) return result;
  // The line framing is 4 bytes in both layouts, so only the end marker's size changes, and it
  // grows by at most 3.
  result.output.reserve(program.size() + 3);
  append(read.lines, result.output);
  result.trailing = read.trailing;
  // Without an end marker, trailing stays at offset 0 with count 0, so nothing is copied.
  auto from = program.begin() + static_cast<std::ptrdiff_t>(read.trailing.at);
  result.output.insert(result.output.end(), from, from + static_cast<std::ptrdiff_t>(read.trailing.count));
  return result;
}

}  // namespace

ProgramLines readBbc(const std::vector<uint8_t>& program) {
  ProgramLines result;
  ByteReader in(program);
  // An empty input gives -1 here and is also NotAProgram.
  if (in.next() != kCarriageReturn) {
    result.messages = "Input file is not a valid BBC BASIC file\n";
    result.outcome = Outcome::NotAProgram;
    return result;
  }
  for (;;) {
    std::size_t lineAt = in.position() - 1;  // its 13, which closed the line before
    int high = in.next();
    if (high < 0) {
      result.messages += "Possible error: no 255 byte at EOF\n";
      break;
    }
    if (basic::endsProgram(high)) {
      // The trailing bytes start right after the marker's high byte: for 13 255 followed by code,
      // at offset 2.
      result.trailing = in.rest();
      break;
    }
    int low = in.next();
    // The stored length is never trusted: it is recomputed from the content.
    ProgramLine line;
    // The length byte is read and discarded; whole is false when the input ends at it or inside
    // the content.
    bool whole = in.next() >= 0 && in.readContent(line);
    result.stoppedAt = lineAt;
    // Without a low byte there is no line number, so nothing is kept, but the input is still
    // reported as ending inside a line.
    if (low >= 0) {
      line.number = static_cast<unsigned>(high) << 8 | static_cast<unsigned>(low);
      if (tooLong(line, result)) break;
      result.lines.push_back(line);
      result.lastCut = !whole;
    }
    if (!whole) {
      result.messages += kEndsInsideLine;
      result.outcome = Outcome::Partial;
      break;
    }
  }
  return result;
}

ProgramLines readPc(const std::vector<uint8_t>& program) {
  ProgramLines result;
  ByteReader in(program);
  for (;;) {
    if (in.atEnd()) {
      result.messages += "Possible error: no end marker at EOF\n";
      break;
    }
    std::size_t lineAt = in.position();
    int length = in.next();
    int low = in.next();
    // Past the end these are -1, so a cut tail never matches the end triple.
    int high = in.next();
    // Only the whole triple 0, 255, 255 ends the program; a length of 0 with
    // other number bytes is an ordinary line.
    if (length == 0 && low == 255 && high == 255) {
      result.trailing = in.rest();
      break;
    }
    bool numbered = low >= 0 && high >= 0;
    ProgramLine line;
    bool whole = numbered && in.readContent(line);
    result.stoppedAt = lineAt;
    if (numbered) {
      // The PCBBCBASIC layout stores the low byte first.
      line.number = static_cast<unsigned>(high) << 8 | static_cast<unsigned>(low);
      if (tooLong(line, result)) break;
      result.lines.push_back(line);
      result.lastCut = !whole;
    }
    if (!whole) {
      result.messages += kEndsInsideLine;
      result.outcome = Outcome::Partial;
      break;
    }
  }
  return result;
}

void appendBbc(const std::vector<ProgramLine>& lines, std::vector<uint8_t>& out) {
  for (const ProgramLine& line : lines) {
    out.insert(out.end(), {kCarriageReturn, static_cast<uint8_t>(line.number >> 8),
                           static_cast<uint8_t>(line.number), lengthByte(line)});
    out.insert(out.end(), line.content, line.content + line.size);
  }
  out.insert(out.end(), {kCarriageReturn, basic::kBbcEndMarker});
}

void appendPc(const std::vector<ProgramLine>& lines, std::vector<uint8_t>& out) {
  for (const ProgramLine& line : lines) {
    out.insert(out.end(), {lengthByte(line), static_cast<uint8_t>(line.number),
                           static_cast<uint8_t>(line.number >> 8)});
    out.insert(out.end(), line.content, line.content + line.size);
    out.push_back(kCarriageReturn);
  }
  out.insert(out.end(), {0, 255, 255});
}

// fromBbc reads the BBC Micro layout and writes PCBBCBASIC's; toBbc does the reverse.
Conversion fromBbc(const std::vector<uint8_t>& program) { return converted(readBbc(program), appendPc, program); }

Conversion toBbc(const std::vector<uint8_t>& program) { return converted(readPc(program), appendBbc, program); }
