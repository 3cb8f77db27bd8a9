#include "decoder/front/file_loop.h"

#include <cstring>
#include <memory>
#include <sstream>

#include "decoder/blocks/tape_decoder.h"
#include "decoder/input/recording.h"

bool decodeRecording(const std::string& name, std::istream* standardInput, bool recovery,
                     TapeDecoder& decoder, std::ostream& errors) {
  std::istringstream nothing;
  std::unique_ptr<Recording> recording =
      name == kStandardInput ? Recording::over(standardInput ? *standardInput : nothing)
                             : Recording::open(name);
  if (recording->state() == Recording::State::CannotRead) {
    // A sound file that cannot be decoded is not read as raw noise.
    errors << "wexlor: cannot read \"" << name << "\": " << recording->failure() << std::endl;
    return false;
  }
  RecordingStart start;
  start.name = name;
  start.opened = recording->state() == Recording::State::Open;
  start.format = recording->formatName();
  start.sampleRate = recording->sampleRate();
  start.channels = recording->channels();
  Reading reading;
  reading.recovery = recovery;
  if (recovery) {
    recording->keepFullResolution();
    Recording* source = recording.get();
    reading.fullResolution = [source](int count) { return source->fullResolution(static_cast<std::size_t>(count)); };
  }
  RecordingEnd end = decoder.decode(start, recording->samples(), reading);
  std::string readFailure = end.readError ? std::strerror(end.readError) : recording->readFailure();
  if (!start.opened) {
    errors << "wexlor: cannot open \"" << name << "\": " << recording->failure() << std::endl;
  } else if (!readFailure.empty()) {
    errors << "wexlor: cannot read \"" << name << "\": " << readFailure << std::endl;
  } else if (end.blocks == 0) {
    // No leader, or no block after it: most often a recording in a format
    // that is not raw samples, or a rate far from 22 to 48 kHz.
    errors << "wexlor: no blocks found in \"" << name << "\"" << std::endl;
  }
  return start.opened && readFailure.empty();
}
