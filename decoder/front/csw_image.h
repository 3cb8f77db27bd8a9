#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "decoder/blocks/tape_events.h"
#include "decoder/input/csw_format.h"
#include "decoder/front/image_files.h"

struct z_stream_s;

// CSW (compressed square wave) tape images: every pulse of a recording, so
// that a tape with its own loader, which no block reader can parse, still
// loads in an emulator. One image per recording (see image_files.h for its
// name and how it is written), also for a recording without blocks.
//
//   header, little-endian:
//     0x00 "Compressed Square Wave" | 0x16 0x1A | 0x17 major 2 | 0x18 minor 0
//     0x19 sample rate (4) | 0x1D pulses (4) | 0x21 compression 2 (Z-RLE)
//     0x22 flags: bit 0 when the first pulse is high | 0x23 extension 0
//     0x24 "wexlor VERSION", cut or padded with zero bytes to 16
//   then one zlib stream of the pulses' lengths in samples: a length of 1 to
//   255 as one byte, a longer one as 0 and four bytes.
//
// The sample rate is the recording's own when its file gives one, else the
// one its first leader implies (see timebase.h); the rate, the count and the
// flags are written into the header when the recording ends.

class CswImages : public TapeHandler, public SignalHandler {
 public:
  // Images go to the folder (the current one when empty); messages to the
  // error stream, which must outlive this object.
  CswImages(std::ostream& errors, std::filesystem::path folder = {},
            TemporaryNamer temporaryName = randomTemporaryNames(".wexlor-"));
  ~CswImages();

  bool enabled = false;

  // The events of both kinds it does not take stay the handlers' own.
  using TapeHandler::on;
  using SignalHandler::on;
  void on(const RecordingStart& start) override;
  void on(const Calibration& calibration) override;
  void on(const PulseBatch& batch) override;
  void on(const RecordingEnd& end) override;

  TapeSink& tape() { return *this; }
  // Registered for the pulses of the recordings it writes.
  SignalSink& signal() { return *this; }

  bool failed() const { return files_.failed(); }

 private:
  void compress(bool finish);
  void stop(const std::string& reason);

  ImageFiles files_;
  std::unique_ptr<ReplacingFile> file_;
  std::unique_ptr<z_stream_s> zlib_;
  std::vector<uint8_t> rle_;  // the pulses as RLE bytes, used_ of them so far
  std::size_t used_ = 0;
  std::vector<uint8_t> compressed_;
  int fileRate_ = 0;
  float firstFlankDistance_ = 0;
  uint64_t count_ = 0;
  bool firstHigh_ = false;
};
