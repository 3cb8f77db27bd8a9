#include "converter/run_converter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "converter/basic_layouts.h"
#include "converter/basic_listing.h"
#include "converter/basic_tokeniser.h"

namespace {

void printUsage(std::ostream& out, const char* lineEnd = "\n") {
  out << "quenby - converts BBC BASIC files to and from PCBBCBASIC" << lineEnd << lineEnd
      << "Usage: quenby [-from|-to] infile outfile" << lineEnd
      << "Where: -from converts FROM BBC BASIC" << lineEnd
      << "       -to converts TO BBC BASIC" << lineEnd
      << "   or: quenby -list [-pc] [-listo N] infile [outfile]" << lineEnd
      << "   or: quenby -tokenise [-pc] infile outfile" << lineEnd;
}

// Text on standard output and in a listing ends its lines as the host's
// text does; standard output itself is written as bytes, so that a control
// code in a program's text goes out as it is.
#ifdef _WIN32
constexpr const char* kTextLineEnd = "\r\n";
#else
constexpr const char* kTextLineEnd = "\n";
#endif

bool readWholeFile(const std::string& name, std::vector<uint8_t>& bytes,
                   std::ostream& errors) {
  errno = 0;
  std::FILE* in = std::fopen(name.c_str(), "rb");
  if (!in) {
    errors << "quenby: cannot open \"" << name << "\": " << systemReason(errno) << "\n";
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
    errors << "quenby: cannot read \"" << name << "\": " << systemReason(errno) << "\n";
    return false;
  }
  return true;
}

// What -list and -tokenise were asked: their options, then the files.
struct TextMode {
  bool pc = false;
  unsigned listo = 0;
  std::vector<std::string> files;
};

bool parseTextMode(const std::vector<std::string>& args, bool takesListo, TextMode& mode) {
  std::size_t i = 1;
  for (; i < args.size(); ++i) {
    if (args[i] == "-pc") {
      mode.pc = true;
    } else if (takesListo && args[i] == "-listo") {
      if (++i == args.size()) return false;
      const std::string& n = args[i];
      if (n.empty() || n.size() > 1 || n[0] < '0' || n[0] > static_cast<char>('0' + listo::kHighest)) return false;
      mode.listo = static_cast<unsigned>(n[0] - '0');
    } else {
      break;
    }
  }
  mode.files.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return true;
}

int runList(const std::vector<std::string>& args, std::ostream& out, std::ostream& errors,
         const TemporaryNamer& temporaryName) {
  TextMode mode;
  if (!parseTextMode(args, true, mode) || mode.files.empty() || mode.files.size() > 2) {
    printUsage(errors);
    return 1;
  }
  std::vector<uint8_t> program;
  if (!readWholeFile(mode.files[0], program, errors)) return 1;
  Listed listed = listProgram(program, mode.pc, mode.listo, kTextLineEnd);
  errors << listed.messages;
  if (listed.outcome == Outcome::NotAProgram) return 1;
  if (mode.files.size() == 1) {
    out << listed.text;
    out.flush();
    if (out) return 0;
    errors << "quenby: cannot write the listing: " << systemReason(errno) << "\n";
    return 1;
  }
  return writeOutput(mode.files[1], listed.text, true, errors, temporaryName) ? 0 : 1;
}

int runTokenise(const std::vector<std::string>& args, std::ostream& errors, const TemporaryNamer& temporaryName) {
  TextMode mode;
  if (!parseTextMode(args, false, mode) || mode.files.size() != 2) {
    printUsage(errors);
    return 1;
  }
  std::vector<uint8_t> text;
  if (!readWholeFile(mode.files[0], text, errors)) return 1;
  Conversion result = tokenise(text, mode.files[0], mode.pc);
  errors << result.messages;
  bool whole = result.outcome == Outcome::Whole;
  if (!writeOutput(mode.files[1], result.output, whole, errors, temporaryName)) return 1;
  return whole ? 0 : 1;
}

}  // namespace

int runConverter(const std::vector<std::string>& args, std::ostream& out, std::ostream& errors,
                 const TemporaryNamer& temporaryName) {
  // --help and --version answer at once, wherever they stand.
  for (const std::string& arg : args) {
    if (arg == "--help") {
      printUsage(out, kTextLineEnd);
      return 0;
    }
    if (arg == "--version") {
      out << "quenby " << WEXLOR_VERSION << kTextLineEnd;
      return 0;
    }
  }
  if (!args.empty() && args[0] == "-list") return runList(args, out, errors, temporaryName);
  if (!args.empty() && args[0] == "-tokenise") return runTokenise(args, errors, temporaryName);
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
