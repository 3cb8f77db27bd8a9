/*
 * Drives the real tools through the shell from the current folder. minimodem turns a tape's
 * symbols into a WAV file, sox optionally mixes in noise, applies effects and converts to raw
 * 8-bit samples, and the wexlor binary is run with its output redirected to files. A reference
 * cassette of three files is also defined, with the listing and catalogue the decoder should
 * produce and a check of the files it saves.
 */
#include "tests/support/end_to_end.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tests/support/basic_program.h"
#include "tests/support/corpus.h"

namespace testing_support {

// Single quotes keep spaces and other shell characters in the path as part of one word.
std::string shellQuoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

int shell(const std::string& command) {
  int status = std::system(command.c_str());
  // A command that did not exit normally, for example one killed by a signal, is reported as 128.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

bool have(const char* tool) { return shell("command -v " + std::string(tool) + " >/dev/null 2>&1") == 0; }

void modulate(const synth::Tape& tape, const std::filesystem::path& wav) {
  if (tape.symbols().find('.') != std::string::npos)
    throw std::invalid_argument("minimodem cannot make silence");
  std::ofstream("tape.bits") << tape.symbols();
  // The symbols go through a file named tape.bits in the current folder. At 1200 bits per second
  // and 48000 samples per second, each bit is 40 samples.
  if (shell("minimodem --tx --quiet --binary-raw 1 --mark 2400 --space 1200 -R 48000 -v 0.7 -f " +
            shellQuoted(wav) + " 1200 < tape.bits") != 0)
    throw std::runtime_error("minimodem failed");
}

void makeRecording(const synth::Tape& tape, int rate, const std::string& effects,
                   const std::filesystem::path& out) {
  modulate(tape, "tape.wav");
  std::string input = "tape.wav";
  if (effects.find("NOISE") != std::string::npos) {
    // soxi supplies the tape's duration, so the noise is exactly as long as the tape it is mixed
    // with.
    if (shell("sox -D -R -n -r 48000 -c 1 -b 16 noise.wav synth \"$(soxi -D tape.wav)\" "
              "whitenoise lowpass 4000 vol 0.2") != 0)
      throw std::runtime_error("sox failed to make noise");
    input = "-m tape.wav noise.wav";
  }
  // Only when effects is exactly NOISE is nothing passed on to sox; any other string goes to sox
  // as its effects unchanged.
  std::string soxEffects = effects == "NOISE" ? "" : effects;
  std::string command = "sox -D -R " + input + " -t u8 -c 1 -r " + std::to_string(rate) + " " +
                        shellQuoted(out) + " " + soxEffects + " 2>/dev/null";
  if (shell(command) != 0) throw std::runtime_error("failed: " + command);
}

DecoderRun runProgram(const std::string& arguments) {
  // Copies the recordings in the current folder into the corpus before the binary reads them.
  corpus::keepRecordingsHere();
  DecoderRun run;
  run.status = shell(WEXLOR_BINARY " " + arguments + " >listing.txt 2>errors.txt");
  run.listing = readText("listing.txt");
  run.errors = readText("errors.txt");
  return run;
}

namespace {

// A tokenised BBC BASIC program of four blocks: REM lines and a loop.
std::vector<uint8_t> basicProgram() {
  using P = BasicProgram;
  P program;
  // Twenty REM lines, numbered 10 to 200, make the program long enough to need several blocks
  // before the loop at 300 to 340.
  for (unsigned n = 1; n <= 20; ++n)
    program.line(n * 10, P::kRem, " Line " + std::to_string(n) + " of a program saved to tape");
  program.line(300, P::kPrint, " \"HELLO FROM TAPE\"");
  program.line(310, {P::kFor, ' ', 'I', '%', '=', '1', ' ', P::kTo, ' ', '3'});
  program.line(320, {P::kPrint, ' ', 'I', '%'});
  program.line(330, {P::kNext});
  program.line(340, {P::kEnd});
  return program.bbc();
}

}  // namespace

const std::vector<synth::CassetteFile>& cassetteFiles() {
  // KEY-1 is the one locked file, which is why its listing flag is 81 and its catalogue entry
  // shows L.
  static const std::vector<synth::CassetteFile> files{
      {"PROGRAM", 0xFFFF0E00, 0xFFFF8023, basicProgram(), false},
      {"DATA", 0x1900, 0x1900, countingBytes(300, 3), false},
      {"KEY-1", 0x7C00, 0x7C00, countingBytes(10, 8), true},
  };
  return files;
}

synth::Tape cassette() {
  synth::Tape tape;
  // The cassette opens with a leader of 2400 and has a leader of 1200 after each file, including
  // the last.
  tape.leader(2400);
  for (const auto& file : cassetteFiles()) tape.file(file).leader(1200);
  return tape;
}

// DATA's 300 bytes split into 0x100 and 0x2c; KEY-1's 10 bytes show as a. PROGRAM's four blocks
// add up to 350 hex, the total in the catalogue.
const char kCassetteListing[] =
    "name\tload\texec\tblock\tlength\tflag (80=last)\n"
    "PROGRAM\tffff0e00\tffff8023\t0\t100\t0\n"
    "PROGRAM\tffff0e00\tffff8023\t1\t100\t0\n"
    "PROGRAM\tffff0e00\tffff8023\t2\t100\t0\n"
    "PROGRAM\tffff0e00\tffff8023\t3\t50\t80\n"
    "DATA\t1900\t1900\t0\t100\t0\n"
    "DATA\t1900\t1900\t1\t2c\t80\n"
    "KEY-1\t7c00\t7c00\t0\ta\t81\n";

const char kCassetteCatalogue[] =
    "\"PROGRAM\"          ffff0e00 ffff8023  350    0\"PROGRAM\"\n"
    "\"DATA\"                 1900     1900  12c    0\"DATA\"\n"
    "\"KEY-1\"         L      7c00     7c00    a    0\"KEY~1\"\n";

std::string cassetteDifferences(const std::filesystem::path& folder) {
  std::string differences;
  // Host names match cassetteFiles() by index; KEY-1 is expected to be saved as KEY~1. A missing
  // file and a file with the wrong contents are reported differently.
  const char* hostNames[] = {"PROGRAM", "DATA", "KEY~1"};
  for (std::size_t i = 0; i < 3; ++i) {
    std::filesystem::path file = folder / hostNames[i];
    if (!std::filesystem::exists(file)) differences += std::string("missing ") + hostNames[i] + "\n";
    else if (readFile(file) != cassetteFiles()[i].data) differences += std::string("wrong ") + hostNames[i] + "\n";
  }
  std::filesystem::path catalogue = folder / "__CATALOG__";
  // The catalogue must match kCassetteCatalogue byte for byte.
  if (!std::filesystem::exists(catalogue) || readText(catalogue) != kCassetteCatalogue)
    differences += "wrong __CATALOG__\n";
  return differences;
}

}  // namespace testing_support
