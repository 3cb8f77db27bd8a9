// Arbitrary bytes as a recording read with the recovery reader (-r) beside
// the standard one, saving, the catalogue and both images on, into a scratch
// folder. As for the decoder's target, the bytes follow a clean leader (at
// 22050 Hz, where the recovery reader finds its rate) and are repeated to
// about 150 KB; the first byte chooses the rate the "file" gives, none or
// one of two, so both ways of finding the rate are fuzzed.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sstream>

#include "decoder/blocks/tape_decoder.h"
#include "decoder/front/catalogue.h"
#include "decoder/front/csw_image.h"
#include "decoder/front/listing.h"
#include "decoder/front/saved_files.h"
#include "decoder/front/uef_image.h"
#include "tests/synth/tape.h"

namespace {

constexpr std::size_t kRecordingSize = 150'000;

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
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / "wexlor-fuzz-recovery";
    std::filesystem::create_directories(path);
    return path;
  }();
  std::string recording = leader();
  if (size > 1) {
    recording.reserve(kRecordingSize + size);
    while (recording.size() < kRecordingSize) recording.append(reinterpret_cast<const char*>(data + 1), size - 1);
  }
  std::ostringstream listing, errors, debug;
  std::istringstream input(recording);
  TapeDecoder decoder(debug);
  Listing listed(listing);
  SavedFiles saved(errors, folder);
  Catalogue catalogue(errors, folder);
  UefImages uef(errors, folder);
  CswImages csw(errors, folder);
  saved.enabled = catalogue.enabled = uef.enabled = csw.enabled = true;
  for (TapeSink* sink : std::initializer_list<TapeSink*>{&listed, &saved, &catalogue, &uef, &csw})
    decoder.addSink(*sink);
  RecordingStart start;
  start.name = "fuzz.wav";
  const int rates[] = {0, 22050, 44100};
  start.sampleRate = size > 0 ? rates[data[0] % 3] : 0;
  Reading reading;
  reading.recovery = true;
  decoder.decode(start, input, reading);
  // Every listing line that was begun has ended.
  std::string text = listing.str();
  if (!text.empty() && text.back() != '\n') __builtin_trap();
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    std::filesystem::remove_all(entry.path());
  return 0;
}
