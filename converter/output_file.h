#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "common/replace_file.h"

// Where a conversion's bytes go, so that no run ever costs the user a file.
//
// What the output name finally resolves to decides, symbolic links followed:
// - anything but a regular file (a FIFO, a device, a terminal, a pipe behind
//   /dev/stdout) is opened and written straight;
// - an existing regular file is replaced through a temporary file beside it,
//   created exclusively, given the file's permission bits and renamed over
//   it, so a link stays a link and the file is never half written; a
//   conversion that did not complete leaves it exactly as it was;
// - a name that does not exist yet is created the same way, with whatever
//   a conversion that did not complete could salvage.


// The target's name followed by ".quenby-" and a random number.
std::string randomTemporaryName(const std::string& target);

// Writes the output. Reports every failure, and an existing file left
// unchanged, on the error stream naming the output as given; returns false
// then.
bool writeOutput(const std::string& name, const std::vector<uint8_t>& bytes, bool complete,
                 std::ostream& errors, const TemporaryNamer& temporaryName);
bool writeOutput(const std::string& name, const std::string& text, bool complete, std::ostream& errors,
                 const TemporaryNamer& temporaryName);
