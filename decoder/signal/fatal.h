#pragma once

#include <iosfwd>

// Internal invariants of the decoder. They stay on in every build type: a
// broken invariant flushes the listing, prints the failed expression and
// stops the program.
[[noreturn]] void fatalAssertion(const char* expression);

// While alive, a failed assertion first flushes this stream, so that the
// listing up to the failure is not lost. The stream must outlive it.
class FlushOnFatal {
 public:
  explicit FlushOnFatal(std::ostream& stream);
  ~FlushOnFatal();
  FlushOnFatal(const FlushOnFatal&) = delete;
  FlushOnFatal& operator=(const FlushOnFatal&) = delete;

 private:
  std::ostream* previous_;
};
