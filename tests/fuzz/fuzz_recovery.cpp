// Arbitrary bytes as a recording read with the recovery reader (-r) beside
// the standard one, saving, the catalogue and both images on, into a scratch
// folder. As for the decoder's target, the bytes follow a clean leader (at
// 22050 Hz, where the recovery reader finds its rate) and are repeated to
// about 150 KB; the first byte chooses the rate the "file" gives, none or
// one of two, so both ways of finding the rate are fuzzed.
#include "tests/fuzz/decoder_fuzzing.h"
#include "tests/synth/tape.h"

namespace {

const std::string& leader() {
  static const std::string samples = [] {
    synth::Modulation how;
    how.rate = 22050;
    std::vector<uint8_t> wave = synth::modulate(synth::Tape().leader(300), how);
    return std::string(wave.begin(), wave.end());
  }();
  return samples;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path folder = scratchFolder("wexlor-fuzz-recovery");
  // The first byte chooses the rate; the rest is the recording.
  std::istringstream input(recordingOf(leader(), data + (size > 0), size > 0 ? size - 1 : 0));
  DecoderWithEveryOutput run(folder);
  RecordingStart start;
  start.name = "fuzz.wav";
  start.recovery = true;  // the listing lists stretches of data
  const int rates[] = {0, 22050, 44100};
  start.sampleRate = size > 0 ? rates[data[0] % 3] : 0;
  SampleReaders reading;
  reading.readers.push_back(RecoveryReader::make);
  run.decode(start, input, reading);
  run.finish();
  return 0;
}
