#include "decoder/front/saved_files.h"

#include <cerrno>
#include <cstdio>
#include <ostream>

#include "common/system_reason.h"
#include "decoder/front/host_files.h"

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

// A new empty file beside `target`, named by `temporaryName`; empty, with
// the reason in `reason`, when none could be made.
fs::path createBeside(const fs::path& target, const TemporaryNamer& temporaryName, std::string& reason) {
  int failure = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path temporary = fs::u8path(temporaryName(target.u8string()));
    errno = 0;
    std::FILE* file = createExclusively(temporary);
    failure = errno;
    if (file) {
      if (std::fclose(file) == 0) return temporary;
      failure = errno ? errno : EIO;
      std::error_code ignored;
      fs::remove(temporary, ignored);
      break;
    }
    // A name someone else holds is left alone; another is tried.
    if (failure != EEXIST) break;
  }
  reason = systemReason(failure);
  return {};
}

}  // namespace

SavedFiles::SavedFiles(std::ostream& errors, CassetteFiles& files, fs::path folder, TemporaryNamer temporaryName)
    : errors_(errors), files_(files), folder_(std::move(folder)), temporaryName_(std::move(temporaryName)) {}

SavedFiles::Writing& SavedFiles::writingOf(std::size_t file) {
  if (writing_.size() <= file) writing_.resize(file + 1);
  return writing_[file];
}

// Where the file's first block goes: the host file itself, or, where a
// file other than a folder was there before the run, a file beside it.
void SavedFiles::begin(const HostFile& file, Writing& writing) {
  fs::path target = folder_ / fs::u8path(file.hostName);
  std::error_code error;
  fs::file_status status = fs::symlink_status(target, error);
  if (!fs::exists(status) || fs::is_directory(status) || madeInRun_.count(target)) return;
  std::string reason;
  writing.temporary = createBeside(target, temporaryName_, reason);
  if (!writing.temporary.empty()) return;
  errors_ << "wexlor: cannot save \"" << file.cassetteName << "\" beside host file \"" << file.hostName
          << "\": " << reason << std::endl;
  writing.broken = true;
  failed_ = true;
}

void SavedFiles::on(const BlockRead& read) {
  const Block& block = read.block;
  const CassetteFiles::Joined& joined = files_.latest();
  if (!enabled || !joined.file) return;
  HostFile& file = *joined.file;
  Writing& writing = writingOf(joined.index);
  if (joined.begins && file.hostName != sanitiseName(file.cassetteName))
    errors_ << "\"" << file.cassetteName << "\" saved as \"" << file.hostName << "\"" << std::endl;
  if (joined.missingFrom <= joined.missingTo)
    errors_ << "Missing block(s) " << joined.missingFrom << " to " << joined.missingTo << std::endl;
  if (joined.begins) begin(file, writing);
  if (!writing.broken) {
    fs::path target = folder_ / fs::u8path(file.hostName);
    bool aside = !writing.temporary.empty();
    std::string reason = saveBlockData(block, aside ? writing.temporary : target, joined.begins && !aside);
    if (reason.empty()) {
      writing.wrote = true;
      if (!aside) madeInRun_.insert(target);
    } else {
      errors_ << "wexlor: cannot save block " << block.number << " of \"" << block.nameText() << "\" to host file \""
              << file.hostName << "\": " << reason << std::endl;
      failed_ = true;
      // A file written aside that lost a block is no file to keep.
      if (aside) writing.broken = true;
    }
  }
  if (file.ended) finishFile(joined.index);
}

void SavedFiles::on(const RecordingEnd&) {
  for (std::size_t i = 0; i < writing_.size(); ++i) finishFile(i);
}

// A file that can take no more blocks: one written aside is put in place
// of the file there before, or kept beside it.
void SavedFiles::finishFile(std::size_t index) {
  Writing& writing = writingOf(index);
  if (writing.done) return;
  writing.done = true;
  HostFile& file = files_.files()[index];
  std::error_code error;
  if (!writing.temporary.empty()) {
    if (writing.broken || !writing.wrote) {
      fs::remove(writing.temporary, error);
      return;
    }
    fs::path target = folder_ / fs::u8path(file.hostName);
    if (!file.complete()) {
      file.savedAs = files_.names().claimFree(usableName(sanitiseName(file.cassetteName)), folder_);
      target = folder_ / fs::u8path(file.savedAs);
    }
    fs::rename(writing.temporary, target, error);
    if (error) {
      // What was read is not lost: it stays where it was written.
      file.savedAs = writing.temporary.filename().u8string();
      errors_ << "wexlor: cannot save \"" << file.cassetteName << "\" to host file \""
              << target.filename().u8string() << "\": " << error.message() << "; it is in \"" << file.savedAs << "\""
              << std::endl;
      failed_ = true;
      return;
    }
    madeInRun_.insert(target);
    if (file.savedAs != file.hostName)
      errors_ << "\"" << file.cassetteName << "\" saved as \"" << file.savedAs
              << (file.ended && !file.gaps ? "\": a checksum failed" : "\": incomplete") << ", so the \""
              << file.hostName << "\" there before is kept" << std::endl;
  }
  if (infFiles && writing.wrote && !writing.broken) writeInf(file);
}

void SavedFiles::writeInf(const HostFile& file) {
  ReplacingFile inf(folder_ / fs::u8path(file.savedAs + ".inf"), temporaryName_);
  std::string reason = inf.create();
  if (reason.empty()) {
    std::string line = infLine(file.cassetteName, file.load, file.exec, file.length, file.locked) + kLineEnd;
    inf.write(line.data(), line.size());
    reason = inf.commit();
  }
  if (reason.empty()) return;
  errors_ << "wexlor: cannot write \"" << file.savedAs << ".inf\": " << reason << std::endl;
  failed_ = true;
}
