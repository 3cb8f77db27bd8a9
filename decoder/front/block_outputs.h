#pragma once

#include <filesystem>
#include <iosfwd>

struct Block;

// What happens to every complete block: with saving on, its data goes to the
// host file named after its cassette file and skipped block numbers are
// reported; with the catalogue on, the last block of a file adds its line to
// __CATALOG__. Files are opened and closed within the handling of one block.
class BlockOutputs {
 public:
  // Host files and the catalogue go to the folder (the current one when
  // empty). Messages go to the error stream, which must outlive this object.
  BlockOutputs(std::ostream& errors, std::filesystem::path folder = {});

  bool save = false;
  bool catalogue = false;

  void handle(const Block& block);

  // Whether any host file or catalogue line could not be written.
  bool failed() const { return failed_; }

 private:
  void saveData(const Block& block, const std::string& hostName);
  void addCatalogueLine(const Block& block, const std::string& hostName);

  std::ostream& errors_;
  std::filesystem::path folder_;
  // The last block number saved in the run, whatever file it came from.
  long previousBlock_ = -1;
  bool failed_ = false;
};
