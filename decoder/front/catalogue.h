#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

#include "decoder/blocks/tape_events.h"
#include "decoder/front/cassette_files.h"

constexpr const char* kCatalogueFileName = "__CATALOG__";

// The catalogue line of a completed cassette file, ending in a newline:
//   "NAME"<pad to 15> L |   <load:9><exec:9><length:5><0:5>"HOSTNAME"
std::string catalogueLine(const Block& lastBlock, const std::string& hostName);

// Appends a line to the catalogue file. Returns an empty string on success,
// otherwise the system's reason for the failure.
std::string appendToCatalogue(const std::filesystem::path& file,
                              const std::string& line);

// With the catalogue on (-c), the last block of every cassette file adds its
// line to __CATALOG__, which is opened and closed for each line; the line
// names the host file the cassette file is saved as (see CassetteFiles).
class Catalogue : public TapeHandler {
 public:
  // The catalogue goes to the folder (the current one when empty). Messages
  // go to the error stream, which must outlive this object, as must the
  // files.
  Catalogue(std::ostream& errors, const CassetteFiles& files, std::filesystem::path folder = {});

  bool enabled = false;

  void on(const BlockRead& read) override;

  // Whether a line could not be written.
  bool failed() const { return failed_; }

 private:
  std::ostream& errors_;
  const CassetteFiles& files_;
  std::filesystem::path folder_;
  bool failed_ = false;
};
