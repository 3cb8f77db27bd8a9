#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "common/replace_file.h"

// Where the decoder's input and output go. The listing and the messages are
// streams the caller owns; the log is written to the stream buffer
// openConsole returns, asked for once, at the first -d; the recording "-" is
// read from the standard input (empty when there is none). All must outlive
// the run.
struct DecoderChannels {
  std::ostream& listing;
  std::ostream& errors;
  std::function<std::streambuf*()> openConsole;
  std::istream* standardInput = nullptr;
  // The names of the temporary files that tape images are written into.
  TemporaryNamer temporaryName = randomTemporaryNames(".wexlor-");
};

// Runs the decoder over its arguments (without the program name), strictly
// in order. Returns the exit status: 0 when every recording was decoded and
// every block saved, 1 otherwise.
int runDecoder(const std::vector<std::string>& args, DecoderChannels& channels);
