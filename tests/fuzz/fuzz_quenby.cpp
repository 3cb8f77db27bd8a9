// Arbitrary input to the converter in all four directions. The first byte
// picks the direction; every conversion must keep the layout's end marker
// (before the bytes that followed the input's), a complete one must survive
// the way back, and a listing tokenised again must give the same program.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "converter/basic_layouts.h"
#include "converter/basic_listing.h"
#include "converter/basic_tokeniser.h"

namespace {
// Whether the conversion's program, before the bytes copied after it, ends
// with the marker.
bool endsWith(const Conversion& conversion, std::vector<uint8_t> marker) {
  const std::vector<uint8_t>& bytes = conversion.output;
  std::size_t size = bytes.size() - std::min(bytes.size(), conversion.trailing.count);
  return size >= marker.size() && std::equal(marker.begin(), marker.end(), bytes.begin() + (size - marker.size()));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> program(data + 1, data + size);
  switch (data[0] & 3) {
    case 0: {
      Conversion pc = fromBbc(program);
      if (pc.outcome != Outcome::NotAProgram && !endsWith(pc, {0, 255, 255})) __builtin_trap();
      if (pc.outcome == Outcome::Whole) {
        // Back again and forth again gives the same PCBBCBASIC bytes.
        Conversion bbc = toBbc(pc.output);
        if (bbc.outcome != Outcome::Whole || fromBbc(bbc.output).output != pc.output) __builtin_trap();
      }
      break;
    }
    case 1: {
      Conversion bbc = toBbc(program);
      if (bbc.output.empty() || bbc.output.front() != 13 || !endsWith(bbc, {13, 255})) __builtin_trap();
      break;
    }
    case 2: {
      Listed listed = listProgram(program, data[0] & 4, data[0] >> 4 & 7, "\n");
      if (listed.outcome == Outcome::NotAProgram && !listed.text.empty()) __builtin_trap();
      break;
    }
    case 3: {
      Conversion typed = tokenise(program, "fuzz", data[0] & 4);
      if (data[0] & 4) break;
      // Text of 7-bit characters: what a listing holds outside its strings.
      std::vector<uint8_t> text(program);
      for (uint8_t& c : text) c &= 0x7F;
      typed = tokenise(text, "fuzz", false);
      Listed listed = listProgram(typed.output, false, 0, "\n");
      if (listed.outcome != Outcome::Whole) __builtin_trap();
      Conversion again = tokenise(std::vector<uint8_t>(listed.text.begin(), listed.text.end()), "fuzz", false);
      if (again.output != typed.output) __builtin_trap();
      break;
    }
  }
  return 0;
}
