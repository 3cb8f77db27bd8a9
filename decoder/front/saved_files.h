#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

#include "decoder/blocks/tape_events.h"

// With saving on (-s), every block read to its end goes to the host file
// named after its cassette file, which block 0 creates or empties, and block
// numbers skipped since the last block saved are reported. Each file is
// opened and closed within the handling of one block. A block whose header
// checksum failed (checked under -r) is saved only when it continues the
// file being saved or would begin a file that does not exist yet.
class SavedFiles : public TapeHandler {
 public:
  // Host files go to the folder (the current one when empty). Messages go
  // to the error stream, which must outlive this object.
  SavedFiles(std::ostream& errors, std::filesystem::path folder = {});

  bool enabled = false;

  void on(const BlockRead& read) override;

  // Whether any host file could not be written.
  bool failed() const { return failed_; }

 private:
  std::ostream& errors_;
  std::filesystem::path folder_;
  // The last block number saved in the run, whatever file it came from.
  long previousBlock_ = -1;
  std::string lastName_;  // the cassette name of the last block saved
  bool failed_ = false;
};
