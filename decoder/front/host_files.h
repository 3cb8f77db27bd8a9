#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <set>
#include <string>

struct Block;

// The host file name for a cassette name: every control character, every
// character of 128 and above, and \ / : * ? - become '~', so the name can
// never leave the output folder or name a drive.
std::string sanitiseName(const std::string& cassetteName);

// A sanitised name made a name every file system takes, on every platform
// alike: an empty name becomes "~"; a name Windows keeps for a device (CON,
// PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any case, with any
// extension) gets a '~' after the device's name ("CON~", "con~.txt"); a name
// ending in a dot or a space gets a '~' at its end.
std::string usableName(const std::string& hostName);

// The host names in use in one run. Names that differ only in case are the
// same name, as on Windows and macOS.
class HostNames {
 public:
  // The name for the next cassette file of a name: its sanitised, usable
  // name, or where that is in use the first of NAME~1, NAME~2, ... that is
  // not. The name returned is in use from then on.
  std::string claim(const std::string& cassetteName);
  // The first of BASE~1, BASE~2, ... in use neither in the run nor in the
  // folder, now in use.
  std::string claimFree(const std::string& base, const std::filesystem::path& folder);
  bool inUse(const std::string& hostName) const;

 private:
  void use(const std::string& hostName);
  std::set<std::string> used_;  // folded to lower case
  std::map<std::string, int> nextNumber_;  // the last N tried for a name
};

// Appends the block's data to a host file, which `creates` creates or
// empties. Returns an empty string on success, otherwise the system's
// reason for the failure.
std::string saveBlockData(const Block& block, const std::filesystem::path& file, bool creates);

// The line of a .inf file for a saved file, without its line ending: the
// cassette name (in double quotes where it holds a space or a double quote,
// a byte outside printable ASCII as '~'), the load and execution addresses
// and the length as 8 upper-case hexadecimal digits, then "L" for a locked
// file, separated by single spaces.
std::string infLine(const std::string& cassetteName, uint32_t load, uint32_t exec, uint32_t length, bool locked);
