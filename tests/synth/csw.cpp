/*
 * Reads and writes CSW tape images and converts between pulses and samples. readCsw parses a
 * version 1 or version 2 header, inflates the body when it uses Z-RLE compression, and expands the
 * run-length bytes into pulse lengths. writeCsw packs pulses into the same byte layout that
 * readCsw parses. renderCsw turns pulses into a square wave around 127. runLengths and cswOf go
 * the other way, from a modulated Tape to its run lengths and then to a CSW 2 image.
 */
#include "tests/synth/csw.h"

#include "tests/synth/tape.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace synth {

namespace {

// Little-endian value of `size` bytes. It throws, rather than reading past the end, when the bytes
// run out.
uint32_t little(const std::vector<uint8_t>& bytes, std::size_t at, int size) {
  if (at + static_cast<std::size_t>(size) > bytes.size()) throw std::runtime_error("CSW header cut");
  uint32_t value = 0;
  for (int i = 0; i < size; ++i) value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

// Inflates in 64 KiB pieces until Z_STREAM_END. Input that ends before the stream does makes
// inflate return an error, so a cut stream throws after the zlib state has been released.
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

// A nonzero byte is a pulse of that many samples. A zero byte is followed by a 4-byte
// little-endian length, so 05 gives 5 and 00 2C 01 00 00 gives 300. A long form that is cut
// throws.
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
  // Version 1 keeps a 2-byte rate at 0x19, the compression at 0x1B and flags at 0x1C, with data at
  // 0x20. Any other major number is read with the version 2 layout.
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
    // In version 2, 0x23 holds the length of the header extension. The 16-byte application name
    // follows at 0x24, and data starts after the extension at 0x34.
    std::size_t extension = file.at(0x23);
    const char* application = reinterpret_cast<const char*>(&file.at(0x24));
    // The name stops at its first zero byte, or after 16 bytes.
    image.application.assign(application, strnlen(application, 16));
    data = 0x34 + extension;
  }
  if (data > file.size()) throw std::runtime_error("CSW header cut");
  // Any compression value other than 2 is taken as plain RLE.
  std::vector<uint8_t> rle = image.compression == 2
                                 ? inflated(file.data() + data, file.size() - data)
                                 : std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(data), file.end());
  image.pulses = decodedRle(rle);
  return image;
}

// Each pulse becomes that many samples at 127 plus or minus the amplitude, alternating. With the
// default of 100 the levels are 227 and 27.
std::vector<uint8_t> renderCsw(const CswImage& image, int amplitude) {
  std::vector<uint8_t> samples;
  bool high = image.firstHigh;
  for (uint32_t pulse : image.pulses) {
    samples.insert(samples.end(), pulse, static_cast<uint8_t>(127 + (high ? amplitude : -amplitude)));
    high = !high;
  }
  return samples;
}

// Lengths of runs of equal sample values, so {227, 227, 27, 27, 27} gives {2, 3}. An empty
// recording gives no runs.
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

std::vector<uint8_t> writeCsw(const std::vector<uint32_t>& pulses, uint32_t rate, bool firstHigh, int major,
                              int compression, std::size_t extension) {
  std::vector<uint8_t> rle;
  for (uint32_t p : pulses) {
    // Pulses of 1 to 255 take one byte. Zero and longer pulses use the five-byte long form, which
    // decodedRle reads back unchanged.
    if (p >= 1 && p <= 255) {
      rle.push_back(static_cast<uint8_t>(p));
      continue;
    }
    rle.push_back(0);
    for (int i = 0; i < 4; ++i) rle.push_back(static_cast<uint8_t>(p >> (8 * i)));
  }
  std::vector<uint8_t> out(std::begin("Compressed Square Wave"), std::end("Compressed Square Wave") - 1);
  out.push_back(0x1A);
  auto put = [&out](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  if (major == 1) {
    // The magic and its terminator take 23 bytes, 0x00 to 0x16. Version 1.01 then takes 0x17 and
    // 0x18, the rate 0x19 and 0x1A, the compression 0x1B (always 1) and the flags 0x1C. Three zero
    // bytes bring the data to 0x20.
    out.push_back(1), out.push_back(1);
    put(rate, 2);
    out.push_back(1);
    out.push_back(firstHigh ? 1 : 0);
    put(0, 3);
  } else {
    // Version 2.0: the rate and the pulse count are 4 bytes each, so compression lands at 0x21,
    // flags at 0x22 and the extension length at 0x23, as readCsw expects.
    out.push_back(2), out.push_back(0);
    put(rate, 4);
    put(static_cast<uint32_t>(pulses.size()), 4);
    out.push_back(static_cast<uint8_t>(compression));
    out.push_back(firstHigh ? 1 : 0);
    out.push_back(static_cast<uint8_t>(extension));
    // The name is zero-padded to 16 bytes. The extension bytes that follow are all 0xEE.
    const char app[16] = "tapesynth";
    out.insert(out.end(), app, app + 16);
    out.insert(out.end(), extension, 0xEE);
  }
  if (compression != 2) {
    out.insert(out.end(), rle.begin(), rle.end());
    return out;
  }
  // compressBound sizes the buffer for the worst case. compress then sets `size` to the bytes
  // actually written.
  uLongf size = compressBound(static_cast<uLong>(rle.size()));
  std::vector<uint8_t> packed(size);
  if (compress(packed.data(), &size, rle.data(), static_cast<uLong>(rle.size())) != Z_OK)
    throw std::runtime_error("zlib");
  out.insert(out.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
  return out;
}

std::vector<uint8_t> cswOf(const Tape& tape, int rate) {
  Modulation how;
  how.rate = rate;
  how.square = true;
  std::vector<uint8_t> samples = modulate(tape, how);
  // The first level is high when the first sample is at or above 127; an empty recording starts
  // low.
  return writeCsw(runLengths(samples), static_cast<uint32_t>(rate), !samples.empty() && samples[0] >= 127);
}

}  // namespace synth
