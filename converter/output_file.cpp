#include "converter/output_file.h"

#include "common/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>

namespace fs = std::filesystem;

namespace {

// Where a name that does not exist yet would be created: at the end of the
// chain of links, when it is a link to a file still to come.
fs::path danglingTarget(const std::string& name) {
  fs::path path = name;
  std::error_code error;
  for (int links = 0; links < 40 && fs::is_symlink(path, error); ++links) {
    fs::path target = fs::read_symlink(path, error);
    if (error) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

// Writes and closes; returns the errno of the first failure, 0 on success.
// The bytes of an output, from a program or a listing.
struct Bytes {
  const void* data;
  std::size_t size;
};

int writeAndClose(std::FILE* out, Bytes bytes) {
  errno = 0;
  int failure = std::fwrite(bytes.data, 1, bytes.size, out) == bytes.size ? 0 : errno;
  if (failure == 0 && std::fflush(out) != 0) failure = errno ? errno : EIO;
  if (std::fclose(out) != 0 && failure == 0) failure = errno ? errno : EIO;
  return failure;
}

bool writeStraight(const std::string& name, Bytes bytes,
                   std::ostream& errors) {
  errno = 0;
  std::FILE* out = std::fopen(name.c_str(), "wb");
  int failure = out ? writeAndClose(out, bytes) : (errno ? errno : EIO);
  if (failure == 0) return true;
  errors << "quenby: cannot write \"" << name << "\": " << systemReason(failure) << "\n";
  return false;
}

// Writes to a new file beside the target and renames it into place, so the
// target is never left half written and may be the input itself. An
// existing file's permissions go to its replacement.
bool replaceRegularFile(const std::string& name, const fs::path& target, bool exists,
                        Bytes bytes, std::ostream& errors,
                        const TemporaryNamer& temporaryName) {
  ReplacingFile file(target, temporaryName);
  std::string reason = file.create();
  if (!reason.empty()) {
    errors << "quenby: cannot create \"" << name << "\": " << reason << "\n";
    return false;
  }
  file.write(bytes.data, bytes.size);
  std::error_code error;
  fs::perms permissions = fs::status(target, error).permissions();
  reason = file.commit(exists ? &permissions : nullptr);
  if (reason.empty()) return true;
  errors << "quenby: cannot write \"" << name << "\": " << reason << "\n";
  return false;
}

}  // namespace

std::string randomTemporaryName(const std::string& target) {
  static const TemporaryNamer name = randomTemporaryNames(".quenby-");
  return name(target);
}

namespace {

bool write(const std::string& name, Bytes bytes, bool complete, std::ostream& errors,
           const TemporaryNamer& temporaryName) {
  // The system follows the links, magic ones such as /proc/self/fd/1 too.
  std::error_code error;
  fs::file_status status = fs::status(name, error);
  bool exists = fs::exists(status);
  if (exists && !fs::is_regular_file(status)) return writeStraight(name, bytes, errors);
  if (exists && !complete) {
    errors << "quenby: \"" << name << "\" left unchanged: the conversion did not complete\n";
    return false;
  }
  fs::path target = danglingTarget(name);
  if (exists) {
    std::error_code unresolved;
    fs::path real = fs::canonical(name, unresolved);
    if (!unresolved) target = real;
  }
  return replaceRegularFile(name, target, exists, bytes, errors, temporaryName);
}

}  // namespace

bool writeOutput(const std::string& name, const std::vector<uint8_t>& bytes, bool complete,
                 std::ostream& errors, const TemporaryNamer& temporaryName) {
  return write(name, {bytes.data(), bytes.size()}, complete, errors, temporaryName);
}

bool writeOutput(const std::string& name, const std::string& text, bool complete, std::ostream& errors,
                 const TemporaryNamer& temporaryName) {
  return write(name, {text.data(), text.size()}, complete, errors, temporaryName);
}
