#pragma once

#include <memory>

#include "signal/fatal.h"

// A fixed-capacity ring of the most recent values. push() overwrites the
// oldest value; at(0) is the newest, at(1) the one before it, and so on.
template <typename T>
class RingBuffer {
 public:
  explicit RingBuffer(unsigned n) : n_(n), items_(new T[n]()) {}

  void push(T value) {
    if (++pos_ == static_cast<int>(n_)) pos_ = 0;
    items_[pos_] = value;
  }

  T at(unsigned i) const {
    if (!(i < n_)) fatalAssertion("i<n");
    int slot = pos_ - static_cast<int>(i);
    if (slot < 0) slot += static_cast<int>(n_);
    return items_[slot];
  }

  unsigned capacity() const { return n_; }

 private:
  unsigned n_;
  int pos_ = 0;
  std::unique_ptr<T[]> items_;
};
