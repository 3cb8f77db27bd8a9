/*
 * Keeps the stream that a failed assertion flushes. Each FlushOnFatal makes its own stream current
 * and puts the previous one back when it dies, so nested guards unwind in order.
 */
#include "decoder/signal/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <ostream>

namespace {
std::ostream* flushedOnFatal = nullptr;
}

FlushOnFatal::FlushOnFatal(std::ostream& stream) : previous_(flushedOnFatal) {
  flushedOnFatal = &stream;
}

FlushOnFatal::~FlushOnFatal() { flushedOnFatal = previous_; }

void fatalAssertion(const char* expression) {
  if (flushedOnFatal) flushedOnFatal->flush();
  std::fprintf(stderr, "Assertion failed: %s\n", expression);
  std::abort();
}
