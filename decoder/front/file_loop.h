#pragma once

#include <iosfwd>
#include <string>
#include <vector>

class TapeDecoder;
class TapeSink;

// The name that stands for standard input.
constexpr const char* kStandardInput = "-";

// Opens the recordings named on the command line, "-" for the standard
// input given (none reads as empty), and decodes them: one by one, or as
// the takes of one tape. Reports on the error stream when a recording cannot
// be opened or read, or holds no block.
class RecordingReader {
 public:
  // What decoding finds goes to the outputs; under -m, the takes' own
  // outputs (their CSW images) take each take, the others the merged tape.
  // All must outlive the reader.
  RecordingReader(TapeDecoder& decoder, TapeSink& outputs, TapeSink& perTake, TapeSink& merged,
                  std::istream* standardInput, std::ostream& errors, std::ostream& debug);

  // With the recovery reader too (-r), or not.
  bool recovery = false;

  // Decodes one recording. Returns false when it could not be opened or
  // read.
  bool decode(const std::string& name);

  // Decodes the recordings as takes of one tape (-m): every channel of a
  // sound file with more than one is a take too. Returns false when one of
  // them could not be opened or read.
  bool decodeTakes(const std::vector<std::string>& names);

 private:
  TapeDecoder& decoder_;
  TapeSink& outputs_;
  TapeSink& perTake_;
  TapeSink& merged_;
  std::istream* standardInput_;
  std::ostream& errors_;
  std::ostream& debug_;
};
