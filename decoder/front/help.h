#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The program's version, as the help banner and --version give it.
extern const char kVersion[];

// The help text: the banner, what a recording is, the lines of each switch
// in the order given, and -? and -h.
std::string helpText(const std::vector<const char*>& switches);
