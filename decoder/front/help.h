#pragma once

#include <iosfwd>

// The program's version, as the help banner and --version give it.
extern const char kVersion[];

void printHelp(std::ostream& out);
