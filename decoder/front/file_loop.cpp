#include "decoder/front/file_loop.h"

#include <cstring>
#include <memory>
#include <sstream>

#include "decoder/blocks/take_merger.h"
#include "decoder/blocks/tape_decoder.h"
#include "decoder/input/recording.h"

RecordingReader::RecordingReader(TapeDecoder& decoder, TapeSink& outputs, TapeSink& perTake, TapeSink& merged,
                                 std::istream* standardInput, std::ostream& errors, std::ostream& debug)
    : decoder_(decoder),
      outputs_(outputs),
      perTake_(perTake),
      merged_(merged),
      standardInput_(standardInput),
      errors_(errors),
      debug_(debug) {}

namespace {

std::unique_ptr<Recording> openRecording(const std::string& name, std::istream* standardInput, int channel,
                                         std::istringstream& nothing) {
  return name == kStandardInput ? Recording::over(standardInput ? *standardInput : nothing)
                                : Recording::open(name, channel);
}

// What one recording came to, and its messages.
struct Outcome {
  bool ok = true;
  bool opened = true;
  std::size_t blocks = 0;
};

}  // namespace

// Decodes one recording (or channel) into the sink; reports failures to
// open or read it. Says nothing of a recording without blocks: that is the
// caller's to say, for one recording or for the takes together.
static Outcome decodeOne(TapeDecoder& decoder, Recording& recording, const std::string& name, int channel,
                         bool recovery, TapeSink& out, std::ostream& errors, RecordingStart* started) {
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
  start.opened = recording.state() == Recording::State::Open;
  start.format = recording.formatName();
  start.sampleRate = recording.sampleRate();
  start.channel = channel;
  start.channels = recording.channels();
  Reading reading;
  reading.recovery = recovery;
  if (recovery) {
    recording.keepFullResolution();
    Recording* source = &recording;
    reading.fullResolution = [source](int count) { return source->fullResolution(static_cast<std::size_t>(count)); };
  }
  start.firstPosition = decoder.position();
  if (started) *started = start;
  RecordingEnd end = decoder.decode(start, recording.samples(), reading, &out);
  outcome.blocks = end.blocks;
  std::string readFailure = end.readError ? std::strerror(end.readError) : recording.readFailure();
  outcome.opened = start.opened;
  if (!start.opened) {
    errors << "wexlor: cannot open \"" << name << "\": " << recording.failure() << std::endl;
    outcome.ok = false;
  } else if (!readFailure.empty()) {
    errors << "wexlor: cannot read \"" << name << "\": " << readFailure << std::endl;
    outcome.ok = false;
  }
  return outcome;
}

static void noBlocks(std::ostream& errors, const std::string& name) {
  // No leader, or no block after it: most often a recording in a format
  // that is not raw samples, or a rate far from 22 to 48 kHz.
  errors << "wexlor: no blocks found in \"" << name << "\"" << std::endl;
}

bool RecordingReader::decode(const std::string& name) {
  std::istringstream nothing;
  std::unique_ptr<Recording> recording = openRecording(name, standardInput_, 1, nothing);
  Outcome outcome = decodeOne(decoder_, *recording, name, 1, recovery, outputs_, errors_, nullptr);
  if (outcome.ok && outcome.blocks == 0) noBlocks(errors_, name);
  return outcome.ok;
}

bool RecordingReader::decodeTakes(const std::vector<std::string>& names) {
  TakeMerger merger(debug_, recovery);
  bool ok = true;
  RecordingStart first;
  bool anyOpened = false;
  std::string firstName;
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
        take.add(perTake_);
      } else {
        take.add(merged_);
      }
      RecordingStart start;
      Outcome outcome = decodeOne(decoder_, *recording, name, channel, recovery, take, errors_, &start);
      ok &= outcome.ok;
      if (opens && !anyOpened) {
        first = start;
        first.channel = 1;
        anyOpened = true;
      }
    }
    if (firstName.empty()) firstName = name;
  }
  if (!anyOpened) return ok;
  std::size_t blocks = 0;
  struct Counter : public Outlet {
    std::size_t* blocks;
    void blockRead(const Block& b) override {
      ++*blocks;
      Outlet::blockRead(b);
    }
  } counter;
  counter.blocks = &blocks;
  counter.setTarget(&merged_);
  merger.merge(counter, first);
  if (blocks == 0) noBlocks(errors_, first.name);
  return ok;
}
