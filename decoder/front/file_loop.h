#pragma once

#include <iosfwd>
#include <string>

class TapeDecoder;

// The name that stands for standard input.
constexpr const char* kStandardInput = "-";

// Opens a recording named on the command line, or "-" for the standard input
// given (none reads as empty), and decodes it, with the recovery reader too
// when asked. Reports on the error stream when it cannot be opened or read,
// or holds no block. Returns false when it could not be opened or read.
bool decodeRecording(const std::string& name, std::istream* standardInput, bool recovery,
                     TapeDecoder& decoder, std::ostream& errors);
