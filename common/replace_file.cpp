/*
 * Writes a file through an exclusively created temporary file beside the target, renaming it over
 * the target only once every step has succeeded. create() picks a name with the namer and retries
 * while the name is taken; write() records the first failing errno and skips later writes;
 * commit() flushes, closes, sets permissions and renames, discarding on any failure. The
 * destructor's discard() removes an uncommitted temporary file.
 */
#include "common/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <random>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

TemporaryNamer randomTemporaryNames(const std::string& infix) {
  return [infix](const std::string& target) {
    static std::random_device random;
    // The modulo gives 0 to 999999, so a suffix has one to six digits.
    return target + infix + std::to_string(random() % 1000000);
  };
}

std::FILE* openFile(const fs::path& path, const char* mode) {
#ifdef _WIN32
  // Widens byte by byte, which keeps plain ASCII mode letters such as "rb" unchanged.
  std::wstring wideMode(mode, mode + std::strlen(mode));
  return _wfopen(path.c_str(), wideMode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

std::FILE* createExclusively(const fs::path& path) {
#ifdef _WIN32
  int fd = _wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
  return fd < 0 ? nullptr : _fdopen(fd, "wb");
#else
  // O_EXCL makes open fail with EEXIST when the name exists, which create() relies on to try
  // another name; 0666 is still reduced by the umask.
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (!file) close(fd);
  return file;
#endif
}

ReplacingFile::ReplacingFile(fs::path target, TemporaryNamer temporaryName)
    : target_(std::move(target)), temporaryName_(std::move(temporaryName)) {}

ReplacingFile::~ReplacingFile() { discard(); }

std::string ReplacingFile::create() {
  int failure = 0;
  for (int attempt = 0; attempt < 100 && !out_; ++attempt) {
    temporary_ = fs::u8path(temporaryName_(target_.u8string()));
    // Cleared so that a failure that sets no errno leaves 0, which systemReason reports as EIO.
    errno = 0;
    out_ = createExclusively(temporary_);
    failure = errno;
    // A name someone else holds is left alone; another is tried.
    if (!out_ && failure != EEXIST) break;
  }
  if (out_) return {};
  // Cleared so that discard() never removes a file this object did not create.
  temporary_.clear();
  return systemReason(failure);
}

void ReplacingFile::write(const void* bytes, std::size_t count) {
  // Once a write has failed, later ones are skipped so that failure_ keeps the first errno.
  if (!out_ || failure_ || count == 0) return;
  errno = 0;
  if (std::fwrite(bytes, 1, count, out_) != count) failure_ = errno ? errno : EIO;
}

std::string ReplacingFile::commit(const fs::perms* permissions) {
  std::string reason;
  // commit() without a successful create() has no stream; failure_ is then usually 0, giving EIO's
  // reason.
  if (!out_) reason = systemReason(failure_);
  if (reason.empty() && failure_) reason = systemReason(failure_);
  if (reason.empty()) {
    errno = 0;
    if (std::fflush(out_) != 0) reason = systemReason(errno);
  }
  if (out_) {
    errno = 0;
    int closed = std::fclose(out_);
    // Nulled at once so that discard() below cannot close the stream twice.
    out_ = nullptr;
    if (closed != 0 && reason.empty()) reason = systemReason(errno);
  }
  std::error_code error;
  if (reason.empty() && permissions) {
    fs::permissions(temporary_, *permissions, error);
    if (error) reason = error.message();
  }
  if (reason.empty()) {
    fs::rename(temporary_, target_, error);
    if (error) reason = error.message();
  }
  if (reason.empty()) {
    temporary_.clear();
    return {};
  }
  // Any failure removes the temporary file and leaves the target untouched.
  discard();
  return reason;
}

void ReplacingFile::discard() {
  if (out_) std::fclose(out_);
  out_ = nullptr;
  if (!temporary_.empty()) {
    std::error_code ignored;
    fs::remove(temporary_, ignored);
    temporary_.clear();
  }
}
