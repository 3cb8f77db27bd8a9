#pragma once

// Writing a file so that a failed run never makes an existing one worse:
// the bytes go to a temporary file beside the target, created exclusively,
// and only a whole write is renamed over the target. Both programs write
// their outputs this way; each decides for itself which path is the target
// (a symbolic link itself, or the file it names).

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "common/system_reason.h"

// The name of the temporary file for a target; asked again while the name it
// gave is taken.
using TemporaryNamer = std::function<std::string(const std::string& target)>;

// Names the target followed by the infix and a random number, such as
// "tape.uef.wexlor-123456".
TemporaryNamer randomTemporaryNames(const std::string& infix);

// std::fopen for a path in the platform's own encoding: on Windows a path is
// a wide string, and only _wfopen takes it whole.
std::FILE* openFile(const std::filesystem::path& path, const char* mode);

// A new file for binary writing that must not exist yet. mingw's C library
// ignores fopen's "x", so the exclusive creation is asked of the system.
std::FILE* createExclusively(const std::filesystem::path& path);


class ReplacingFile {
 public:
  ReplacingFile(std::filesystem::path target, TemporaryNamer temporaryName);
  // Removes the temporary file unless it was committed.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Creates the temporary file. Returns an empty string, or the system's
  // reason why it could not be created.
  std::string create();

  // The temporary file, open for binary writing; null before create() and
  // after commit() or discard().
  std::FILE* stream() const { return out_; }

  // Writes bytes; a failure is remembered and reported by commit().
  void write(const void* bytes, std::size_t count);
  // Whether every write so far succeeded, and the system's reason when not.
  bool good() const { return failure_ == 0; }
  std::string writeFailure() const { return failure_ ? systemReason(failure_) : std::string(); }

  // Closes the temporary file, gives it the permissions when asked, and
  // renames it over the target. Returns an empty string, or the reason of the
  // first failure, after which the temporary file is gone and the target is
  // as it was.
  std::string commit(const std::filesystem::perms* permissions = nullptr);

  // Closes and removes the temporary file; the target is left alone.
  void discard();

  const std::filesystem::path& target() const { return target_; }
  // Where commit() is to put the file instead.
  void retarget(std::filesystem::path target) { target_ = std::move(target); }

 private:
  std::filesystem::path target_;
  TemporaryNamer temporaryName_;
  std::filesystem::path temporary_;
  std::FILE* out_ = nullptr;
  int failure_ = 0;  // errno of the first failed write
};
