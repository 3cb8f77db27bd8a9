#pragma once

#include <iosfwd>
#include <istream>
#include <memory>

#include "decoder/blocks/tape_source.h"

// A UEF tape image read as the tape it holds, not as sound: its chunks
// become tape events directly, as a clean recording of the same tape would
// give them.
//
//   - the data chunks (0x0100, 0x0104, 0x0102) between two carriers or gaps
//     are one stream of framed bytes, read into blocks of the filing system
//     as a recording's are (see byte_stream.h);
//   - carriers (0x0110, 0x0111 with its dummy byte) are tone of so many
//     cycles, gaps (0x0112 in half cycles of the base frequency, 0x0116 in
//     seconds) silences; security cycles (0x0114), the speed (0x0117) and
//     the base frequency (0x0113) are read;
//   - chunks of information (0x0000 to 0x00FF, 0x0120, 0x0130, 0x0131) are
//     handed on to be copied; any other chunk is passed over, and counted
//     in the log.
//
// Positions are those of the image rendered at 44,100 Hz, as -w writes it,
// and so are the pulses it hands to the taps. A fault in the image ends the
// recording there, with what was read before it, and is named in
// RecordingEnd's `fault`.
class UefTape : public TapeSource {
 public:
  // Reads the image from the stream (gzip-compressed when `gzip`), which
  // must outlive this object; the log goes to the debug stream. Under -r
  // headers are checked, as the recovery reader checks them.
  UefTape(std::istream& image, bool gzip, std::ostream& debug);
  ~UefTape() override;
  RecordingEnd play(const RecordingStart& start, TapeSink& out, const SignalTaps& taps) override;

  // Whether the first bytes are those of a UEF image, plain or compressed
  // with gzip (whose content is known only once it is inflated).
  static bool plainImage(const std::string& firstBytes);
  static bool gzipImage(const std::string& firstBytes);

  // The rate of the rendering whose positions it gives.
  static constexpr int kRate = 44100;

 private:
  class Player;
  std::istream& image_;
  bool gzip_;
  std::ostream& debug_;
};
