#pragma once

#include <cstdint>

#include "signal/sample_source.h"

// The detectors' inner loops run on local copies of the signal fields they
// update: through memory, every store into the sample history could alias
// those fields and force them to be reloaded at each sample. The copies are
// passed by value, never by address, so the compiler can keep them in
// registers; they go back into the state before a refill or the end of
// input (which throws), and when the loop is done.
struct LocalSignal {
  int index;
  int fill;
  int64_t sampleCount;
  int polarity;
  int peakMin;
  int peakMax;
  int historyPosition;
};

inline LocalSignal loadLocal(const SignalState& state) {
  return {state.index,   state.fill,    state.sampleCount,
          state.polarity, state.peakMin, state.peakMax,
          state.sampleHistory.position()};
}

inline void storeLocal(SignalState& state, const LocalSignal& local) {
  state.index = local.index;
  state.sampleCount = local.sampleCount;
  state.peakMin = local.peakMin;
  state.peakMax = local.peakMax;
  state.sampleHistory.setPosition(local.historyPosition);
}

struct BlockEndSample {
  LocalSignal local;
  int sample;
};

// readSampleAtBlockEnd() on the state brought up to date with the copies.
BlockEndSample readLocalAtBlockEnd(SignalState& state, LocalSignal local);

// readSample() on the copies.
inline int nextSample(SignalState& state, LocalSignal& local) {
  // Inside a filled block neither a refill nor the end of input can be due.
  if (local.index < local.fill) {
    ++local.sampleCount;
    return centredSample(state.inputBuffer[local.index++], local.polarity);
  }
  BlockEndSample read = readLocalAtBlockEnd(state, local);
  local = read.local;
  return read.sample;
}

// readSample() followed by a push into the sample history.
inline int readAndKeep(SignalState& state, LocalSignal& local) {
  int sample = nextSample(state, local);
  local.historyPosition = decltype(state.sampleHistory)::advance(local.historyPosition);
  state.sampleHistory.store(local.historyPosition, static_cast<SignalState::HistorySample>(sample));
  return sample;
}
