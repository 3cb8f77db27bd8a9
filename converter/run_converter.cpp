#include "converter/run_converter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>

#include "converter/basic_layouts.h"

namespace {

void printUsage(std::ostream& errors) {
  errors << "quenby - converts BBC BASIC files to and from PCBBCBASIC\n\n"
         << "Usage: quenby [-from|-to] infile outfile\n"
         << "Where: -from converts FROM BBC BASIC\n"
         << "       -to converts TO BBC BASIC\n";
}

std::string systemReason() { return std::strerror(errno ? errno : EIO); }

bool readWholeFile(const std::string& name, std::vector<uint8_t>& bytes,
                   std::ostream& errors) {
  errno = 0;
  std::FILE* in = std::fopen(name.c_str(), "rb");
  if (!in) {
    errors << "quenby: cannot open \"" << name << "\": " << systemReason() << "\n";
    return false;
  }
  std::error_code ignored;
  auto size = std::filesystem::file_size(name, ignored);
  if (!ignored) bytes.reserve(static_cast<std::size_t>(size));
  unsigned char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  bool failed = std::ferror(in);
  std::fclose(in);
  if (failed) {
    errors << "quenby: cannot read \"" << name << "\": " << systemReason() << "\n";
    return false;
  }
  return true;
}

// Writes to a new file beside the target and renames it into place, so the
// target is never left half written and may be the input itself.
bool replaceFile(const std::string& name, const std::vector<uint8_t>& bytes,
                 std::ostream& errors, const TemporaryNamer& temporaryName) {
  std::string temporary;
  std::FILE* out = nullptr;
  for (int attempt = 0; attempt < 100 && !out; ++attempt) {
    temporary = temporaryName(name);
    errno = 0;
    out = std::fopen(temporary.c_str(), "wbx");
    if (!out && errno != EEXIST) break;
  }
  if (!out) {
    errors << "quenby: cannot create \"" << name << "\": " << systemReason() << "\n";
    return false;
  }
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  std::string reason = written ? std::string() : systemReason();
  if (std::fclose(out) != 0 && written) {
    written = false;
    reason = systemReason();
  }
  std::error_code renameError;
  if (written) std::filesystem::rename(temporary, name, renameError);
  if (!written || renameError) {
    if (renameError) reason = renameError.message();
    std::remove(temporary.c_str());
    errors << "quenby: cannot write \"" << name << "\": " << reason << "\n";
    return false;
  }
  return true;
}

}  // namespace

std::string randomTemporaryName(const std::string& target) {
  static std::random_device random;
  return target + ".quenby-" + std::to_string(random() % 1000000);
}

int runConverter(const std::vector<std::string>& args, std::ostream& errors,
                 const TemporaryNamer& temporaryName) {
  if (args.size() != 3 || (args[0] != "-from" && args[0] != "-to")) {
    printUsage(errors);
    return 1;
  }
  std::vector<uint8_t> program;
  if (!readWholeFile(args[1], program, errors)) return 1;
  Conversion result = args[0] == "-from" ? fromBbc(program) : toBbc(program);
  errors << result.messages;
  if (result.outcome == Outcome::NotAProgram) return 1;
  if (!replaceFile(args[2], result.output, errors, temporaryName)) return 1;
  return result.outcome == Outcome::Whole ? 0 : 1;
}
