// quenby: converts a tokenised BBC BASIC program between the BBC Micro and
// PCBBCBASIC line layouts.
#include <iostream>
#include <string>
#include <vector>

#include "converter/run_converter.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return runConverter(args, std::cout, std::cerr);
}
