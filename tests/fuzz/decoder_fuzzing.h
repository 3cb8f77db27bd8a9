#pragma once

// What the decoder's fuzz targets share: a scratch folder for the files the
// decoder writes, a recording of a clean leader and then the input repeated
// to about 150 KB (so that blocks and bytes straddle the refills of the
// 64 KiB input buffer), and the decoder with every output on.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>

#include "decoder/blocks/recovery_reader.h"
#include "decoder/blocks/tape_decoder.h"
#include "decoder/front/catalogue.h"
#include "decoder/front/csw_image.h"
#include "decoder/front/listing.h"
#include "decoder/front/report.h"
#include "decoder/front/saved_files.h"
#include "decoder/front/uef_image.h"

inline std::filesystem::path scratchFolder(const char* name) {
  auto path = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(path);
  return path;
}

inline std::string recordingOf(const std::string& leader, const uint8_t* data, std::size_t size) {
  constexpr std::size_t kRecordingSize = 150'000;
  std::string recording = leader;
  if (size > 0) {
    recording.reserve(kRecordingSize + size);
    while (recording.size() < kRecordingSize) recording.append(reinterpret_cast<const char*>(data), size);
  }
  return recording;
}

// Saving (with .inf files), the catalogue and both images on, into the
// folder, and with `report` the report (-p) too; the listing and the
// messages captured.
struct DecoderWithEveryOutput {
  explicit DecoderWithEveryOutput(const std::filesystem::path& folder, bool report = false)
      : folder(folder),
        saved(errors, files, folder),
        catalogue(errors, files, folder),
        uef(errors, folder),
        csw(errors, folder),
        reports(errors, files, folder) {
    saved.enabled = saved.infFiles = catalogue.enabled = uef.enabled = csw.enabled = true;
    reports.enabled = report;
    for (TapeSink* sink : std::initializer_list<TapeSink*>{&listed, &files, &saved, &catalogue, &uef, &csw.tape()})
      sinks.add(*sink);
    if (report) {
      sinks.add(reports.take());
      sinks.add(reports.tape());
    }
  }

  // The taps the outputs read the signal from.
  SignalTaps taps() { return {&csw.signal(), reports.enabled ? &reports.samples() : nullptr}; }

  void decode(const RecordingStart& start, std::istream& input, const SampleReaders& reading = {}) {
    decoder.decode(start, input, reading, sinks, taps());
  }

  // Traps unless every listing line that was begun has ended; empties the
  // folder, so that every input starts with an empty one.
  void finish() {
    std::string text = listing.str();
    if (!text.empty() && text.back() != '\n') __builtin_trap();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove_all(entry.path());
  }

  std::filesystem::path folder;
  std::ostringstream listing, errors, debug;
  TapeDecoder decoder{debug};
  Listing listed{listing, ""};
  CassetteFiles files;
  SavedFiles saved;
  Catalogue catalogue;
  UefImages uef;
  CswImages csw;
  Reports reports;
  SinkList sinks;
};
