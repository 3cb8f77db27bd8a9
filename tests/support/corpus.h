#pragma once

// The tests' recordings as a corpus for comparing two builds of the decoder
// (scripts/compare-outputs.sh). When the environment variable WEXLOR_CORPUS
// names a folder, every recording a test decodes is kept there once, named
// by its content, and every command line a test runs in process is added to
// the file "commands" in it, its recordings named by their kept copies.
// Without the variable all of this does nothing.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support::corpus {

// Keeps bytes as a recording with the extension (".raw", ".uef", ...);
// returns the kept copy's path, or an empty path when nothing is kept.
std::filesystem::path keep(const std::vector<uint8_t>& bytes, const std::string& extension);

// Keeps the recordings a command line names (the regular files among its
// arguments, and standard input when it is read) and the command line.
void keepCommand(const std::vector<std::string>& args, const std::string& standardInput);

// Keeps the recordings in the current folder (by their extensions), for
// the tests that run the program through a shell.
void keepRecordingsHere();

}  // namespace testing_support::corpus
