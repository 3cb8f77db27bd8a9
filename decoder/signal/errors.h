#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

// The decoder's errors. Every stage gives up by throwing one of these by
// value; they are caught by reference in the block reader (GiveUpBlockEx)
// and in the per-file loop (GiveUpInputEx).
class Exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  virtual ~Exception() = default;
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// An error at a range of sample positions.
class InputException : public Exception {
 public:
  InputException(std::string message, int64_t first, int64_t last)
      : Exception(std::move(message)), first(first), last(last) {}
  int64_t first;
  int64_t last;
};

// Decoding of the current recording cannot go on (its end was reached).
class GiveUpInputEx : public InputException {
 public:
  GiveUpInputEx(std::string message, int64_t at)
      : InputException(std::move(message), at, at) {}
};

// The current block is abandoned; the block reader recalibrates and searches
// for the next one.
class GiveUpBlockEx : public InputException {
 public:
  GiveUpBlockEx(std::string message, int64_t at)
      : InputException(std::move(message), at, at) {}
};

// "message at N", or "message in [first,last]" for a range; ends the line and
// flushes.
void writeReport(std::ostream& out, const InputException& error);
