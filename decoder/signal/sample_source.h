#pragma once

#include <iosfwd>

#include "signal/signal_state.h"

// Points the sample source at a newly opened recording, so that the next
// sample is its first byte. Positions keep counting from the previous file.
// The stream must stay alive until the recording has been decoded.
void restartInput(SignalState& state, std::istream& input);

// Reads the next block of raw bytes into the input buffer.
void refillInput(SignalState& state);

[[noreturn]] void throwEndOfInput(const SignalState& state);

// The next sample: the recorded byte minus 127 (the zero line), negated when
// the polarity is negative. Throws GiveUpInputEx at the end of the input, and
// again at every later call.
inline int readSample(SignalState& state) {
  if (state.index == SignalState::kInputBlockSize) refillInput(state);
  ++state.sampleCount;
  if (state.fill < SignalState::kInputBlockSize && state.index == state.fill)
    throwEndOfInput(state);
  int sample = static_cast<int>(state.inputBuffer[state.index++]) - 127;
  return state.polarity < 0 ? -sample : sample;
}
