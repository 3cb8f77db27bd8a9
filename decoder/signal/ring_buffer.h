#pragma once

#include "signal/fatal.h"

// A fixed-capacity ring of the most recent values. push() overwrites the
// oldest value; at(0) is the newest, at(1) the one before it, and so on.
// The capacity is part of the type, so the per-sample push wraps against a
// constant.
template <typename T, unsigned N>
class RingBuffer {
 public:
  static constexpr unsigned n = N;

  void push(T value) {
    pos_ = pos_ + 1 == static_cast<int>(N) ? 0 : pos_ + 1;
    items_[pos_] = value;
  }

  T at(unsigned i) const {
    if (!(i < N)) fatalAssertion("i<n");
    int slot = pos_ - static_cast<int>(i);
    if (slot < 0) slot += static_cast<int>(N);
    return items_[slot];
  }

 private:
  int pos_ = 0;
  T items_[N] = {};
};
