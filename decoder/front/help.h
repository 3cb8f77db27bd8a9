#pragma once

#include <iosfwd>

void printHelp(std::ostream& out);
