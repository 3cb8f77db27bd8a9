#pragma once

// Test support: UEF tape images read back, and rendered into a tape again,
// so that an image the decoder wrote can be decoded in its turn.

#include <cstdint>
#include <vector>

#include "tests/synth/tape.h"

namespace synth {

struct UefChunk {
  uint16_t id;
  std::vector<uint8_t> body;
};

// The chunks of an uncompressed UEF image after its 12-byte header. Throws
// std::runtime_error when the header is not a UEF one or a chunk is cut.
std::vector<UefChunk> uefChunks(const std::vector<uint8_t>& image);

// The image as a tape, chunk by chunk: 0x0100 bytes framed with a start and
// a stop bit; 0x0104 bytes in the framing its first three bytes give;
// 0x0110 cycles of the high tone; 0x0111 the same with a byte 0xAA between
// its two runs; 0x0112 a gap in half cycles of 1200 Hz; 0x0114 security
// cycles, the first bit the first cycle, 1 a cycle of the high tone (a
// half cycle, 'P', is played whole); 0x0116 a gap in seconds; 0x0117 the
// speed of the data after it (300 or 1200 baud). Other chunks are passed
// over, as readers do.
Tape tapeOfUef(const std::vector<uint8_t>& image);

// A UEF image of the tape, as an archivist's tool might write it: 20 bits
// of high tone or more as a carrier (0x0110), silence as a gap (0x0116),
// what lies between as bytes framed 8N1 (0x0100) where its cells frame so
// and as explicit bits (0x0102) where they do not, single cycles as security
// cycles (0x0114). Compressed with gzip when asked.
std::vector<uint8_t> uefOf(const Tape& tape, bool gzip = false);
// A UEF image of the chunks given, after the header.
std::vector<uint8_t> uefImage(const std::vector<UefChunk>& chunks);

}  // namespace synth
