#pragma once

#include <cstdint>
#include <iosfwd>

#include "decoder/signal/signal_state.h"

// The sample source: the bytes of a recording as centred samples, read in
// blocks of 64 KiB, each sample counted so that every measurement can name
// its position.

// Points the sample source at a newly opened recording, so that the next
// sample is its first byte. Positions keep counting from the previous file.
// The stream must stay alive until the recording has been decoded.
void restartInput(SignalState& state, std::istream& input);

// The next sample: the recorded byte minus 127 (the zero line), negated when
// the polarity is negative. Throws GiveUpInputEx at the end of the input, and
// again at every later call, one position further each time.
int readSample(SignalState& state);

inline int centredSample(uint8_t byte, int polarity) {
  int sample = static_cast<int>(byte) - 127;  // 127, not 128, is the zero line
  return polarity < 0 ? -sample : sample;
}

// ---------------------------------------------------------------------------
// The fast path, for the detectors' inner loops.
//
// They run on local copies of the signal fields they read at every sample:
// through memory, every store into the sample history could alias those
// fields and force them to be reloaded at each sample. The copies are passed
// by value, never by address, so the compiler can keep them in registers.
// The fields that change (the input index, the count, the extremes and the
// history position) go back into the state before a refill or the end of
// input (which throws), and when the loop is done; the fill and the polarity
// do not change inside a loop and are never written back.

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
  return {state.index,    state.fill,    state.sampleCount,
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

// The slow path at the end of a filled block: brings the state up to date
// with the copies, refills the input buffer or throws GiveUpInputEx at the
// end of the input, and returns the fresh copies with the sample.
struct BlockEndSample {
  LocalSignal local;
  int sample;
};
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
