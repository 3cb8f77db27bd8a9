/*
 * Finds framed bytes in a run of cells. find tries each of the first few 0 cells as a first start
 * bit and each of four framings, framing at most kCellsCompared cells with frameUpTo and scoring
 * the result. It then frames the whole run once from the best start with the best framing, and
 * names it from its bytes. frameUpTo skips 1 cells to the next start bit, reads data bits least
 * significant first, then checks the parity and stop bits. A frame that fails is counted and the
 * search moves one cell on.
 */
#include "decoder/blocks/frame_finder.h"

#include <algorithm>
#include <limits>

namespace frames {

namespace {

// At most this many 0 cells are tried as the first start bit.
constexpr std::size_t kStartsTried = 4;
// The framing is decided on the cells of about this many frames; the whole
// stretch is then framed once, by the one chosen.
constexpr std::size_t kCellsCompared = 64 * 11;

const Framing kFramings[] = {
    {8, Framing::Parity::None, 1},
    {8, Framing::Parity::None, 2},
    {8, Framing::Parity::Even, 1},
    {8, Framing::Parity::Odd, 1},
};

bool parityHolds(unsigned ones, Framing::Parity parity) {
  // `ones` counts the data bits with the parity bit, so even parity holds when the total is even.
  // It is only called for a framing that has parity.
  return parity == Framing::Parity::Even ? ones % 2 == 0 : ones % 2 == 1;
}

// A score to compare framings by: frames that fit, less those that fail;
// then fewer idle cells between them.
struct Score {
  long fit;
  std::size_t idle;
  // Fit decides first; between equal fits, the framing with fewer idle cells wins.
  bool operator>(const Score& o) const { return fit != o.fit ? fit > o.fit : idle < o.idle; }
};

}  // namespace

std::string nameOf(const Framing& f) {
  char parity = f.parity == Framing::Parity::None ? 'N' : f.parity == Framing::Parity::Even ? 'E' : 'O';
  return std::to_string(f.dataBits) + parity + std::to_string(f.stopBits);
}

namespace {
Found frameUpTo(const std::vector<Cell>& cells, std::size_t from, const Framing& framing, std::size_t end);
}  // namespace

std::string nameOf(const Framing& framing, const std::vector<uint8_t>& bytes) {
  // Only 8-bit frames without parity, in a run long enough to judge, can be renamed as 7-bit ones.
  if (bytes.size() < kShortestStretch || framing.parity != Framing::Parity::None || framing.dataBits != 8)
    return nameOf(framing);
  bool even = true, odd = true, topSet = false, topClear = false;
  for (uint8_t b : bytes) {
    // An even count of ones over all eight bits means the top bit keeps even parity with the seven
    // below it.
    bool balanced = __builtin_popcount(b) % 2 == 0;
    even = even && balanced;
    odd = odd && !balanced;
    (b & 0x80 ? topSet : topClear) = true;
  }
  // A parity bit that never changes tells nothing: memory cleared to 0 is
  // no text.
  if ((!even && !odd) || !topSet || !topClear) return nameOf(framing);
  // For example, 8N1 bytes that all have even weight become "7E1", and 8N2 ones become "7E2".
  return std::string("7") + (even ? "E" : "O") + std::to_string(framing.stopBits);
}

Found frame(const std::vector<Cell>& cells, std::size_t from, const Framing& framing) {
  return frameUpTo(cells, from, framing, cells.size());
}

namespace {
Found frameUpTo(const std::vector<Cell>& cells, std::size_t from, const Framing& framing, std::size_t end) {
  Found found;
  found.framing = framing;
  found.firstCell = found.endCell = from;
  const std::size_t bits = static_cast<std::size_t>(framing.bits());
  std::size_t at = from, run = 0;
  bool first = true;
  while (at < end) {
    while (at < end && cells[at].value == 1) ++at;  // idle, or the carrier
    // A frame that would run past `end` is not read, so a partial frame at the end is dropped.
    if (at + bits > end) break;
    unsigned value = 0, ones = 0;
    for (int b = 0; b < framing.dataBits; ++b)
      if (cells[at + 1 + static_cast<std::size_t>(b)].value) {
        value |= 1u << b;
        ++ones;
      }
    std::size_t next = at + 1 + static_cast<std::size_t>(framing.dataBits);
    bool fits = true;
    if (framing.parity != Framing::Parity::None) fits = parityHolds(ones + cells[next++].value, framing.parity);
    for (int s = 0; s < framing.stopBits; ++s) fits = fits && cells[next++].value == 1;
    if (!fits) {
      ++found.badFrames;
      run = 0;
      // Stepping one cell lets the search start again from the next 0 cell after this failed start
      // bit.
      ++at;
      continue;
    }
    if (first) found.firstCell = at;
    first = false;
    found.bytes.push_back(static_cast<uint8_t>(value));
    found.byteCell.push_back(at);
    // `run` counts well-framed bytes since the last failure.
    found.longestRun = std::max(found.longestRun, ++run);
    at = next;
    found.endCell = at;
  }
  found.name = nameOf(framing);
  return found;
}
}  // namespace

Found find(const std::vector<Cell>& cells) {
  Score bestScore{std::numeric_limits<long>::min(), 0};
  std::size_t bestStart = 0;
  Framing bestFraming;
  std::size_t starts = 0;
  for (std::size_t at = 0; at < cells.size() && starts < kStartsTried; ++at) {
    if (cells[at].value != 0) continue;
    ++starts;
    for (const Framing& framing : kFramings) {
      Found f = frameUpTo(cells, at, framing, std::min(cells.size(), at + kCellsCompared));
      std::size_t idle = 0;
      for (std::size_t i = 1; i < f.byteCell.size(); ++i)
        idle += f.byteCell[i] - f.byteCell[i - 1] - static_cast<std::size_t>(framing.bits());
      // Each bad frame costs four good ones. For example, 60 bytes with 3 bad frames score 48.
      Score score{static_cast<long>(f.bytes.size()) - 4 * static_cast<long>(f.badFrames), idle};
      if (score > bestScore) {
        bestScore = score;
        bestStart = at;
        bestFraming = framing;
      }
    }
  }
  // With no 0 cell there is no start bit, so nothing is framed.
  if (starts == 0) return Found();
  // The chosen framing is applied to every cell from the chosen start, past the compared window.
  Found best = frame(cells, bestStart, bestFraming);
  best.name = nameOf(best.framing, best.bytes);
  return best;
}

}  // namespace frames
