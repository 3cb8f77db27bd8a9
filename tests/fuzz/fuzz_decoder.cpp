// Arbitrary bytes as a recording, decoded with saving, the catalogue and
// the UEF and CSW images on, into a scratch folder; as -u does, the reader of
// every framed byte reads beside the standard reader. The bytes follow a clean
// leader, so the decoder is calibrated when they begin, and are repeated to
// about 150 KB, so that blocks and bytes straddle the refills of the 64 KiB
// input buffer.
#include "tests/fuzz/decoder_fuzzing.h"
#include "tests/synth/tape.h"

namespace {

const std::string& leader() {
  static const std::string samples = [] {
    synth::Modulation how;
    how.rate = 9600;  // 8 samples a bit, like the seeds
    how.square = true;
    std::vector<uint8_t> wave = synth::modulate(synth::Tape().leader(300), how);
    return std::string(wave.begin(), wave.end());
  }();
  return samples;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path folder = scratchFolder("wexlor-fuzz-decoder");
  std::istringstream input(recordingOf(leader(), data, size));
  DecoderWithEveryOutput run(folder);
  RecordingStart start;
  start.name = "fuzz.raw";
  SampleReaders reading;
  reading.readers.push_back(RecoveryReader::makeForImages);
  run.decode(start, input, reading);
  // A second recording in the same run starts from the state the first left.
  std::istringstream again(std::string(reinterpret_cast<const char*>(data), size / 2));
  start.name = "again.raw";
  run.decode(start, again, reading);
  run.finish();
  return 0;
}
