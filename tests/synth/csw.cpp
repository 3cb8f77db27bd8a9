#include "tests/synth/csw.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace synth {

namespace {

uint32_t little(const std::vector<uint8_t>& bytes, std::size_t at, int size) {
  if (at + static_cast<std::size_t>(size) > bytes.size()) throw std::runtime_error("CSW header cut");
  uint32_t value = 0;
  for (int i = 0; i < size; ++i) value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

std::vector<uint8_t> inflated(const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> out;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::runtime_error("zlib");
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  uint8_t buffer[65536];
  int result;
  do {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    result = inflate(&z, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) {
      inflateEnd(&z);
      throw std::runtime_error("CSW data is not a whole zlib stream");
    }
    out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
  } while (result != Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

std::vector<uint32_t> decodedRle(const std::vector<uint8_t>& rle) {
  std::vector<uint32_t> pulses;
  for (std::size_t i = 0; i < rle.size();) {
    if (rle[i] != 0) {
      pulses.push_back(rle[i++]);
      continue;
    }
    pulses.push_back(little(rle, i + 1, 4));
    i += 5;
  }
  return pulses;
}

}  // namespace

CswImage readCsw(const std::vector<uint8_t>& file) {
  if (file.size() < 0x20 || std::memcmp(file.data(), "Compressed Square Wave\x1a", 23) != 0)
    throw std::runtime_error("not a CSW image");
  CswImage image;
  image.major = file[0x17];
  image.minor = file[0x18];
  std::size_t data;
  if (image.major == 1) {
    image.rate = little(file, 0x19, 2);
    image.compression = file[0x1B];
    image.firstHigh = file[0x1C] & 1;
    data = 0x20;
  } else {
    image.rate = little(file, 0x19, 4);
    image.declaredPulses = little(file, 0x1D, 4);
    image.compression = file[0x21];
    image.firstHigh = file[0x22] & 1;
    std::size_t extension = file.at(0x23);
    const char* application = reinterpret_cast<const char*>(&file.at(0x24));
    image.application.assign(application, strnlen(application, 16));
    data = 0x34 + extension;
  }
  if (data > file.size()) throw std::runtime_error("CSW header cut");
  std::vector<uint8_t> rle = image.compression == 2
                                 ? inflated(file.data() + data, file.size() - data)
                                 : std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(data), file.end());
  image.pulses = decodedRle(rle);
  return image;
}

std::vector<uint8_t> renderCsw(const CswImage& image, int amplitude) {
  std::vector<uint8_t> samples;
  bool high = image.firstHigh;
  for (uint32_t pulse : image.pulses) {
    samples.insert(samples.end(), pulse, static_cast<uint8_t>(127 + (high ? amplitude : -amplitude)));
    high = !high;
  }
  return samples;
}

std::vector<uint32_t> runLengths(const std::vector<uint8_t>& samples) {
  std::vector<uint32_t> runs;
  for (std::size_t i = 0; i < samples.size();) {
    std::size_t j = i;
    while (j < samples.size() && samples[j] == samples[i]) ++j;
    runs.push_back(static_cast<uint32_t>(j - i));
    i = j;
  }
  return runs;
}

}  // namespace synth
