/*
 * Formats an input error as one line giving its message and its sample position or range.
 */
#include "decoder/signal/errors.h"

#include <ostream>

void writeReport(std::ostream& out, const InputException& error) {
  out << error.message();
  if (error.first == error.last)
    out << " at " << error.first;
  else
    out << " in [" << error.first << "," << error.last << "]";
  out << std::endl;
}

