#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

// Sound files read through libsndfile, as a stream of unsigned 8-bit
// samples: the first channel of every frame, converted exactly as
// `sox -D IN -t u8 -c 1 OUT remix 1` does.

// Whether the first bytes of a file are those of a sound-file container. A
// raw recording can begin with anything; these magic numbers are long
// enough that a tape's leader does not make them.
bool looksLikeSoundFile(const unsigned char* bytes, std::size_t count);
constexpr std::size_t kSniffBytes = 32;

// Integer PCM as libsndfile delivers it, left-aligned in 32 bits: rounded to
// the top byte, the top value kept from wrapping, then offset to unsigned.
inline uint8_t unsignedSample(int32_t leftAligned) {
  int64_t rounded = (static_cast<int64_t>(leftAligned) + (1 << 23)) >> 24;
  return static_cast<uint8_t>((rounded > 127 ? 127 : rounded) + 128);
}

// The same for 16-bit PCM read as 16-bit samples, (s + 128) >> 8 kept from
// wrapping, plus 128, worked out in 16-bit offset binary: the top byte, plus
// one when the bit below it is set, at most 255. Every operation is 16 bits
// wide, so a loop of it vectorises.
inline uint8_t unsignedSample16(int16_t sample) {
  uint16_t offset = static_cast<uint16_t>(static_cast<uint16_t>(sample) ^ 0x8000u);
  uint16_t rounded = static_cast<uint16_t>((offset >> 8) + ((offset >> 7) & 1));
  return static_cast<uint8_t>(rounded > 255 ? 255 : rounded);
}

// Floating-point data, full scale at 1, as 32-bit integers first.
uint8_t unsignedSampleFloat(float sample);

class SoundFile : public std::streambuf {
 public:
  ~SoundFile() override;

  // Opens a sound file by name, or one whose first bytes have been read
  // from a stream already (prefix) and whose rest follows in the stream
  // buffer, which must outlive it. Returns null with the library's reason
  // when it cannot be read. A file opened by name can be read from another
  // of its channels than the first (counting from 0).
  static std::unique_ptr<SoundFile> open(const std::string& path, std::string& failure, int channel = 0);
  static std::unique_ptr<SoundFile> open(const std::string& prefix, std::streambuf& rest,
                                         std::string& failure);

  // Why reading stopped before the end of the file; empty when it did not.
  const std::string& readFailure() const { return readFailure_; }

  // From now on, keep the samples of each read at full resolution too.
  void keepFullResolution() { keepWide_ = true; }
  // The samples behind the bytes of the latest read, one for each, in the
  // bytes' scale (their code minus 127) but with the fraction the bytes
  // lose; empty unless kept.
  const std::vector<float>& fullResolution() const { return wide_; }

  // What the file's header says: its container and encoding in words (such
  // as "WAV, 16-bit PCM"), its sample rate and its number of channels.
  const std::string& formatName() const { return formatName_; }
  int sampleRate() const { return sampleRate_; }
  int channels() const { return channels_; }

 protected:
  std::streamsize xsgetn(char* out, std::streamsize count) override;
  int_type underflow() override;

 private:
  struct Impl;
  explicit SoundFile(std::unique_ptr<Impl> impl);
  static std::unique_ptr<SoundFile> opened(std::unique_ptr<Impl> impl, std::string& failure, int channel = 0);
  std::size_t convert(unsigned char* out, std::size_t count);

  std::unique_ptr<Impl> impl_;
  std::string readFailure_;
  std::string formatName_;
  bool keepWide_ = false;
  std::vector<float> wide_;
  float singleWide_ = 0;
  int sampleRate_ = 0;
  int channels_ = 0;
  char single_ = 0;
};
