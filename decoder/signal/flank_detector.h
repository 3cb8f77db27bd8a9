#pragma once

#include <cstdint>
#include <cstdlib>

#include "signal/sample_source.h"

// Consumes samples until the next flank in the given direction (+1 rising,
// -1 falling) and returns the number of samples since the previous flank.
// The hysteresis is a third of the latest peak-to-peak amplitude.
inline float findFlank(SignalState& state, int direction) {
  int& extreme = direction > 0 ? state.peakMin : state.peakMax;
  extreme = state.sampleHistory.at(0);
  for (;;) {
    int sample = readSample(state);
    state.sampleHistory.push(sample);
    int diff = sample - extreme;
    int step = diff > 0 ? 1 : -1;
    if (step == -direction) {
      // Still moving away from the flank: follow the signal to its extreme.
      extreme = sample;
      continue;
    }
    int threshold = (state.peakMax - state.peakMin) / 3;
    if (std::abs(diff) <= threshold) continue;
    int64_t distance = state.sampleCount - state.lastFlankAt;
    state.lastFlankAt = state.sampleCount;
    return static_cast<float>(distance);
  }
}
