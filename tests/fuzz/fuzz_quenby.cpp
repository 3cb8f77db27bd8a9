// Arbitrary input to the converter in both directions. The first byte picks
// the direction; every conversion must keep the layout's end marker, and a
// complete one must survive the way back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "converter/basic_layouts.h"

namespace {
bool endsWith(const std::vector<uint8_t>& bytes, std::vector<uint8_t> tail) {
  return bytes.size() >= tail.size() && std::equal(tail.begin(), tail.end(), bytes.end() - tail.size());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> program(data + 1, data + size);
  if (data[0] & 1) {
    Conversion pc = fromBbc(program);
    if (pc.outcome != Outcome::NotAProgram && !endsWith(pc.output, {0, 255, 255})) __builtin_trap();
    if (pc.outcome == Outcome::Whole) {
      // Back again and forth again gives the same PCBBCBASIC bytes.
      Conversion bbc = toBbc(pc.output);
      if (bbc.outcome != Outcome::Whole || fromBbc(bbc.output).output != pc.output) __builtin_trap();
    }
  } else {
    Conversion bbc = toBbc(program);
    if (bbc.output.empty() || bbc.output.front() != 13 || !endsWith(bbc.output, {13, 255}))
      __builtin_trap();
  }
  return 0;
}
