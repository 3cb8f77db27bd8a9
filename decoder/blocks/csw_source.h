#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "decoder/blocks/tape_decoder.h"
#include "decoder/blocks/tape_source.h"

// A CSW image read as the pulses it holds: each pulse a half cycle of known
// length at the image's own rate, played as the square wave it describes to
// the decoder's readers, so that it reads as a recording would (and under
// -r by the recovery reader too). A fault in the image ends the recording
// there, with what was read before it, and is named in RecordingEnd's
// `fault`.
class CswTape : public TapeSource {
 public:
  // The decoder, the image's stream and the readers must outlive this
  // object.
  CswTape(TapeDecoder& decoder, std::istream& image, const SampleReaders& readers)
      : decoder_(decoder), image_(image), readers_(readers) {}

  // The most samples the image plays: six hours of tape at 44,100 Hz,
  // whatever rate it gives; the rest is not read, and RecordingEnd says so.
  static constexpr uint64_t kMostSamples = uint64_t{6} * 3600 * 44100;
  // A smaller bound, for a build whose every sample costs many times its
  // usual work (the fuzz targets').
  uint64_t mostSamples = kMostSamples;
  RecordingEnd play(const RecordingStart& start, TapeSink& out, const SignalTaps& taps) override;

  // Whether the first bytes are those of a CSW image.
  static bool image(const std::string& firstBytes);

 private:
  TapeDecoder& decoder_;
  std::istream& image_;
  const SampleReaders& readers_;
};
