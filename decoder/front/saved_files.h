#pragma once

#include <filesystem>
#include <iosfwd>
#include <set>
#include <string>
#include <vector>

#include "common/replace_file.h"
#include "decoder/blocks/tape_events.h"
#include "decoder/front/cassette_files.h"

// With saving on (-s), every block read to its end goes to the host file of
// its cassette file (see CassetteFiles): the block that begins the file
// creates it, the others are appended, and the blocks missing before each
// are reported. Each file is opened and closed within the handling of one
// block.
//
// No run makes a file that was in the folder before it worse: a host file
// that would replace one is written aside, beside it, and put in its place
// only when the cassette file is complete (every block from 0 to the last
// read, every checksum holding); otherwise it is kept under the first free
// NAME~N, and the error stream says so. A file ends with its last block or
// its recording. With .inf files on (-i), each saved file gets NAME.inf
// beside it.
class SavedFiles : public TapeHandler {
 public:
  // Host files go to the folder (the current one when empty); files written
  // aside are named by `temporaryName`. Messages go to the error stream,
  // which must outlive this object, as must the files.
  SavedFiles(std::ostream& errors, CassetteFiles& files, std::filesystem::path folder = {},
             TemporaryNamer temporaryName = randomTemporaryNames(".wexlor-"));

  bool enabled = false;
  bool infFiles = false;

  void on(const BlockRead& read) override;
  void on(const RecordingEnd& end) override;

  // Whether any host file could not be written.
  bool failed() const { return failed_; }

 private:
  struct Writing {
    std::filesystem::path temporary;  // where it is written aside; empty when not
    bool wrote = false;   // its first block was written
    bool broken = false;  // a write failed
    bool done = false;
  };
  Writing& writingOf(std::size_t file);
  void begin(const HostFile& file, Writing& writing);
  void finishFile(std::size_t file);
  void writeInf(const HostFile& file);

  std::ostream& errors_;
  CassetteFiles& files_;
  std::filesystem::path folder_;
  TemporaryNamer temporaryName_;
  std::vector<Writing> writing_;  // by the index of the file in the run
  std::set<std::filesystem::path> madeInRun_;
  bool failed_ = false;
};
