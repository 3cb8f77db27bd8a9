#include "synth/tape.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace synth {

Tape& Tape::cells(const std::string& cells) {
  symbols_ += cells;
  return *this;
}

Tape& Tape::byte(uint8_t value) {
  symbols_ += '0';
  for (int i = 0; i < 8; ++i) symbols_ += (value >> i & 1) ? '1' : '0';
  symbols_ += '1';
  return *this;
}

Tape& Tape::bytes(const std::vector<uint8_t>& values) {
  for (uint8_t value : values) byte(value);
  return *this;
}

Tape& Tape::block(const BlockSpec& spec, int leaderBits) {
  leader(leaderBits);
  return bytes(blockBytes(spec));
}

Tape& Tape::file(const CassetteFile& cassetteFile, int leaderBits) {
  for (const BlockSpec& spec : fileBlocks(cassetteFile)) block(spec, leaderBits);
  return *this;
}

std::vector<uint8_t> modulate(const Tape& tape, const Modulation& how) {
  const std::string& cells = tape.symbols();
  double seconds = cells.size() / how.baud / how.speed;
  auto count = static_cast<std::size_t>(std::ceil(seconds * how.rate));
  std::vector<uint8_t> samples(count);
  std::mt19937 random(how.seed);
  std::normal_distribution<double> gauss(0.0, how.noise > 0 ? how.noise : 1.0);
  const double pi = std::acos(-1.0);
  for (std::size_t k = 0; k < count; ++k) {
    // Where on the tape this sample falls, in bit cells.
    double position = static_cast<double>(k) * how.speed * how.baud / how.rate;
    auto cell = static_cast<std::size_t>(position);
    double phase = position - static_cast<double>(cell);
    double wave = 0;
    char symbol = cell < cells.size() ? cells[cell] : '.';
    if (symbol != '.') {
      double cycles = symbol == '1' ? 2 * phase : phase;
      cycles -= std::floor(cycles);
      wave = how.square ? (cycles < 0.5 ? 1.0 : -1.0) : std::sin(2 * pi * cycles);
    }
    double value = how.amplitude * wave * (how.invert ? -1 : 1);
    if (how.noise > 0) value += gauss(random);
    value += 127 + how.dcOffset;
    samples[k] = static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
  }
  return samples;
}

}  // namespace synth
