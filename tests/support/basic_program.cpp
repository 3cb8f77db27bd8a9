/*
 * Builds tokenised BBC BASIC programs in memory as a list of numbered lines and serialises them in
 * either of two layouts. Callers chain line() calls in the order the lines should appear; bbc()
 * and pc() then walk that same list and emit each line's header, content and terminator. Both
 * layouts write the same length byte, which counts the four bytes each layout adds around a line's
 * content.
 */
#include "tests/support/basic_program.h"

namespace testing_support {

BasicProgram& BasicProgram::line(unsigned number, std::vector<uint8_t> content) {
  lines_.push_back({number, std::move(content)});
  return *this;
}

// The token becomes the first content byte, followed by the text's characters unchanged.
BasicProgram& BasicProgram::line(unsigned number, uint8_t token, const std::string& text) {
  std::vector<uint8_t> content{token};
  content.insert(content.end(), text.begin(), text.end());
  return line(number, std::move(content));
}

namespace {
// The 4 covers the bytes each layout adds to a line: 13, high, low and length in one, length, low,
// high and the closing 13 in the other. Lines are appended in call order, with no sorting or
// duplicate check.
uint8_t lengthByte(const std::vector<uint8_t>& content) {
  return static_cast<uint8_t>(content.size() + 4);
}
}  // namespace

std::vector<uint8_t> BasicProgram::bbc() const {
  std::vector<uint8_t> bytes;
  for (const Line& line : lines_) {
    bytes.insert(bytes.end(), {13, static_cast<uint8_t>(line.number >> 8),
                               static_cast<uint8_t>(line.number), lengthByte(line.content)});
    bytes.insert(bytes.end(), line.content.begin(), line.content.end());
  }
  bytes.insert(bytes.end(), {13, 255});
  return bytes;
}

std::vector<uint8_t> BasicProgram::pc() const {
  std::vector<uint8_t> bytes;
  for (const Line& line : lines_) {
    bytes.insert(bytes.end(), {lengthByte(line.content), static_cast<uint8_t>(line.number),
                               static_cast<uint8_t>(line.number >> 8)});
    bytes.insert(bytes.end(), line.content.begin(), line.content.end());
    bytes.push_back(13);
  }
  // Only the low and high number bytes are swapped relative to bbc(), and each line ends with 13.
  bytes.insert(bytes.end(), {0, 255, 255});
  return bytes;
}

BasicProgram workedExample() {
  return BasicProgram().line(10, BasicProgram::kPrint, " \"HI\"").line(300, {BasicProgram::kEnd});
}

}  // namespace testing_support
