#pragma once

#include <filesystem>
#include <string>

struct Block;

constexpr const char* kCatalogueFileName = "__CATALOG__";

// The catalogue line of a completed cassette file, ending in a newline:
//   "NAME"<pad to 15> L |   <load:9><exec:9><length:5><0:5>"HOSTNAME"
std::string catalogueLine(const Block& lastBlock, const std::string& hostName);

// Appends a line to the catalogue file. Returns an empty string on success,
// otherwise the system's reason for the failure.
std::string appendToCatalogue(const std::filesystem::path& file,
                              const std::string& line);
