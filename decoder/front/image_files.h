#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>

#include "common/replace_file.h"
#include "decoder/input/little_endian.h"

// The image files of one kind (UEF, CSW) in a run: one per recording, in the
// output folder, named after the recording with its last extension replaced
// ("../tapes/side-a.wav" gives "side-a.uef", standard input "stdin.uef").
// An image that would replace its own recording, or one already written in
// this run, is refused; an image is written into a temporary file beside it
// and renamed into place only when it is whole, so a failed write leaves an
// older image as it was. A name that is a symbolic link is replaced by the
// image: the link itself, never the file it names. An image of a recording
// with a fault never replaces one that was there before the run.
class ImageFiles {
 public:
  // `kind` names the image in messages ("UEF image"), `extension` ends its
  // name (".uef"). Messages go to the error stream, which must outlive this
  // object.
  ImageFiles(std::ostream& errors, std::string kind, std::string extension,
             std::filesystem::path folder, TemporaryNamer temporaryName);

  // A channel other than the first adds "-2", "-3", ... to the stem.
  std::filesystem::path nameFor(const std::string& recording, int channel = 1) const;

  // The temporary file of a recording's image, created; null, after a
  // message, when the image is refused or cannot be created.
  std::unique_ptr<ReplacingFile> begin(const std::string& recording, int channel = 1);

  // Renames an image into place; reports a failure. An image of a
  // recording that was not read whole (`whole` false) does not replace a
  // file there before the run: it is written as the first free
  // STEM~N.EXT beside it, and the error stream says so.
  void finish(std::unique_ptr<ReplacingFile> file, bool whole = true);

  // Reports that an image could not be written, and drops it.
  void writeFailed(std::unique_ptr<ReplacingFile> file, const std::string& reason);

  // Whether an image could not be written, or was refused.
  bool failed() const { return failed_; }

 private:
  void report(const std::string& message);

  std::ostream& errors_;
  std::string kind_;
  std::string extension_;
  std::filesystem::path folder_;
  TemporaryNamer temporaryName_;
  std::set<std::filesystem::path> written_;
  std::set<std::filesystem::path> thereBefore_;  // targets begun that were there before the run
  bool failed_ = false;
};

