#pragma once

// Test support: a tape as a run of bit cells, and its modulation into an
// unsigned 8-bit recording with 127 as the zero line.

#include <cstdint>
#include <string>
#include <vector>

#include "synth/tape_layout.h"

namespace synth {

// Bit cells: '1' (two cycles of the high tone), '0' (one cycle of the low
// tone) and '.' (silence).
class Tape {
 public:
  Tape& leader(int bits) { return cells(std::string(bits, '1')); }
  Tape& silence(int bitCells) { return cells(std::string(bitCells, '.')); }
  Tape& cells(const std::string& cells);
  // A start bit 0, eight data bits least significant first, a stop bit 1.
  Tape& byte(uint8_t value);
  Tape& bytes(const std::vector<uint8_t>& values);
  Tape& block(const BlockSpec& block, int leaderBits = kBlockLeader);
  Tape& file(const CassetteFile& file, int leaderBits = kBlockLeader);

  const std::string& symbols() const { return symbols_; }

  // Calibration needs 250 bits of steady leader; recovery after a damaged
  // block needs that much again after the damage.
  static constexpr int kBlockLeader = 600;

 private:
  std::string symbols_;
};

struct Modulation {
  int rate = 44100;
  double baud = 1200;   // the low tone is at baud, the high at twice it
  bool square = false;
  double amplitude = 100;  // peak, in sample steps
  bool invert = false;
  int dcOffset = 0;
  double speed = 1.0;  // above 1: the tape runs fast
  double noise = 0;    // standard deviation of Gaussian noise, in sample steps
  unsigned seed = 1;
};

std::vector<uint8_t> modulate(const Tape& tape, const Modulation& how);

}  // namespace synth
