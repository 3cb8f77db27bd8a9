#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "decoder/blocks/take_record.h"

// The copies of one block of the tape, each a take's block.
struct Slot {
  struct Copy {
    std::size_t take;
    std::size_t block;
  };
  std::vector<Copy> copies;
  bool has(std::size_t take) const {
    return std::any_of(copies.begin(), copies.end(), [take](const Copy& c) { return c.take == take; });
  }
};

// Lines the takes up into the blocks of the tape, in order (see
// take_merger.h for the rules).
std::vector<Slot> lineUp(const std::vector<const TakeRecord*>& takes);
