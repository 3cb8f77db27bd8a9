#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// Runs the converter over its arguments (without the program name): an
// option, -from or -to, an input file and an output file. Messages go to the
// error stream. Returns the exit status: 0 when the whole program was
// converted, 1 otherwise. The output file is replaced only by a finished
// conversion and is untouched when there is nothing to convert.
int runConverter(const std::vector<std::string>& args, std::ostream& errors);
