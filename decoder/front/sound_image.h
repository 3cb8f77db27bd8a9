#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "decoder/blocks/tape_events.h"
#include "decoder/front/image_files.h"
#include "decoder/front/uef_image.h"

// The tape as sound again (-a): a 16-bit mono PCM WAV file at 44,100 Hz of
// each recording, NAME.tape.wav, named, refused and written like the images
// (see image_files.h), that a BBC Micro loads from a phone or a PC's
// headphone socket.
//
// It plays the reading the UEF image holds, whatever the input: the image
// is made in memory as -u makes it and then played as a UEF input is, so a
// recording, its UEF and its CSW give the same sound, and its flanks are
// the pulses -w writes of the UEF. Each half cycle of a tone is a lobe of a
// sine of its length, so the tones are clean and the flanks lie exactly
// between the samples where the rendering puts them; a pulse longer than a
// half cycle of 600 Hz is a gap, silent (at most a minute of it). The peak is
// -3 dB of full scale, with half a second of silence at each end.
class SoundImages : public TapeSink {
 public:
  // Files go to the folder (the current one when empty); messages to the
  // error stream, which must outlive this object.
  SoundImages(std::ostream& errors, std::filesystem::path folder = {},
              TemporaryNamer temporaryName = randomTemporaryNames(".wexlor-"));
  ~SoundImages() override;

  bool enabled = false;

  void handle(const TapeEvent& event) override;

  bool failed() const { return files_.failed(); }

  static constexpr int kRate = 44100;

 private:
  class Memory;
  void play(const RecordingEnd& end);

  ImageFiles files_;
  std::unique_ptr<Memory> memory_;
  UefImages uef_;
  RecordingStart start_;
};
