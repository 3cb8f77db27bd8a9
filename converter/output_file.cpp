#include "converter/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string systemReason(int error) { return std::strerror(error ? error : EIO); }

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

// Creates a file that must not exist yet. mingw's C library ignores fopen's
// "x", so the exclusive creation is asked of the system directly.
std::FILE* createExclusively(const std::string& name) {
#ifdef _WIN32
  int fd = _open(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
  return fd < 0 ? nullptr : _fdopen(fd, "wb");
#else
  int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (!file) close(fd);
  return file;
#endif
}

// Writes and closes; returns the errno of the first failure, 0 on success.
int writeAndClose(std::FILE* out, const std::vector<uint8_t>& bytes) {
  errno = 0;
  int failure = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() ? 0 : errno;
  if (failure == 0 && std::fflush(out) != 0) failure = errno ? errno : EIO;
  if (std::fclose(out) != 0 && failure == 0) failure = errno ? errno : EIO;
  return failure;
}

bool writeStraight(const std::string& name, const std::vector<uint8_t>& bytes,
                   std::ostream& errors) {
  errno = 0;
  std::FILE* out = std::fopen(name.c_str(), "wb");
  int failure = out ? writeAndClose(out, bytes) : (errno ? errno : EIO);
  if (failure == 0) return true;
  errors << "quenby: cannot write \"" << name << "\": " << systemReason(failure) << "\n";
  return false;
}

// Writes to a new file beside the target and renames it into place, so the
// target is never left half written and may be the input itself.
bool replaceRegularFile(const std::string& name, const fs::path& target, bool exists,
                        const std::vector<uint8_t>& bytes, std::ostream& errors,
                        const TemporaryNamer& temporaryName) {
  std::string temporary;
  std::FILE* out = nullptr;
  int failure = 0;
  for (int attempt = 0; attempt < 100 && !out; ++attempt) {
    temporary = temporaryName(target.string());
    errno = 0;
    out = createExclusively(temporary);
    failure = errno;
    if (!out && failure != EEXIST) break;
  }
  if (!out) {
    errors << "quenby: cannot create \"" << name << "\": " << systemReason(failure) << "\n";
    return false;
  }
  std::error_code error;
  failure = writeAndClose(out, bytes);
  std::string reason = failure ? systemReason(failure) : std::string();
  if (!failure && exists) {
    fs::permissions(temporary, fs::status(target).permissions(), error);
    if (error) reason = error.message();
  }
  if (reason.empty()) {
    fs::rename(temporary, target, error);
    if (error) reason = error.message();
  }
  if (reason.empty()) return true;
  std::remove(temporary.c_str());
  errors << "quenby: cannot write \"" << name << "\": " << reason << "\n";
  return false;
}

}  // namespace

std::string randomTemporaryName(const std::string& target) {
  static std::random_device random;
  return target + ".quenby-" + std::to_string(random() % 1000000);
}

bool writeOutput(const std::string& name, const std::vector<uint8_t>& bytes, bool complete,
                 std::ostream& errors, const TemporaryNamer& temporaryName) {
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
