#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Repairing a checksum with the reader's confidences. The cassette checksum
// is CRC-16/XMODEM, whose polynomial 0x1021 is (x + 1) times another: every
// error of odd weight has a syndrome of the odd class, so a block with three
// bad bits matches some single flip one time in sixteen. Searching every bit
// would turn one badly damaged block in sixteen into a wrong block that
// passes its checksum. Only the least confident bits are candidates, then:
// each of the kCandidates alone, then each pair of them (36 trials, so a
// false match stays near 36 in 65536), and a repair is made only when exactly
// one trial makes the checksum hold.
namespace repair {

constexpr std::size_t kCandidates = 8;

// A bit of a span of bytes: byte index, and bit 0 the least significant.
struct BitIndex {
  std::size_t byte;
  int bit;
  bool operator==(const BitIndex& o) const { return byte == o.byte && bit == o.bit; }
};

// A span of `count` bytes whose last two are the CRC of those before them,
// high byte first, and the confidence of each of its bits (8 a byte, least
// significant first; 0 for a bit that could not be decided). Returns the
// bits to flip, one or two; none when the checksum holds already, when no
// trial mends it, or when more than one does.
std::vector<BitIndex> mend(const uint8_t* bytes, std::size_t count, const uint8_t* confidence);

}  // namespace repair
