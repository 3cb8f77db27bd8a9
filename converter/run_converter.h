#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

// Runs the converter over its arguments (without the program name): an
// option, -from or -to, an input file and an output file. Messages go to the
// error stream. Returns the exit status: 0 when the whole program was
// converted (Outcome::Whole), 1 otherwise. The output file is replaced only
// by a finished conversion and is untouched when there is nothing to
// convert.
//
// The output is written to a temporary file beside it first, whose name the
// namer gives for the output's name; it is asked again while the name it gave
// is taken. By default it is the name followed by ".quenby-" and a random
// number.
using TemporaryNamer = std::function<std::string(const std::string& target)>;
std::string randomTemporaryName(const std::string& target);
int runConverter(const std::vector<std::string>& args, std::ostream& errors,
                 const TemporaryNamer& temporaryName = randomTemporaryName);
