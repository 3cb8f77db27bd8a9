/*
 * A Tape is a string of cells: '0' is one cycle in a bit time, '1' two cycles, 'h' one cycle in a
 * stretched cell, and '.' is silence. Per-cell durations and gains are created only when a builder
 * needs them, and are kept as long as the cells. Builders append bytes in frames, leaders, blocks
 * and raw cycles, and each block records where its leader and data begin. play walks the cells
 * through CellClock, which maps sample times to cells. modulate and modulateLevels collect the
 * resulting samples, and framedSegments rebuilds the framed runs from the cells.
 */
#include "tests/synth/tape.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

namespace synth {

Tape& Tape::cells(const std::string& cells) {
  symbols_ += cells;
  // Durations and gains are padded with 1.0 only when they exist, so a tape that never used them
  // stays without them.
  if (!durations_.empty()) durations_.resize(symbols_.size(), 1.0);
  if (!gains_.empty()) gains_.resize(symbols_.size(), 1.0);
  return *this;
}

Tape& Tape::byte(uint8_t value) {
  // 8N1: a start bit 0, eight data bits from the least significant up, and a stop bit 1. So 0x01
  // gives "0100000001".
  std::string cells(10, '0');
  for (int i = 0; i < 8; ++i) cells[1 + i] = (value >> i & 1) ? '1' : '0';
  cells[9] = '1';
  return this->cells(cells);
}

Tape& Tape::bytes(const std::vector<uint8_t>& values) {
  for (uint8_t value : values) byte(value);
  return *this;
}

Tape& Tape::framed(uint8_t value, const Frame& frame) {
  std::string cells = "0";
  int ones = 0;
  for (int i = 0; i < frame.dataBits; ++i) {
    bool one = value >> i & 1;
    ones += one;
    cells += one ? '1' : '0';
  }
  // Even parity makes the total of ones even, and odd parity makes it odd. 7E1 of 0x50 has two
  // ones, so its parity cell is '0'.
  if (frame.parity == 'E') cells += ones % 2 ? '1' : '0';
  if (frame.parity == 'O') cells += ones % 2 ? '0' : '1';
  cells += std::string(static_cast<std::size_t>(frame.stopBits), '1');
  return this->cells(cells);
}

Tape& Tape::framedBytes(const std::vector<uint8_t>& values, const Frame& frame) {
  for (uint8_t value : values) framed(value, frame);
  return *this;
}

Tape& Tape::slowBytes(const std::vector<uint8_t>& values, const Frame& frame) {
  Tape fast;
  fast.framedBytes(values, frame);
  std::string slow;
  // Each cell is repeated four times, so the bytes run at a quarter of the normal bit rate.
  for (char cell : fast.symbols()) slow += std::string(4, cell);
  return cells(slow);
}

Tape& Tape::slowBlock(const BlockSpec& spec, int leaderBits) {
  std::size_t leaderStart = symbols_.size();
  leader(leaderBits);
  // Records the block's leader start and data start before its bytes are added.
  blocks_.push_back({leaderStart, symbols_.size(), BlockLayout(spec)});
  return slowBytes(blockBytes(spec));
}

Tape& Tape::cycles(const std::string& cycles) {
  for (char cycle : cycles) {
    // A '0' is a full zero cell. Any other character is an 'h' cell given half a bit time, which
    // makes the duration list exist from here on.
    if (cycle == '0') {
      this->cells("0");
      continue;
    }
    this->cells("h");
    durations_.resize(symbols_.size(), 1.0);
    durations_.back() = 0.5;
  }
  return *this;
}

Tape& Tape::block(const BlockSpec& spec, int leaderBits, const Frame& frame) {
  std::size_t leaderStart = symbols_.size();
  leader(leaderBits);
  blocks_.push_back({leaderStart, symbols_.size(), BlockLayout(spec)});
  return framedBytes(blockBytes(spec), frame);
}

Tape& Tape::file(const CassetteFile& cassetteFile, int leaderBits) {
  for (const BlockSpec& spec : fileBlocks(cassetteFile)) block(spec, leaderBits);
  return *this;
}

Tape& Tape::set(std::size_t cell, char symbol) {
  symbols_.at(cell) = symbol;
  return *this;
}

Tape& Tape::stretch(std::size_t cell, double factor) {
  // Stretching a cell past the end throws std::out_of_range.
  if (cell >= symbols_.size()) throw std::out_of_range("stretch past the end of the tape");
  durations_.resize(symbols_.size(), 1.0);
  durations_[cell] *= factor;
  return *this;
}

Tape& Tape::fade(std::size_t firstCell, std::size_t count, double gain) {
  if (firstCell + count > symbols_.size()) throw std::out_of_range("fade past the end of the tape");
  gains_.resize(symbols_.size(), 1.0);
  // Gains multiply, so fading the same cells twice compounds.
  for (std::size_t i = firstCell; i < firstCell + count; ++i) gains_[i] *= gain;
  return *this;
}

Tape& Tape::cut(std::size_t cell) {
  // A cut at or past the end leaves the tape as it is. The duration and gain lists are trimmed to
  // match the cells.
  symbols_.resize(std::min(cell, symbols_.size()));
  if (!durations_.empty()) durations_.resize(symbols_.size());
  if (!gains_.empty()) gains_.resize(symbols_.size());
  return *this;
}

namespace {

// Maps a time on the tape, in nominal bit times, to a cell and the phase
// within it. Times must not decrease from one call to the next.
class CellClock {
 public:
  explicit CellClock(const Tape& tape) : durations_(tape.durations()) {}

  // Advances only forward from the last cell found. Past the last cell it returns the cell count,
  // with phase 0.
  std::size_t locate(double position, double& phase) {
    if (durations_.empty()) {
      // Every cell lasts one bit time.
      auto cell = static_cast<std::size_t>(position);
      phase = position - static_cast<double>(cell);
      return cell;
    }
    while (cell_ < durations_.size() && start_ + durations_[cell_] <= position)
      start_ += durations_[cell_++];
    if (cell_ == durations_.size()) {
      phase = 0;
      return cell_;
    }
    phase = (position - start_) / durations_[cell_];
    return cell_;
  }

  double length(std::size_t cells) const {
    // Without durations the length is the cell count; with them it is their sum, and the argument
    // is not used.
    if (durations_.empty()) return static_cast<double>(cells);
    double total = 0;
    for (double d : durations_) total += d;
    return total;
  }

 private:
  const std::vector<double>& durations_;
  std::size_t cell_ = 0;
  double start_ = 0;
};

}  // namespace

namespace {

// The wave of a tape at every sample, amplitude, inversion, noise and DC
// offset applied, before it is quantised; calls `put` with each value.
template <typename Put>
void play(const Tape& tape, const Modulation& how, Put put) {
  const std::string& cells = tape.symbols();
  const std::vector<double>& gains = tape.gains();
  CellClock clock(tape);
  // Seconds are bit times over the baud rate over the speed. 1200 cells at 1200 baud and speed 1
  // last one second.
  double seconds = clock.length(cells.size()) / how.baud / how.speed;
  // Wow can leave the tape behind its mean speed: allow for that.
  if (how.wow > 0) seconds *= 1 + how.wow;
  auto count = static_cast<std::size_t>(std::ceil(seconds * how.rate));
  std::mt19937 random(how.seed);
  std::normal_distribution<double> gauss(0.0, how.noise > 0 ? how.noise : 1.0);
  const double pi = std::acos(-1.0);
  for (std::size_t k = 0; k < count; ++k) {
    // Where on the tape this sample falls, in bit times.
    double position = static_cast<double>(k) * how.speed * how.baud / how.rate;
    if (how.wow > 0) {
      double t = static_cast<double>(k) / how.rate, w = 2 * pi * how.wowHz;
      // With wow the speed is speed times (1 + wow sin wt). Its integral over time gives this
      // position, which runs ahead of the steady one by up to 2 wow/w.
      position = how.speed * how.baud * (t + how.wow * (1 - std::cos(w * t)) / w);
    }
    double phase;
    std::size_t cell = clock.locate(position, phase);
    double wave = 0;
    // Samples past the last cell, and '.' cells, are silent.
    char symbol = cell < cells.size() ? cells[cell] : '.';
    if (symbol != '.') {
      // A '1' holds two cycles in its cell and every other symbol one. Only the fractional part
      // matters for the wave.
      double cycles = symbol == '1' ? 2 * phase : phase;
      cycles -= std::floor(cycles);
      // The square wave is +1 for the first half of each cycle.
      wave = how.square ? (cycles < 0.5 ? 1.0 : -1.0) : std::sin(2 * pi * cycles);
      if (!gains.empty()) wave *= gains[cell];
    }
    double value = how.amplitude * wave * (how.invert ? -1 : 1);
    if (how.noise > 0) value += gauss(random);
    // The DC offset is added after the noise.
    put(k, count, value + how.dcOffset);
  }
}

}  // namespace

std::vector<std::string> framedSegments(const Tape& tape) {
  std::string cycles;
  // Each '1' becomes two high cycles, 'h' one high, '0' one low, and any other cell a gap.
  for (char cell : tape.symbols()) cycles += cell == '1' ? "HH" : cell == 'h' ? "H" : cell == '0' ? "L" : " ";
  std::vector<std::string> segments;
  const std::string carrier(40, 'H');
  std::size_t at = 0;
  // Each segment starts at a low cycle. It ends at 40 high cycles (20 '1' cells of carrier), at a
  // gap, or at the end, and is trimmed after its last low cycle.
  while ((at = cycles.find('L', at)) != std::string::npos) {
    std::size_t end = std::min(cycles.find(carrier, at), cycles.find(' ', at));
    if (end == std::string::npos) end = cycles.size();
    std::string segment = cycles.substr(at, end - at);
    segments.push_back(segment.substr(0, segment.find_last_of('L') + 1));
    at = end;
  }
  return segments;
}

std::vector<uint8_t> modulate(const Tape& tape, const Modulation& how) {
  std::vector<uint8_t> samples;
  play(tape, how, [&](std::size_t k, std::size_t count, double value) {
    if (k == 0) samples.resize(count);
    // Values are centred on 127 and clamped into 0..255.
    samples[k] = static_cast<uint8_t>(std::clamp(std::lround(value + 127), 0L, 255L));
  });
  return samples;
}

std::vector<float> modulateLevels(const Tape& tape, const Modulation& how) {
  std::vector<float> samples;
  play(tape, how, [&](std::size_t k, std::size_t count, double value) {
    if (k == 0) samples.resize(count);
    samples[k] = static_cast<float>(value);
  });
  return samples;
}

std::size_t sampleOfCell(std::size_t cell, const Modulation& how) {
  // The first sample at or after the cell's start, assuming every cell lasts one bit time and
  // there is no wow. Cell 10 at 44100 Hz, 1200 baud and speed 1 gives 367.5, so sample 368.
  return static_cast<std::size_t>(
      std::ceil(static_cast<double>(cell) * how.rate / (how.speed * how.baud)));
}

}  // namespace synth
