#pragma once

// Test support: tokenised BBC BASIC programs built line by line, in either
// layout, for the converter's tests, the end-to-end tests, the fuzz seeds
// and the benchmark.
//
//   BBC Micro:   13 | high | low | length | content ... | 13 255
//   PCBBCBASIC:  length | low | high | content | 13 ... | 0 255 255
//
// The length byte is the low eight bits of the content's size plus 4, so a
// line too long for the layout can be built too.

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

class BasicProgram {
 public:
  BasicProgram& line(unsigned number, std::vector<uint8_t> content);
  // A line of a keyword token followed by plain text.
  BasicProgram& line(unsigned number, uint8_t token, const std::string& text);

  std::vector<uint8_t> bbc() const;
  std::vector<uint8_t> pc() const;

  // Some keyword tokens.
  static constexpr uint8_t kTo = 0xB8, kEnd = 0xE0, kFor = 0xE3, kNext = 0xED, kPrint = 0xF1,
                           kRem = 0xF4;

 private:
  struct Line {
    unsigned number;
    std::vector<uint8_t> content;
  };
  std::vector<Line> lines_;
};

// The program with lines 10 and 300 that both layouts describe as their
// worked example: PRINT "HI" and END.
BasicProgram workedExample();

}  // namespace testing_support
