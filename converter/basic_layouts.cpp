#include "converter/basic_layouts.h"

#include <algorithm>
#include <cstddef>

namespace {

using basic::kCarriageReturn;

// Reads a program byte by byte; next() returns -1 once the input has ended.
class ByteReader {
 public:
  explicit ByteReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  int next() { return pos_ < bytes_.size() ? bytes_[pos_++] : -1; }
  bool atEnd() const { return pos_ >= bytes_.size(); }

  // The content of a line up to, not including, its closing 13, which is
  // consumed. Returns false when the input ends first.
  bool readContent(std::vector<uint8_t>& content) {
    auto start = bytes_.begin() + static_cast<std::ptrdiff_t>(pos_);
    auto end = std::find(start, bytes_.end(), kCarriageReturn);
    content.assign(start, end);
    bool closed = end != bytes_.end();
    pos_ = static_cast<std::size_t>(end - bytes_.begin()) + (closed ? 1 : 0);
    return closed;
  }

 private:
  const std::vector<uint8_t>& bytes_;
  std::size_t pos_ = 0;
};

struct Line {
  int high = -1;
  int low = -1;
  std::vector<uint8_t> content;
  bool numberComplete() const { return high >= 0 && low >= 0; }
  unsigned number() const { return static_cast<unsigned>(high) << 8 | static_cast<unsigned>(low); }
  uint8_t lengthByte() const {
    return static_cast<uint8_t>(content.size() + basic::kLengthOverhead);
  }
};

// A line that cannot be framed ends the conversion before it.
bool tooLong(const Line& line, Conversion& result) {
  if (line.content.size() <= basic::kMaxContent) return false;
  result.messages += "Line " + std::to_string(line.number()) + " is too long\n";
  result.outcome = Outcome::Partial;
  return true;
}

void appendPcLine(const Line& line, std::vector<uint8_t>& out) {
  out.push_back(line.lengthByte());
  out.push_back(static_cast<uint8_t>(line.low));
  out.push_back(static_cast<uint8_t>(line.high));
  out.insert(out.end(), line.content.begin(), line.content.end());
  out.push_back(kCarriageReturn);
}

void appendBbcLine(const Line& line, std::vector<uint8_t>& out) {
  out.push_back(static_cast<uint8_t>(line.high));
  out.push_back(static_cast<uint8_t>(line.low));
  out.push_back(line.lengthByte());
  out.insert(out.end(), line.content.begin(), line.content.end());
}

const char kEndsInsideLine[] = "Possible error: input ends inside a line\n";

}  // namespace

Conversion fromBbc(const std::vector<uint8_t>& program) {
  Conversion result;
  ByteReader in(program);
  if (in.next() != kCarriageReturn) {
    result.messages = "Input file is not a valid BBC BASIC file\n";
    result.outcome = Outcome::NotAProgram;
    return result;
  }
  result.output.reserve(program.size() + 3);
  Line line;  // reused, so its buffer is allocated once
  for (;;) {
    line.content.clear();
    line.high = in.next();
    if (line.high < 0) {
      result.messages += "Possible error: no 255 byte at EOF\n";
      break;
    }
    if (line.high == basic::kBbcEndMarker) break;
    line.low = in.next();
    // The stored length is never trusted: it is recomputed from the content.
    bool whole = in.next() >= 0 && in.readContent(line.content);
    if (line.numberComplete()) {
      if (tooLong(line, result)) break;
      appendPcLine(line, result.output);
    }
    if (!whole) {
      result.messages += kEndsInsideLine;
      result.outcome = Outcome::Partial;
      break;
    }
  }
  result.output.insert(result.output.end(), {0, 255, 255});
  return result;
}

Conversion toBbc(const std::vector<uint8_t>& program) {
  Conversion result;
  result.output.reserve(program.size() + 2);
  ByteReader in(program);
  Line line;  // reused, so its buffer is allocated once
  for (;;) {
    line.content.clear();
    result.output.push_back(kCarriageReturn);
    if (in.atEnd()) {
      result.messages += "Possible error: no end marker at EOF\n";
      break;
    }
    int length = in.next();
    line.low = in.next();
    line.high = in.next();
    // Only the whole triple 0, 255, 255 ends the program; a length of 0 with
    // other number bytes is an ordinary line.
    if (length == 0 && line.low == 255 && line.high == 255) break;
    bool whole = line.numberComplete() && in.readContent(line.content);
    if (line.numberComplete()) {
      if (tooLong(line, result)) break;
      appendBbcLine(line, result.output);
    }
    if (!whole) {
      if (line.numberComplete()) result.output.push_back(kCarriageReturn);
      result.messages += kEndsInsideLine;
      result.outcome = Outcome::Partial;
      break;
    }
  }
  result.output.push_back(basic::kBbcEndMarker);
  return result;
}
