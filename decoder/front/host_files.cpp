/*
 * Turns cassette file names into host file names, and writes saved blocks and their .inf lines.
 * sanitiseName replaces unsafe characters, and usableName then steers clear of Windows device
 * names and of trailing dots or spaces. HostNames::claim runs both and adds a ~N suffix until the
 * name, folded to lower case, is unused in the run; claimFree also checks the folder on disk.
 * saveBlockData creates or appends to the file and returns the C library's error text.
 */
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
    // Example: "A/B-1" becomes "A~B~1", and a byte of 200 also becomes '~'.
    if (code < 32 || code >= 128 || std::strchr("\\/:*?-", c)) c = '~';
  }
  return host;
}

namespace {

// Lower-cases ASCII A-Z only, so names that differ only in that case compare equal; every other
// byte is untouched.
std::string folded(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// Whether a name (before its first dot) is one Windows keeps for a device.
bool deviceName(const std::string& stem) {
  static const char* const kDevices[] = {"con", "prn", "aux", "nul"};
  std::string name = folded(stem);
  for (const char* device : kDevices)
    if (name == device) return true;
  // Only COM1 to COM9 and LPT1 to LPT9 match: "com0" and "com10" are not devices here.
  return name.size() == 4 && (name.compare(0, 3, "com") == 0 || name.compare(0, 3, "lpt") == 0) && name[3] >= '1' &&
         name[3] <= '9';
}

}  // namespace

std::string usableName(const std::string& hostName) {
  if (hostName.empty()) return "~";
  std::string name = hostName;
  std::size_t dot = name.find('.');
  std::string stem = name.substr(0, dot);
  // Windows also reads "CON " and "CON ." as CON.
  std::size_t stemEnd = stem.find_last_not_of(' ') + 1;
  // For an all-space stem, find_last_not_of returns npos, and npos + 1 wraps to 0, so such a stem
  // is skipped. The '~' goes after the trimmed stem: "con .txt" becomes "con~ .txt".
  if (stemEnd > 0 && deviceName(stem.substr(0, stemEnd))) name.insert(stemEnd, "~");
  // This is checked after the device insert, so a name can get both marks: "nul." becomes
  // "nul~.~".
  if (name.back() == '.' || name.back() == ' ') name += '~';
  return name;
}

bool HostNames::inUse(const std::string& hostName) const { return used_.count(folded(hostName)) > 0; }

void HostNames::use(const std::string& hostName) { used_.insert(folded(hostName)); }

std::string HostNames::claim(const std::string& cassetteName) {
  // Example: claiming "DATA" three times gives "DATA", "DATA~1" and "DATA~2". nextNumber_ is keyed
  // by the folded base, so a later "data" goes on at "data~3".
  const std::string base = usableName(sanitiseName(cassetteName));
  std::string name = base;
  // Names are never given back, so the search goes on from where the last
  // one for the same name ended: a run of thousands of copies stays quick.
  int& n = nextNumber_[folded(base)];
  while (inUse(name)) name = base + "~" + std::to_string(++n);
  // The chosen name is marked used, not the base, so a later cassette named "NAME~1" gets a suffix
  // of its own.
  use(name);
  return name;
}

std::string HostNames::claimFree(const std::string& base, const std::filesystem::path& folder) {
  std::string name;
  std::error_code error;
  for (int n = 1;; ++n) {
    name = base + "~" + std::to_string(n);
    // symlink_status is used rather than status, so a link counts as taken even when its target is
    // gone. Unlike claim, the search starts again at 1 on every call.
    if (!inUse(name) && !std::filesystem::exists(std::filesystem::symlink_status(folder / name, error))) break;
  }
  use(name);
  return name;
}

std::string saveBlockData(const Block& block, const std::filesystem::path& file, bool creates) {
  // errno is cleared first so that the text returned comes from this open and not from an earlier
  // call.
  errno = 0;
  std::FILE* out = openFile(file, creates ? "wb" : "ab");
  if (!out) return std::strerror(errno);
  std::size_t written =
      block.length ? std::fwrite(block.data(), 1, block.length, out) : 0;
  // A short write keeps the errno that fwrite left. A zero-length block writes nothing and counts
  // as whole, but the file is still created or opened.
  int writeErrno = written == block.length ? 0 : errno;
  // A close failure is reported only when the write itself succeeded, so the first error wins. If
  // errno was not set, EIO stands in for it.
  if (std::fclose(out) != 0 && writeErrno == 0) writeErrno = errno ? errno : EIO;
  return writeErrno ? std::strerror(writeErrno) : std::string();
}

std::string infLine(const std::string& cassetteName, uint32_t load, uint32_t exec, uint32_t length, bool locked) {
  std::string name;
  for (char c : cassetteName) {
    unsigned code = static_cast<unsigned char>(c);
    // Here the cutoff is 127, so DEL also becomes '~', unlike in sanitiseName.
    name += code < 32 || code >= 127 ? '~' : c;
  }
  // A name holding a space, such as MY GAME, is written between double quotes.
  if (name.find_first_of(" \"") != std::string::npos) name = "\"" + name + "\"";
  char fields[40];
  // Three fields of 9 characters plus the terminator need 28 bytes, well within 40. Example: "
  // 00001900 00008023 00000400".
  std::snprintf(fields, sizeof fields, " %08X %08X %08X", static_cast<unsigned>(load), static_cast<unsigned>(exec),
                static_cast<unsigned>(length));
  return name + fields + (locked ? " L" : "");
}
