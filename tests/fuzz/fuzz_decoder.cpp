// Arbitrary bytes as a recording, decoded with saving, the catalogue and
// the UEF image on, into a scratch folder. The bytes follow a clean leader, so the decoder is
// calibrated when they begin, and are repeated to about 150 KB, so that
// blocks and bytes straddle the refills of the 64 KiB input buffer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sstream>

#include "decoder/front/block_outputs.h"
#include "decoder/front/file_loop.h"
#include "decoder/front/uef_image.h"
#include "decoder/signal/signal_state.h"
#include "tests/synth/tape.h"

namespace {

constexpr std::size_t kRecordingSize = 150'000;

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
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / "wexlor-fuzz-decoder";
    std::filesystem::create_directories(path);
    return path;
  }();
  std::string recording = leader();
  if (size > 0) {
    recording.reserve(kRecordingSize + size);
    while (recording.size() < kRecordingSize) recording.append(reinterpret_cast<const char*>(data), size);
  }
  std::ostringstream listing, errors, debug;
  std::istringstream input(recording);
  auto state = std::make_unique<SignalState>(debug);
  BlockOutputs outputs(errors, folder);
  outputs.save = true;
  outputs.catalogue = true;
  UefImages images(errors, folder);
  images.enabled = true;
  std::unique_ptr<UefImage> image = images.forRecording("fuzz.raw", state->sampleCount);
  Decoded decoded = decodeStream(input, true, *state, outputs, listing, image.get());
  image->finish(decoded.end, *state);
  // A second recording in the same run starts from the state the first left.
  std::istringstream again(std::string(reinterpret_cast<const char*>(data), size / 2));
  decodeStream(again, true, *state, outputs, listing);
  // Start every input with an empty folder.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    std::filesystem::remove_all(entry.path());
  return 0;
}
