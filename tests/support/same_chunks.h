#pragma once

// Test support: whether two lists of UEF chunks hold the same chunks, in
// order, body for body; where not, the first that differs.

#include <gmock/gmock.h>

namespace testing_support {

MATCHER_P(SameChunks, expected, "") {
  if (arg.size() != expected.size()) {
    *result_listener << arg.size() << " chunks, not " << expected.size();
    return false;
  }
  for (std::size_t i = 0; i < arg.size(); ++i)
    if (arg[i].id != expected[i].id || arg[i].body != expected[i].body) {
      *result_listener << "chunk " << i << " (" << std::hex << arg[i].id << ") differs";
      return false;
    }
  return true;
}

}  // namespace testing_support
