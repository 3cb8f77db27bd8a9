#pragma once

#include <iosfwd>

#include "signal/signal_state.h"

// Points the sample source at a newly opened recording, so that the next
// sample is its first byte. Positions keep counting from the previous file.
// The stream must stay alive until the recording has been decoded.
void restartInput(SignalState& state, std::istream& input);

// The sample at a block boundary: refills the input buffer, or throws
// GiveUpInputEx at the end of the input.
int readSampleAtBlockEnd(SignalState& state);

// The next sample: the recorded byte minus 127 (the zero line), negated when
// the polarity is negative. Throws GiveUpInputEx at the end of the input, and
// again at every later call.
inline int readSample(SignalState& state) {
  // Inside a filled block neither a refill nor the end of input can be due.
  if (state.index >= state.fill) return readSampleAtBlockEnd(state);
  ++state.sampleCount;
  int sample = static_cast<int>(state.inputBuffer[state.index++]) - 127;
  return state.polarity < 0 ? -sample : sample;
}
