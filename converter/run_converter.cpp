#include "converter/run_converter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "converter/basic_layouts.h"

namespace {

void printUsage(std::ostream& out) {
  out << "quenby - converts BBC BASIC files to and from PCBBCBASIC\n\n"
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

}  // namespace

int runConverter(const std::vector<std::string>& args, std::ostream& out, std::ostream& errors,
                 const TemporaryNamer& temporaryName) {
  // --help and --version answer at once, wherever they stand.
  for (const std::string& arg : args) {
    if (arg == "--help") {
      printUsage(out);
      return 0;
    }
    if (arg == "--version") {
      out << "quenby " << WEXLOR_VERSION << "\n";
      return 0;
    }
  }
  if (args.size() != 3 || (args[0] != "-from" && args[0] != "-to")) {
    printUsage(errors);
    return 1;
  }
  std::vector<uint8_t> program;
  if (!readWholeFile(args[1], program, errors)) return 1;
  Conversion result = args[0] == "-from" ? fromBbc(program) : toBbc(program);
  errors << result.messages;
  if (result.outcome == Outcome::NotAProgram) return 1;
  bool whole = result.outcome == Outcome::Whole;
  if (!writeOutput(args[2], result.output, whole, errors, temporaryName)) return 1;
  return whole ? 0 : 1;
}
