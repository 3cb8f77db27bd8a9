#include "decoder/signal/fatal.h"

#include <cstdio>
#include <cstdlib>

void fatalAssertion(const char* expression) {
  std::fprintf(stderr, "Assertion failed: %s\n", expression);
  std::abort();
}
