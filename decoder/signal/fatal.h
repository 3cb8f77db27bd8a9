#pragma once

// Internal invariants of the decoder. They stay on in every build type: a
// broken invariant prints the failed expression and stops the program.
[[noreturn]] void fatalAssertion(const char* expression);
