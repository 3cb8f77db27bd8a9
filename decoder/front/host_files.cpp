#include "decoder/front/host_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "decoder/blocks/block.h"
#include "common/replace_file.h"

std::string sanitiseName(const std::string& cassetteName) {
  std::string host = cassetteName;
  for (char& c : host) {
    unsigned code = static_cast<unsigned char>(c);
    if (code < 32 || code >= 128 || std::strchr("\\/:*?-", c)) c = '~';
  }
  return host;
}

std::string saveBlockData(const Block& block, const std::filesystem::path& file) {
  errno = 0;
  std::FILE* out = openFile(file, block.number == 0 ? "wb" : "ab");
  if (!out) return std::strerror(errno);
  std::size_t written =
      block.length ? std::fwrite(block.data(), 1, block.length, out) : 0;
  int writeErrno = written == block.length ? 0 : errno;
  if (std::fclose(out) != 0 && writeErrno == 0) writeErrno = errno ? errno : EIO;
  return writeErrno ? std::strerror(writeErrno) : std::string();
}
