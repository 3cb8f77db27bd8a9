#include "signal/bit_reader.h"

#include <ostream>

#include "signal/errors.h"
#include "signal/flank_detector.h"
#include "signal/local_signal.h"

namespace {

constexpr int kWeakSignal = 10;  // peak-to-peak below this gives up the block

bool isLowToneHalfCycle(const SignalState& state, float distance) {
  return distance > state.zeroMin && distance < state.zeroMax;
}

// Whether a number of samples lasts one bit length, within 20 %. The lower
// bound is tested on the quotient as computed, the upper one on the quotient
// rounded to single precision, as the decoder always has.
bool lastsOneBit(int64_t samples, float bitLength) {
  double ratio = static_cast<double>(samples) / static_cast<double>(bitLength);
  return ratio > 0.8f && static_cast<float>(ratio) < 1.2f;
}

}  // namespace

void findStartBit(SignalState& state) {
  for (;;) {
    state.polarity = 1;
    int direction = 1;
    float distance;
    do {
      distance = findFlank(state, direction);
      direction = -direction;
    } while (!isLowToneHalfCycle(state, distance));
    distance = findFlank(state, direction);
    if (isLowToneHalfCycle(state, distance)) break;
    state.debug << "bad start bit at " << state.sampleCount << std::endl;
    if (state.peakMax - state.peakMin < kWeakSignal)
      throw GiveUpBlockEx("weak signal", state.sampleCount);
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

int readBit(SignalState& state) {
  int64_t start = state.sampleCount;
  int bit = -1;
  findCycle(state);
  if (lastsOneBit(state.sampleCount - start, state.bitLength)) {
    bit = 0;
  } else {
    findCycle(state);
    if (lastsOneBit(state.sampleCount - start, state.bitLength)) bit = 1;
  }
  if (bit < 0)
    state.debug << "bad bit between " << start << " and " << state.sampleCount
                << std::endl;
  return bit;
}

void readStartBit(SignalState& state) {
  int64_t start = state.sampleCount;
  if (readBit(state) != 1) return;
  // One surplus stop bit between bytes is tolerated.
  state.debug << "extra stop bit (?) at " << start << std::endl;
  if (readBit(state) == 0) return;
  throw GiveUpBlockEx("expected start bit (0)", start);
}

void readStopBit(SignalState& state) {
  int64_t start = state.sampleCount;
  if (readBit(state) == 1) return;
  throw GiveUpBlockEx("expected stop bit (1)", start);
}

uint8_t readByte(SignalState& state, bool skipStartBit) {
  if (!skipStartBit) readStartBit(state);
  unsigned value = 0;
  for (unsigned mask = 1; mask <= 128; mask <<= 1) {
    // An undecided bit counts as 1.
    if (readBit(state) != 0) value |= mask;
  }
  readStopBit(state);
  return static_cast<uint8_t>(value);
}
