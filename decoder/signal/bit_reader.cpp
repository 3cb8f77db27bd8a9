#include "decoder/signal/bit_reader.h"

#include <ostream>

#include "decoder/signal/errors.h"
#include "decoder/signal/flank_detector.h"
#include "decoder/signal/sample_source.h"
#include "decoder/signal/thresholds.h"

namespace {

bool isLowToneHalfCycle(const SignalState& state, float distance) {
  return distance > state.zeroMin && distance < state.zeroMax;
}

// Whether a number of samples lasts one bit length (see thresholds.h for the
// precision of each bound).
bool lastsOneBit(int64_t samples, float bitLength) {
  double ratio = static_cast<double>(samples) / static_cast<double>(bitLength);
  return ratio > thresholds::kBitShortest && static_cast<float>(ratio) < thresholds::kBitLongest;
}

}  // namespace

void findStartBit(SignalState& state) {
  for (;;) {
    state.polarity = 1;
    int direction = 1;
    float distance;
    do {
      state.startBitAt = state.lastFlankAt;
      distance = findFlank(state, direction);
      direction = -direction;
    } while (!isLowToneHalfCycle(state, distance));
    distance = findFlank(state, direction);
    if (isLowToneHalfCycle(state, distance)) break;
    state.debug << "bad start bit at " << state.sampleCount << std::endl;
    if (state.peakMax - state.peakMin < thresholds::kWeakSignal)
      throw GiveUpBlockEx(Failure::WeakSignal, "weak signal", state.sampleCount);
  }
  // Invert from here on when the start bit ended on a falling flank. Only
  // samples read after this point are inverted: the history and the extremes
  // keep their values, and the first cycle starts from them.
  int slope = state.sampleHistory.at(0) - state.sampleHistory.at(1) > 0 ? 1 : -1;
  state.polarity = slope * state.polarity;
  state.debug << "bit flank sign is " << state.polarity << " at "
              << state.sampleCount << std::endl;
}

void findCycle(SignalState& state) {
  // The amplitude threshold follows the extremes as they move, sample by
  // sample; it is recomputed whenever one of them changes.
  LocalSignal local = loadLocal(state);
  local.peakMax = state.sampleHistory.at(0);
  int half = (local.peakMax - local.peakMin) / 2;
  int sample;
  for (;;) {
    sample = readAndKeep(state, local);
    if (sample > local.peakMax) {
      local.peakMax = sample;
      half = (local.peakMax - local.peakMin) / 2;
      continue;
    }
    if (local.peakMax - sample < half) continue;
    break;
  }
  local.peakMin = sample;  // the newest sample in the history
  half = (local.peakMax - local.peakMin) / 2;
  for (;;) {
    sample = readAndKeep(state, local);
    if (sample < local.peakMin) {
      local.peakMin = sample;
      half = (local.peakMax - local.peakMin) / 2;
      continue;
    }
    if (sample - local.peakMin < half) continue;
    storeLocal(state, local);
    return;
  }
}

Bit readBit(SignalState& state) {
  int64_t start = state.sampleCount;
  Bit bit = Bit::Undecided;
  findCycle(state);
  if (lastsOneBit(state.sampleCount - start, state.bitLength)) {
    bit = Bit::Zero;
  } else {
    // A first cycle that is already too long is not rescued by the second.
    findCycle(state);
    if (lastsOneBit(state.sampleCount - start, state.bitLength)) bit = Bit::One;
  }
  if (bit == Bit::Undecided)
    state.debug << "bad bit between " << start << " and " << state.sampleCount
                << std::endl;
  return bit;
}

void readStartBit(SignalState& state) {
  int64_t start = state.sampleCount;
  if (readBit(state) != Bit::One) return;
  // One surplus stop bit between bytes is tolerated.
  state.debug << "extra stop bit (?) at " << start << std::endl;
  if (readBit(state) == Bit::Zero) return;
  throw GiveUpBlockEx(Failure::StartBitMissing, "expected start bit (0)", start);
}

void readStopBit(SignalState& state) {
  int64_t start = state.sampleCount;
  if (readBit(state) == Bit::One) return;
  throw GiveUpBlockEx(Failure::StopBitMissing, "expected stop bit (1)", start);
}

uint8_t readByteAfterStartBit(SignalState& state) {
  unsigned value = 0;
  for (unsigned mask = 1; mask <= 128; mask <<= 1) {
    if (readBit(state) != Bit::Zero) value |= mask;
  }
  readStopBit(state);
  return static_cast<uint8_t>(value);
}

uint8_t readByte(SignalState& state) {
  readStartBit(state);
  return readByteAfterStartBit(state);
}
