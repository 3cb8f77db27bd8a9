#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "converter/output_file.h"

// Runs the converter over its arguments (without the program name): an
// option, -from or -to, an input file and an output file; or --help or
// --version anywhere, which answer on the output stream. Messages go to the
// error stream. Returns the exit status: 0 when the whole program was
// converted (Outcome::Whole), also after a warning, 1 otherwise.
//
// Nothing is written when the command line is wrong or the input is not a
// program of the source layout. Otherwise the output is written as
// output_file.h describes: a conversion that did not complete never
// replaces an existing file, but is written to a new one.
int runConverter(const std::vector<std::string>& args, std::ostream& out, std::ostream& errors,
                 const TemporaryNamer& temporaryName = randomTemporaryName);
