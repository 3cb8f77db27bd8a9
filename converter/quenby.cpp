// quenby: converts a tokenised BBC BASIC program between the BBC Micro and
// PCBBCBASIC line layouts.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "converter/run_converter.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
#ifdef _WIN32
  // A listing is the program's bytes with CRLF line ends of its own.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  return runConverter(args, std::cout, std::cerr);
}
