#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "decoder/blocks/tape_events.h"
#include "decoder/blocks/tape_source.h"

class Recording;
class TapeDecoder;

// The name that stands for standard input.
constexpr const char* kStandardInput = "-";

// Where what decoding finds goes: a recording of its own to every output;
// under -m each take to the outputs of takes (the CSW images, the report's
// timelines) and the merged tape to the others; and the signal of each
// recording or take to the outputs that registered for it.
struct OutputSinks {
  TapeSink& recording;
  TapeSink& eachTake;
  TapeSink& mergedTape;
  SignalTaps taps;
  // Whether one of them wants every framed byte on the tape, not only its
  // blocks.
  bool everyByte = false;
};

// Turns an opened recording into a source of tape events, or gives null
// when the recording is not of its kind. `start` says how it is to be read.
using SourceMaker = std::function<std::unique_ptr<TapeSource>(Recording& recording, const RecordingStart& start)>;

// Opens the recordings named on the command line, "-" for the standard
// input given (none reads as empty), and decodes them: one by one, or as
// the takes of one tape. Reports on the error stream when a recording cannot
// be opened or read, or holds no block.
class RecordingReader {
 public:
  // The decoder reads whatever no other source takes; `sources` are asked
  // first, in order. The decoder, the channels and the sinks given to each
  // call must outlive the reader.
  RecordingReader(TapeDecoder& decoder, std::istream* standardInput, std::ostream& errors, std::ostream& debug,
                  std::vector<SourceMaker> sources = {});

  // With the recovery reader too (-r), or not: each recording's start says
  // so to everything that reads or lists it.
  bool recovery = false;

  // Decodes one recording. Returns false when it could not be opened or
  // read.
  bool decode(const std::string& name, const OutputSinks& outputs);

  // Decodes the recordings as takes of one tape (-m): every channel of a
  // sound file with more than one is a take too. Returns false when one of
  // them could not be opened or read.
  bool decodeTakes(const std::vector<std::string>& names, const OutputSinks& outputs);

 private:
  struct Outcome;
  // `copies`: a take of several, whose blocks the standard reader fails on
  // are read through as copies for the merge.
  Outcome decodeOne(Recording& recording, const std::string& name, int channel, bool everyByte, bool copies,
                    TapeSink& out, const SignalTaps& taps, RecordingStart* started);
  std::unique_ptr<TapeSource> sourceFor(Recording& recording, const RecordingStart& start);

  TapeDecoder& decoder_;
  std::istream* standardInput_;
  std::ostream& errors_;
  std::ostream& debug_;
  std::vector<SourceMaker> sources_;
};
