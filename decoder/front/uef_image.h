#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "decoder/blocks/tape_events.h"
#include "decoder/input/uef_format.h"
#include "decoder/front/image_files.h"

// UEF tape images, the format BBC Micro and Electron emulators load: one
// image per recording (see image_files.h for its name and how it is
// written).
//
//   header: "UEF File!" 0, minor version 10, major version 0
//   chunks: id (2) | length (4) | body; little-endian
//     0x0000 origin: "wexlor VERSION" 0
//     for every framed byte the reader of every byte read after a carrier
//     (a block's where its checksums hold, as the block readers read it;
//     that reader's elsewhere, a failed block's too) and each block read to
//     its end that it did not see, in tape order:
//       0x0110 carrier: the tone before it, in cycles of the high tone
//                       (at most 65535 a chunk)
//       0x0116 gap:     in seconds, where the recording fell silent before
//                       it, between the carriers around the silence
//       0x0114 security cycles: odd cycles between the carrier and it
//       0x0100 data: its bytes (a block's from the sync byte to the data
//                    checksum), framed 8N1 or as 8N1 plays their bits
//                    (7E1, 7O1); or
//       0x0104 data in another framing: 8 'E' 1, 8 'O' 1 or 8 'N' 2 (also
//                    7E2 and 7O2, whose bits 8N2 plays), then the bytes
//       0x0114 security cycles: odd cycles after it, before the carrier
//     the dummy byte inside a carrier, 0xAA: a 0x0100 chunk of that byte
//     between the carriers around it (0x0111, a carrier with a dummy
//     byte, is dropped whole by some emulators, carrier and all)
//     0x0110 carrier and 0x0116 gap: what follows the last of them
//     0x0117 where the speed changes (300 or 1200 baud)
//   and, from a tape image read, its chunks that are not tape (who made it,
//   what is on it, position markers), after our origin chunk, where they
//   stood
//
// The tone and the silences come from the decoder's stretches; pieces of
// one stretch that follow one another are one chunk, as long as the tape
// has it. Nothing is written before the first data byte: a
// recording without any leaves an existing image alone.

class UefImages : public TapeHandler {
 public:
  // Where the images' bytes go: files, or elsewhere (the sound of -a plays
  // an image kept in memory).
  class Output {
   public:
    virtual ~Output() = default;
    // A recording's image begins, at its first data byte: false when it is
    // not to be written.
    virtual bool begin(const std::string& recording) = 0;
    // False once writing failed: nothing more is written of the image.
    virtual bool write(const uint8_t* bytes, std::size_t count) = 0;
    // The image is whole (as far as the recording went).
    virtual void finish(const RecordingEnd& end) = 0;
    virtual bool failed() const = 0;
  };

  // Images go to the folder (the current one when empty); messages to the
  // error stream, which must outlive this object.
  UefImages(std::ostream& errors, std::filesystem::path folder = {},
            TemporaryNamer temporaryName = randomTemporaryNames(".wexlor-"));
  // Images go to the output, which must outlive this object.
  explicit UefImages(Output& output);
  ~UefImages() override;

  bool enabled = false;

  void on(const RecordingStart& start) override;
  void on(const ToneStretch& tone) override;
  void on(const SilenceStretch& silence) override;
  void on(const BlockRead& read) override;
  void on(const ByteStretch& bytes) override;
  void on(const DummyByte& dummy) override;
  void on(const SecurityCycles& cycles) override;
  void on(const SpeedChange& change) override;
  void on(const ImageChunk& chunk) override;
  void on(const RecordingEnd& end) override;

  // Whether an image could not be written, or was refused.
  bool failed() const { return output_.failed(); }

 private:
  bool begin();
  void chunk(uint16_t id, const uint8_t* body, uint32_t size);
  // Bytes in their framing: 0x0100, or 0x0104 with the framing first.
  void data(const Framing& framing, const std::vector<uint8_t>& bytes, int baud);
  // 0x0117 where the speed changes.
  void speed(int baud);
  void write(const uint8_t* bytes, std::size_t count);
  // Writes the chunk of the stretch being held, if any.
  void flush();

  class Files;
  std::unique_ptr<Output> files_;  // when they are files
  Output& output_;
  std::string recording_;
  // Nothing is written before the first data byte, and nothing more once
  // the image was refused, could not be written, or is finished; the
  // chunks before the first data wait in `early_`.
  enum class Stage { Off, NotBegun, Writing } stage_ = Stage::Off;
  std::vector<uint8_t> early_;
  int baud_ = tones::kBaud;  // the speed the image is at
  // The bytes of the stretch being read, held until what follows shows
  // whether more of it come.
  bool open_ = false;
  Framing openFraming_;
  int openBaud_ = tones::kBaud;
  std::vector<uint8_t> openBytes_;
};
