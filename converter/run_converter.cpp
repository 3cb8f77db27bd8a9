/*
 * Sends the command line to one of three jobs: converting a tokenised program between layouts with
 * -from or -to, listing it as text with -list, or tokenising a listing with -tokenise. Each job
 * reads the whole input into memory and passes it to the layout, listing or tokeniser code. It
 * reports what comes back on the error stream, then hands the result to writeOutput with whether
 * the outcome was Whole, which decides whether an existing output file may be replaced. A bad
 * command line prints the usage on the error stream and returns 1.
 */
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

// The error stream takes the default "\n"; --help passes kTextLineEnd instead, because standard
// output is written as bytes.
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
  // Cleared first, so that the reason printed after a failed open is not left over from an earlier
  // call.
  errno = 0;
  std::FILE* in = std::fopen(name.c_str(), "rb");
  if (!in) {
    errors << "quenby: cannot open \"" << name << "\": " << systemReason(errno) << "\n";
    return false;
  }
  std::error_code ignored;
  // The size only reserves space, and a failure to get it is ignored: the loop below reads until
  // fread returns 0, so an input whose size cannot be known, such as a pipe, is still read whole.
  auto size = std::filesystem::file_size(name, ignored);
  if (!ignored) bytes.reserve(static_cast<std::size_t>(size));
  unsigned char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  // fread returns 0 both at the end and on an error; ferror tells the two apart.
  bool failed = std::ferror(in);
  std::fclose(in);
  if (failed) {
    errors << "quenby: cannot read \"" << name << "\": " << systemReason(errno) << "\n";
    return false;
  }
  return true;
}

// A command line that cannot be run: what was wrong, then the usage.
int usageError(std::ostream& errors, const std::string& reason) {
  // An empty reason, as when there are no arguments at all, prints only the usage.
  if (!reason.empty()) errors << "quenby: " << reason << "\n";
  printUsage(errors);
  return 1;
}

// The messages about an input file. The converter's own messages stand as
// they always have, under a line that names the file; the notes name it on
// each line.
void report(std::ostream& errors, const std::string& name, const std::string& messages,
            const std::vector<std::string>& notes) {
  if (!messages.empty()) errors << "quenby: " << name << "\n" << messages;
  for (const std::string& note : notes) errors << "quenby: " << name << ": " << note << "\n";
}

// Gives one note, or none when nothing follows the program's end. For 12 bytes at offset 3000 with
// the fate "are not listed", the note reads "12 bytes after the program's end (at offset 3000) are
// not listed".
std::vector<std::string> trailingNotes(const Trailing& trailing, const char* fate) {
  if (trailing.count == 0) return {};
  return {std::to_string(trailing.count) + " bytes after the program's end (at offset " +
          std::to_string(trailing.at) + ") " + fate};
}

// What -list and -tokenise were asked: the mode and its options, in any
// order, then the files.
struct TextMode {
  std::string mode;  // "-list" or "-tokenise"
  bool pc = false;
  bool listoGiven = false;
  unsigned listo = 0;
  std::vector<std::string> files;
};

// The reason the command line cannot be run, or empty.
std::string parseTextMode(const std::vector<std::string>& args, TextMode& mode) {
  std::size_t i = 0;
  // Options end at the first argument that does not begin with '-', or that is a lone "-".
  // Everything from there on is taken as a file name, even if it starts with '-'.
  for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
    const std::string& arg = args[i];
    if (arg == "-list" || arg == "-tokenise") {
      // Repeating the same mode is accepted; only two different modes conflict.
      if (!mode.mode.empty() && mode.mode != arg) return mode.mode + " and " + arg + " cannot go together";
      mode.mode = arg;
    } else if (arg == "-pc") {
      mode.pc = true;
    } else if (arg == "-listo") {
      // Consumes the following argument as well, and the loop's own ++i then steps past it. Only a
      // single digit from 0 to listo::kHighest passes, so "10" or "-1" is refused.
      const std::string* n = ++i < args.size() ? &args[i] : nullptr;
      if (!n || n->size() != 1 || (*n)[0] < '0' || (*n)[0] > static_cast<char>('0' + listo::kHighest))
        return "-listo needs a number from 0 to " + std::to_string(listo::kHighest);
      mode.listo = static_cast<unsigned>((*n)[0] - '0');
      mode.listoGiven = true;
    } else if (arg == "-from" || arg == "-to") {
      // Reaching this point means -from or -to was not the first argument, since runConverter
      // handles them only there.
      return arg + " comes first and alone: quenby " + arg + " infile outfile";
    } else {
      return "unknown option " + arg;
    }
  }
  mode.files.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (mode.mode.empty()) return "no -from, -to, -list or -tokenise before the file names";
  if (mode.mode == "-list" && (mode.files.empty() || mode.files.size() > 2))
    return "-list takes infile and, if the listing goes to a file, outfile";
  // listoGiven catches "-listo 0", which leaves listo at its default of 0 and could not be told
  // apart by value.
  if (mode.mode == "-tokenise" && mode.listoGiven) return "-listo is for -list only";
  if (mode.mode == "-tokenise" && mode.files.size() != 2) return "-tokenise takes infile and outfile";
  return {};
}

int runList(const TextMode& mode, std::ostream& out, std::ostream& errors, const TemporaryNamer& temporaryName) {
  std::vector<uint8_t> program;
  const std::string& name = mode.files[0];
  if (!readWholeFile(name, program, errors)) return 1;
  Listed listed = listProgram(program, mode.pc, mode.listo, kTextLineEnd);
  std::vector<std::string> notes = listed.notes;
  for (std::string& note : trailingNotes(listed.trailing, "are not listed")) notes.push_back(std::move(note));
  report(errors, name, listed.messages, notes);
  // A NotAProgram outcome returns before any output, so no file is created or touched.
  if (listed.outcome == Outcome::NotAProgram) return 1;
  int status = listed.outcome == Outcome::Whole ? 0 : 1;
  // With a single file the listing goes to the output stream, and the stream's state after the
  // flush decides the status.
  if (mode.files.size() == 1) {
    out << listed.text;
    out.flush();
    if (out) return status;
    errors << "quenby: cannot write the listing: " << systemReason(errno) << "\n";
    return 1;
  }
  // Only a Whole listing may replace an existing file; a failed write gives 1 even when the
  // listing was Whole.
  return writeOutput(mode.files[1], listed.text, status == 0, errors, temporaryName) ? status : 1;
}

int runTokenise(const TextMode& mode, std::ostream& errors, const TemporaryNamer& temporaryName) {
  std::vector<uint8_t> text;
  if (!readWholeFile(mode.files[0], text, errors)) return 1;
  // The tokeniser's messages name the text's lines themselves, so they are printed as they are,
  // without report's heading line. Every outcome goes on to writeOutput.
  Conversion result = tokenise(text, mode.files[0], mode.pc);
  errors << result.messages;
  bool whole = result.outcome == Outcome::Whole;
  if (!writeOutput(mode.files[1], result.output, whole, errors, temporaryName)) return 1;
  return whole ? 0 : 1;
}

}  // namespace

// --help and --version are looked for before anything else is parsed, so they win over any error
// elsewhere on the command line.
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
  if (args.empty()) return usageError(errors, "");
  // Any first argument other than -from or -to, a bare file name included, is parsed as a -list or
  // -tokenise command line.
  if (args[0] != "-from" && args[0] != "-to") {
    TextMode mode;
    std::string wrong = parseTextMode(args, mode);
    if (!wrong.empty()) return usageError(errors, wrong);
    return mode.mode == "-list" ? runList(mode, out, errors, temporaryName) : runTokenise(mode, errors, temporaryName);
  }
  if (args.size() != 3) return usageError(errors, args[0] + " takes infile and outfile");
  std::vector<uint8_t> program;
  if (!readWholeFile(args[1], program, errors)) return 1;
  Conversion result = args[0] == "-from" ? fromBbc(program) : toBbc(program);
  // In the layout conversions, any bytes after the program's end are carried over unchanged.
  report(errors, args[1], result.messages, trailingNotes(result.trailing, "are copied as they are"));
  if (result.outcome == Outcome::NotAProgram) return 1;
  bool whole = result.outcome == Outcome::Whole;
  if (!writeOutput(args[2], result.output, whole, errors, temporaryName)) return 1;
  return whole ? 0 : 1;
}
