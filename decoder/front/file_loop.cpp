#include "decoder/front/file_loop.h"

#include <cstring>
#include <memory>
#include <sstream>

#include "decoder/blocks/csw_source.h"
#include "decoder/blocks/recovery_reader.h"
#include "decoder/blocks/take_merger.h"
#include "decoder/blocks/tape_decoder.h"
#include "decoder/blocks/uef_source.h"
#include "decoder/input/recording.h"

RecordingReader::RecordingReader(TapeDecoder& decoder, std::istream* standardInput, std::ostream& errors,
                                 std::ostream& debug, std::vector<SourceMaker> sources)
    : decoder_(decoder),
      standardInput_(standardInput),
      errors_(errors),
      debug_(debug),
      sources_(std::move(sources)) {}

namespace {

std::unique_ptr<Recording> openRecording(const std::string& name, std::istream* standardInput, int channel,
                                         std::istringstream& nothing) {
  return name == kStandardInput ? Recording::over(standardInput ? *standardInput : nothing)
                                : Recording::open(name, channel);
}

// The readers of samples beside the standard reader: under -r the recovery
// reader, which also reads every framed byte; for a take of several without
// -r, the recovery reader as a reader of copies for the merge (and of every
// framed byte where an output wants them); for an output that wants every
// framed byte without -r, the recovery reader's reader of every framed byte
// alone.
SampleReaders readersFor(const RecordingStart& start) {
  SampleReaders readers;
  if (start.recovery)
    readers.readers.push_back(RecoveryReader::make);
  else if (start.copiesForMerge)
    readers.readers.push_back(RecoveryReader::makeForCopies(start.everyByte));
  else if (start.everyByte)
    readers.readers.push_back(RecoveryReader::makeForImages);
  return readers;
}

// The samples of a recording, read by the decoder's readers.
class Samples : public TapeSource {
 public:
  Samples(TapeDecoder& decoder, Recording& recording, const RecordingStart& start)
      : decoder_(decoder), recording_(recording), readers_(readersFor(start)) {
    if (readers_.readers.empty()) return;
    recording.keepFullResolution();
    Recording* source = &recording;
    readers_.fullResolution = [source](int count) { return source->fullResolution(static_cast<std::size_t>(count)); };
  }
  RecordingEnd play(const RecordingStart& start, TapeSink& out, const SignalTaps& taps) override {
    return decoder_.decode(start, recording_.samples(), readers_, out, taps);
  }

 private:
  TapeDecoder& decoder_;
  Recording& recording_;
  SampleReaders readers_;
};

// A CSW image, whose square wave the decoder's readers read.
class CswSource : public TapeSource {
 public:
  CswSource(TapeDecoder& decoder, Recording& recording, const RecordingStart& start)
      : readers_(readersFor(start)), tape_(decoder, recording.samples(), readers_) {}
  RecordingEnd play(const RecordingStart& start, TapeSink& out, const SignalTaps& taps) override {
    return tape_.play(start, out, taps);
  }

 private:
  SampleReaders readers_;
  CswTape tape_;
};

}  // namespace

// What one recording came to, and its messages.
struct RecordingReader::Outcome {
  bool ok = true;
  bool opened = true;
  std::size_t blocks = 0;
};

std::unique_ptr<TapeSource> RecordingReader::sourceFor(Recording& recording, const RecordingStart& start) {
  for (const SourceMaker& make : sources_)
    if (std::unique_ptr<TapeSource> source = make(recording, start)) return source;
  // Tape images are known by their content, as sound files are.
  const std::string& first = recording.firstBytes();
  if (recording.state() == Recording::State::Open && !recording.soundFile()) {
    if (UefTape::plainImage(first) || UefTape::gzipImage(first))
      return std::make_unique<UefTape>(recording.samples(), UefTape::gzipImage(first), debug_);
    if (CswTape::image(first)) return std::make_unique<CswSource>(decoder_, recording, start);
  }
  return std::make_unique<Samples>(decoder_, recording, start);
}

// Decodes one recording (or channel) into the sink; reports failures to
// open or read it. Says nothing of a recording without blocks: that is the
// caller's to say, for one recording or for the takes together.
RecordingReader::Outcome RecordingReader::decodeOne(Recording& recording, const std::string& name, int channel,
                                                    bool everyByte, bool copies, TapeSink& out,
                                                    const SignalTaps& taps, RecordingStart* started) {
  std::ostream& errors = errors_;
  Outcome outcome;
  if (recording.state() == Recording::State::CannotRead) {
    // A sound file that cannot be decoded is not read as raw noise.
    errors << "wexlor: cannot read \"" << name << "\": " << recording.failure() << std::endl;
    outcome.ok = false;
    outcome.opened = false;
    return outcome;
  }
  RecordingStart start;
  start.name = name;
  start.recovery = recovery;
  start.everyByte = everyByte;
  start.copiesForMerge = copies && !recovery;
  start.opened = recording.state() == Recording::State::Open;
  start.format = recording.formatName();
  start.sampleRate = recording.sampleRate();
  start.channel = channel;
  start.channels = recording.channels();
  std::unique_ptr<TapeSource> source = sourceFor(recording, start);
  start.firstPosition = decoder_.position();
  if (started) *started = start;
  RecordingEnd end = source->play(start, out, taps);
  decoder_.moveTo(end.end);
  outcome.blocks = end.blocks;
  std::string readFailure = end.readError ? std::strerror(end.readError) : recording.readFailure();
  outcome.opened = start.opened;
  if (!start.opened) {
    errors << "wexlor: cannot open \"" << name << "\": " << recording.failure() << std::endl;
    outcome.ok = false;
  } else if (!readFailure.empty()) {
    errors << "wexlor: cannot read \"" << name << "\": " << readFailure << std::endl;
    outcome.ok = false;
  } else if (!end.fault.empty()) {
    // A damaged tape image: what was read before the fault stands.
    errors << "wexlor: \"" << name << "\": " << end.fault << std::endl;
    outcome.ok = false;
  }
  return outcome;
}

static void noBlocks(std::ostream& errors, const std::string& name) {
  // No leader, or no block after it: most often a recording in a format
  // that is not raw samples, or a rate far from 22 to 48 kHz.
  errors << "wexlor: no blocks found in \"" << name << "\"" << std::endl;
}

bool RecordingReader::decode(const std::string& name, const OutputSinks& outputs) {
  std::istringstream nothing;
  std::unique_ptr<Recording> recording = openRecording(name, standardInput_, 1, nothing);
  Outcome outcome = decodeOne(*recording, name, 1, outputs.everyByte, false, outputs.recording, outputs.taps, nullptr);
  if (outcome.ok && outcome.blocks == 0) noBlocks(errors_, name);
  return outcome.ok;
}

bool RecordingReader::decodeTakes(const std::vector<std::string>& names, const OutputSinks& outputs) {
  TakeMerger merger(debug_);
  bool ok = true;
  RecordingStart first;
  bool anyOpened = false;
  for (const std::string& name : names) {
    std::istringstream nothing;
    std::unique_ptr<Recording> recording = openRecording(name, standardInput_, 1, nothing);
    int channels = recording->state() == Recording::State::Open ? recording->channels() : 1;
    if (name == kStandardInput && channels > 1) {
      // Standard input cannot be read twice.
      errors_ << "wexlor: standard input: only the first channel is read" << std::endl;
      channels = 1;
    }
    for (int channel = 1; channel <= channels; ++channel) {
      if (channel > 1) recording = openRecording(name, standardInput_, channel, nothing);
      bool opens = recording->state() == Recording::State::Open;
      // A take that cannot be opened is reported as a recording of its own
      // would be, and the others still merge.
      SinkList take;
      if (opens) {
        take.add(merger.take(name, channel));
        take.add(outputs.eachTake);
      } else {
        take.add(outputs.mergedTape);
      }
      RecordingStart start;
      // A take alone reads as without takes.
      bool several = names.size() > 1 || channels > 1;
      Outcome outcome = decodeOne(*recording, name, channel, outputs.everyByte, opens && several, take,
                                  outputs.taps, &start);
      ok &= outcome.ok;
      if (opens && !anyOpened) {
        first = start;
        first.channel = 1;
        anyOpened = true;
      }
    }
  }
  if (!anyOpened) return ok;
  if (merger.merge(outputs.mergedTape, first) == 0) noBlocks(errors_, first.name);
  return ok;
}
