#pragma once

// Test support: CSW (compressed square wave) tape images read back, and
// rendered into samples again, so that an image the decoder wrote can be
// decoded in its turn.

#include <cstdint>
#include <string>
#include <vector>

namespace synth {

struct CswImage {
  int major = 0, minor = 0;
  uint32_t rate = 0;
  uint32_t declaredPulses = 0;  // as the header gives it (2.0 only)
  uint8_t compression = 0;      // 1 RLE, 2 Z-RLE
  bool firstHigh = false;
  std::string application;      // (2.0 only) without its padding
  std::vector<uint32_t> pulses;
};

// Reads a CSW image of version 2.0 (RLE or Z-RLE) or 1.01 (RLE). Throws
// std::runtime_error when it is not one or is cut.
CswImage readCsw(const std::vector<uint8_t>& file);

// The pulses as unsigned 8-bit samples at the image's rate: a square wave
// of the amplitude around 127, starting at the level the flags give.
std::vector<uint8_t> renderCsw(const CswImage& image, int amplitude = 100);

// A CSW image of the pulses: version 2 or 1 (1.01), compression 1 (RLE) or
// 2 (Z-RLE, version 2 only); `extension` bytes of header extension.
std::vector<uint8_t> writeCsw(const std::vector<uint32_t>& pulses, uint32_t rate, bool firstHigh, int major = 2,
                              int compression = 2, std::size_t extension = 0);
// The tape played as a square wave at the rate, as a CSW 2.0 Z-RLE image.
std::vector<uint8_t> cswOf(const class Tape& tape, int rate = 44100);

// The run lengths of a recording's samples at the levels of a square wave
// (what a CSW image of a square wave holds).
std::vector<uint32_t> runLengths(const std::vector<uint8_t>& samples);

}  // namespace synth
