#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder/signal/tones.h"

// Framed bytes in a run of bit cells that follows a carrier, whatever their
// framing. The BBC Micro's serial chip frames bytes only as 7E1, 7E2, 7O1,
// 7O2, 8N1, 8N2, 8E1 or 8O1; a 7-bit frame with its parity bit has the bits
// of an 8-bit frame whose top data bit is that parity bit, so the bits come
// as four framings: 8N1 (also 7E1, 7O1), 8N2 (also 7E2, 7O2), 8E1 and 8O1.
// The framing is the one most frames fit: a steady extra 1 after each stop
// bit is a second stop bit, a ninth bit that keeps even or odd parity is a
// parity bit; the 7-bit names where the top data bit keeps the parity of the
// others in every frame.
namespace frames {

// A cell as the demodulator read it.
struct Cell {
  uint8_t value = 1;
  uint8_t confidence = 0;
  double from = 0;
  bool faint = false;  // hardly any of either tone in it: silence, or noise
};

struct Found {
  Framing framing;         // as the bits are played: 8N1, 8N2, 8E1 or 8O1
  std::string name;        // as the tape means them: "8N1", "7E1", ...
  std::vector<uint8_t> bytes;
  std::vector<std::size_t> byteCell;  // the start bit of each byte's frame
  std::size_t firstCell = 0;          // the first frame's start bit
  std::size_t endCell = 0;            // after the last frame
  std::size_t badFrames = 0;          // frames whose stop or parity bits failed
  std::size_t longestRun = 0;         // well-framed bytes in a row, at most
};

// The shortest run of well-framed bytes that makes a stretch of data.
constexpr std::size_t kShortestStretch = 16;

// Frames the cells, starting at one of the first few start bits (0 cells)
// that the best framing fits from; cells before it are not frames (security
// cycles). A frame that fails is left out and the next start bit looked for.
Found find(const std::vector<Cell>& cells);

// Frames the cells as the given framing, from the start bit at `from`.
Found frame(const std::vector<Cell>& cells, std::size_t from, const Framing& framing);

// The framing's name and how the image stores it: "8N1", and for 0x0104
// chunks its data bits, parity letter and stop bits.
std::string nameOf(const Framing& framing);
// The name of bytes as the tape means them: 7E1 or 7O1 (7E2, 7O2) where
// bytes framed as 8N1 (8N2) are enough of them to tell, the top bit of every
// one keeps the even or odd parity of the seven below it, and it is set in
// some and clear in others.
std::string nameOf(const Framing& framing, const std::vector<uint8_t>& bytes);

}  // namespace frames
