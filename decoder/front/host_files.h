#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

struct Block;

// The host file name for a cassette name: every control character, every
// character of 128 and above, and \ / : * ? - become '~', so the name can
// never leave the output folder or name a drive.
std::string sanitiseName(const std::string& cassetteName);

// Appends the block's data to its host file in the folder, which block 0
// creates or empties. Returns an empty string on success, otherwise the
// system's reason for the failure.
std::string saveBlockData(const Block& block, const std::filesystem::path& file);
