#pragma once

#include "decoder/signal/fatal.h"

// A fixed-capacity ring of the most recent values. push() overwrites the
// oldest value; at(0) is the newest, at(1) the one before it, and so on.
// The capacity is part of the type, so the per-sample push wraps against a
// constant.
template <typename T, unsigned N>
class RingBuffer {
 public:
  void push(T value) {
    pos_ = advance(pos_);
    items_[pos_] = value;
  }

  // push() split for hot loops that keep the position in a local and write
  // it back with setPosition() when they are done.
  static int advance(int pos) { return pos + 1 == static_cast<int>(N) ? 0 : pos + 1; }
  void store(int pos, T value) { items_[pos] = value; }
  int position() const { return pos_; }
  void setPosition(int pos) { pos_ = pos; }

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
