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

// Why an attempt at a block failed.
enum class Failure {
  BadSyncByte,     // the byte after the start bit was not the sync byte
  SyncBugFixByte,  // it was 0xAA, written by some machines before a block
  WeakSignal,      // no start bit found, and the signal too weak to go on
  StartBitMissing,
  StopBitMissing,
  NameTooLong,
  RecordingEnded,  // the recording ended inside the block
};
// Decoding of the current recording cannot go on (its end was reached).
class GiveUpInputEx : public InputException {
 public:
  GiveUpInputEx(std::string message, int64_t at)
      : InputException(std::move(message), at, at) {}
};

// The current block is abandoned, for a reason; the block reader
// recalibrates and searches for the next one.
class GiveUpBlockEx : public InputException {
 public:
  GiveUpBlockEx(Failure reason, std::string message, int64_t at)
      : InputException(std::move(message), at, at), reason(reason) {}
  Failure reason;
};

// "message at N", or "message in [first,last]" for a range; ends the line and
// flushes.
void writeReport(std::ostream& out, const InputException& error);
