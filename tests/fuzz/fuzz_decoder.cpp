// Arbitrary bytes as a recording, decoded with saving, the catalogue and
// the UEF and CSW images on, into a scratch folder. The bytes follow a clean
// leader, so the decoder is calibrated when they begin, and are repeated to
// about 150 KB, so that blocks and bytes straddle the refills of the 64 KiB
// input buffer.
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
  start.name = "fuzz.raw";
  decoder.decode(start, input);
  // A second recording in the same run starts from the state the first left.
  std::istringstream again(std::string(reinterpret_cast<const char*>(data), size / 2));
  start.name = "again.raw";
  decoder.decode(start, again);
  // Every listing line that was begun has ended.
  std::string text = listing.str();
  if (!text.empty() && text.back() != '\n') __builtin_trap();
  // Start every input with an empty folder.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    std::filesystem::remove_all(entry.path());
  return 0;
}
