#pragma once

// Test support: a tape as a run of bit cells, and its modulation into an
// unsigned 8-bit recording with 127 as the zero line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/synth/tape_layout.h"

namespace synth {

// Where a block was laid on the tape, in bit cells.
struct BlockOnTape {
  std::size_t leaderStart;  // first cell of the leader before the block
  std::size_t start;        // the start bit of its sync byte
  BlockLayout layout;

  // The cell of a bit of a byte of one of the block's fields, framed 8N1:
  // bit 0 is the
  // start bit, 1 to 8 the data bits least significant first, 9 the stop bit.
  std::size_t cell(Field field, std::size_t byte = 0, int bit = 0) const {
    return start + 10 * (layout.offset(field) + byte) + static_cast<std::size_t>(bit);
  }
  std::size_t end() const { return start + 10 * layout.total(); }
};

// How a byte is framed, as the BBC Micro's serial chip can: 7 or 8 data
// bits, parity 'N', 'E' or 'O', 1 or 2 stop bits.
struct Frame {
  int dataBits = 8;
  char parity = 'N';
  int stopBits = 1;
};

// Bit cells: '1' (two cycles of the high tone), '0' (one cycle of the low
// tone), 'h' (one cycle of the high tone, half a cell long: a security
// cycle) and '.' (silence). Every cell lasts one bit time unless stretched,
// and plays at full amplitude unless faded. The tape remembers where it laid
// each block, so a test can damage a named bit instead of counting cells.
class Tape {
 public:
  Tape& leader(int bits) { return cells(std::string(bits, '1')); }
  Tape& silence(int bitCells) { return cells(std::string(bitCells, '.')); }
  Tape& cells(const std::string& cells);
  // A start bit 0, eight data bits least significant first, a stop bit 1.
  Tape& byte(uint8_t value);
  Tape& bytes(const std::vector<uint8_t>& values);
  // A start bit 0, the data bits least significant first, the parity bit,
  // the stop bits.
  Tape& framed(uint8_t value, const Frame& frame);
  Tape& framedBytes(const std::vector<uint8_t>& values, const Frame& frame);
  // At 300 baud: each bit of the frames four cells long (four cycles of
  // the low tone for a 0, eight of the high for a 1).
  Tape& slowBytes(const std::vector<uint8_t>& values, const Frame& frame = {});
  Tape& slowBlock(const BlockSpec& block, int leaderBits = kBlockLeader);
  // Single cycles: '0' a cycle of the low tone, '1' one of the high tone.
  Tape& cycles(const std::string& cycles);
  Tape& block(const BlockSpec& block, int leaderBits = kBlockLeader, const Frame& frame = {});
  Tape& file(const CassetteFile& file, int leaderBits = kBlockLeader);

  // Damage: one cell replaced, its duration multiplied, a run of cells
  // played at a fraction of the amplitude, everything from a cell on cut.
  Tape& set(std::size_t cell, char symbol);
  Tape& stretch(std::size_t cell, double factor);
  Tape& fade(std::size_t firstCell, std::size_t count, double gain);
  Tape& cut(std::size_t cell);

  const std::string& symbols() const { return symbols_; }
  // The blocks in the order they were laid, whole or cut.
  const std::vector<BlockOnTape>& blocks() const { return blocks_; }
  // Cell durations in bit times and gains; empty while all are 1.
  const std::vector<double>& durations() const { return durations_; }
  const std::vector<double>& gains() const { return gains_; }

  // Calibration needs 250 bits of steady leader; recovery after a damaged
  // block needs that much again after the damage.
  static constexpr int kBlockLeader = 600;

 private:
  std::string symbols_;
  std::vector<BlockOnTape> blocks_;
  std::vector<double> durations_;
  std::vector<double> gains_;
};

struct Modulation {
  int rate = 44100;
  double baud = 1200;   // the low tone is at baud, the high at twice it
  bool square = false;
  double amplitude = 100;  // peak, in sample steps
  bool invert = false;
  int dcOffset = 0;
  double speed = 1.0;  // above 1: the tape runs fast
  // Wow: the speed swings sinusoidally by this fraction, at wowHz.
  double wow = 0;
  double wowHz = 0.5;
  double noise = 0;    // standard deviation of Gaussian noise, in sample steps
  unsigned seed = 1;
};

// The tape's bit sequence apart from the length of its carriers and gaps,
// in cycles ('L' a cycle of the low tone, 'H' one of the high tone): what
// lies between carriers (20 bits or more of the high tone) and silences,
// from its first low cycle to its last. Two tapes that give the same play
// the same bytes, in the same framings, with the same odd cycles.
std::vector<std::string> framedSegments(const Tape& tape);

std::vector<uint8_t> modulate(const Tape& tape, const Modulation& how);
// The same wave unquantised, 0 being the zero line, in the amplitude's
// units.
std::vector<float> modulateLevels(const Tape& tape, const Modulation& how);

// The first sample of a cell of an unstretched tape played without wow.
std::size_t sampleOfCell(std::size_t cell, const Modulation& how);

}  // namespace synth
