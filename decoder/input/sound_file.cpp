#include "decoder/input/sound_file.h"

#include <cmath>
#include <cstring>

// What every build shares: recognising a sound file by its first bytes,
// converting samples as sox does, and the stream the samples are read from.
// The reading itself is sound_file_sndfile.cpp's, or sound_file_absent.cpp's
// in a build without libsndfile.

namespace {

bool startsWith(const unsigned char* bytes, std::size_t count, std::size_t at, const char* magic,
                std::size_t size) {
  return at + size <= count && std::memcmp(bytes + at, magic, size) == 0;
}

}  // namespace

bool looksLikeSoundFile(const unsigned char* b, std::size_t n) {
  auto at = [&](std::size_t offset, const char* magic) {
    return startsWith(b, n, offset, magic, std::strlen(magic));
  };
  // RIFF-style and IFF-style containers name their form after the size.
  bool riff = at(0, "RIFF") || at(0, "RIFX") || at(0, "RF64") || at(0, "BW64");
  if (riff && at(8, "WAVE")) return true;
  if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC") || at(8, "8SVX"))) return true;
  // Sony Wave64 begins with a GUID whose first bytes spell "riff".
  if (startsWith(b, n, 0, "riff\x2E\x91\xCF\x11", 8)) return true;
  for (const char* magic : {"fLaC", "OggS", ".snd", "dns.", "caff", "NIST_1A", "Creative Voice File",
                            "wvpk", "ID3"})
    if (at(0, magic)) return true;
  // IRCAM: a version in either byte order.
  for (char version : {'\x01', '\x02', '\x03', '\x04'}) {
    const char little[] = {'\x64', '\xA3', version, '\x00'};
    const char big[] = {'\x00', version, '\xA3', '\x64'};
    if (startsWith(b, n, 0, little, 4) || startsWith(b, n, 0, big, 4)) return true;
  }
  return false;
}

uint8_t unsignedSampleFloat(float sample) {
  double scaled = static_cast<double>(sample) * 2147483648.0;
  int32_t value;
  if (!(scaled < 2147483647.0))
    value = scaled >= 2147483647.0 ? INT32_MAX : 0;  // NaN reads as silence
  else if (scaled <= -2147483648.0)
    value = INT32_MIN;
  else
    value = static_cast<int32_t>(std::lrint(scaled));
  return unsignedSample(value);
}

std::streamsize SoundFile::xsgetn(char* out, std::streamsize count) {
  std::streamsize done = 0;
  wide_.clear();
  if (count > 0 && gptr() < egptr()) {
    *out = *gptr();
    gbump(1);
    done = 1;
    if (keepWide_) wide_.push_back(singleWide_);
  }
  if (done < count)
    done += static_cast<std::streamsize>(
        convert(reinterpret_cast<unsigned char*>(out + done), static_cast<std::size_t>(count - done)));
  return done;
}

SoundFile::int_type SoundFile::underflow() {
  wide_.clear();
  if (convert(reinterpret_cast<unsigned char*>(&single_), 1) != 1) return traits_type::eof();
  singleWide_ = wide_.empty() ? 0 : wide_.back();
  setg(&single_, &single_, &single_ + 1);
  return traits_type::to_int_type(single_);
}
