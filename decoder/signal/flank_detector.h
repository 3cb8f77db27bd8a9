#pragma once

#include <cstdint>
#include <cstdlib>

#include "decoder/signal/sample_source.h"

namespace detail {

template <int kDirection>
float findFlankTowards(SignalState& state) {
  LocalSignal local = loadLocal(state);
  int& extreme = kDirection > 0 ? local.peakMin : local.peakMax;
  extreme = state.sampleHistory.at(0);
  // The threshold changes only when an extreme does.
  int threshold = (local.peakMax - local.peakMin) / 3;
  for (;;) {
    int sample = readAndKeep(state, local);
    int diff = sample - extreme;
    int step = diff > 0 ? 1 : -1;
    if (step == -kDirection) {
      // Still moving away from the flank: follow the signal to its extreme.
      extreme = sample;
      threshold = (local.peakMax - local.peakMin) / 3;
      continue;
    }
    if (std::abs(diff) <= threshold) continue;
    storeLocal(state, local);
    int64_t distance = state.sampleCount - state.lastFlankAt;
    state.lastFlankAt = state.sampleCount;
    return static_cast<float>(distance);
  }
}

}  // namespace detail

// Consumes samples until the next flank in the given direction (+1 rising,
// -1 falling) and returns the number of samples since the previous flank.
// The hysteresis is a third of the latest peak-to-peak amplitude.
inline float findFlank(SignalState& state, int direction) {
  return direction > 0 ? detail::findFlankTowards<1>(state) : detail::findFlankTowards<-1>(state);
}
