/*
 * Manages the image files of one kind across a run. begin works out the target name, refuses a
 * target that is the recording itself or was already written, notes whether the target existed
 * before, and creates a ReplacingFile. The caller writes to that file and then hands it to finish,
 * which commits it, or to writeFailed, which discards it. written_ and thereBefore_ hold absolute,
 * normalised paths, so the checks hold however a name is spelled. Every refusal or failure sets
 * failed_.
 */
#include "decoder/front/image_files.h"

#include <ostream>

namespace fs = std::filesystem;

ImageFiles::ImageFiles(std::ostream& errors, std::string kind, std::string extension,
                       fs::path folder, TemporaryNamer temporaryName)
    : errors_(errors),
      kind_(std::move(kind)),
      extension_(std::move(extension)),
      folder_(std::move(folder)),
      temporaryName_(std::move(temporaryName)) {}

void ImageFiles::report(const std::string& message) {
  errors_ << "wexlor: " << message << std::endl;
  failed_ = true;
}

fs::path ImageFiles::nameFor(const std::string& recording, int channel) const {
  // Only the last extension is removed: "take.1.wav" gives the stem "take.1".
  fs::path name = recording == "-" ? fs::path("stdin") : fs::path(recording).filename().stem();
  // Channel 1 and below add nothing; channel 2 of "a.wav" gives "a-2" before the extension.
  if (channel > 1) name += "-" + std::to_string(channel);
  name += extension_;
  return folder_ / name;
}

namespace {

// Whether the image would be written over the recording, under any name.
bool replacesRecording(const std::string& recording, const fs::path& image) {
  std::error_code error;
  // Standard input redirected from a file is that file.
  fs::path source = recording == "-" ? fs::path("/dev/stdin") : fs::path(recording);
  // equivalent is asked only when the image exists. If it reports an error through the error code,
  // the result is false.
  return fs::exists(image, error) && fs::equivalent(source, image, error);
}

fs::path absoluteName(const fs::path& image) {
  std::error_code error;
  // weakly_canonical resolves the existing part of the path and normalises the rest, so a target
  // that does not exist yet still compares equal to the same file once it is written.
  return fs::weakly_canonical(fs::absolute(image, error), error);
}

}  // namespace

std::unique_ptr<ReplacingFile> ImageFiles::begin(const std::string& recording, int channel) {
  fs::path image = nameFor(recording, channel);
  std::string name = image.string();
  if (replacesRecording(recording, image)) {
    report(kind_ + " \"" + name + "\" would replace its recording; not written");
    return nullptr;
  }
  if (written_.count(absoluteName(image))) {
    report(kind_ + " \"" + name + "\" already written in this run; not written");
    return nullptr;
  }
  std::error_code error;
  // This is checked before the temporary file is made, so thereBefore_ holds only targets that
  // existed before begin ran.
  if (fs::exists(fs::symlink_status(image, error))) thereBefore_.insert(absoluteName(image));
  auto file = std::make_unique<ReplacingFile>(image, temporaryName_);
  std::string reason = file->create();
  if (reason.empty()) return file;
  report("cannot write " + kind_ + " \"" + name + "\": " + reason);
  return nullptr;
}

void ImageFiles::finish(std::unique_ptr<ReplacingFile> file, bool whole) {
  const fs::path wanted = file->target();
  // The image of a whole recording replaces the old file. Only the image of a faulty recording is
  // diverted, and only away from a file that was there before the run, not from one this run made.
  if (!whole && thereBefore_.count(absoluteName(wanted))) {
    fs::path stem = wanted.stem(), extension = wanted.extension();
    fs::path kept;
    std::error_code error;
    // Example: with "side-a.uef" there before and "side-a~1.uef" also present, the image goes to
    // "side-a~2.uef".
    for (int n = 1;; ++n) {
      kept = wanted.parent_path() / (stem.u8string() + "~" + std::to_string(n) + extension.u8string());
      // A name already written in this run is skipped as well, even though it exists on disk.
      if (!fs::exists(fs::symlink_status(kept, error)) && !written_.count(absoluteName(kept))) break;
    }
    file->retarget(kept);
    errors_ << "wexlor: " << kind_ << " \"" << wanted.string() << "\" written as \"" << kept.string()
            << "\": its recording has a fault, so the \"" << wanted.string() << "\" there before is kept" << std::endl;
  }
  std::string reason = file->commit();
  if (!reason.empty()) {
    report("cannot write " + kind_ + " \"" + file->target().string() + "\": " + reason);
    return;
  }
  // Only a committed image counts as written, so after a failed commit a later begin may use the
  // name again.
  written_.insert(absoluteName(file->target()));
}

void ImageFiles::writeFailed(std::unique_ptr<ReplacingFile> file, const std::string& reason) {
  report("cannot write " + kind_ + " \"" + file->target().string() + "\": " + reason);
  // The report reads target() first, so it must come before the file is discarded.
  file->discard();
}
