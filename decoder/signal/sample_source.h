#pragma once

#include <cstdint>
#include <iosfwd>

#include "signal/signal_state.h"

// Points the sample source at a newly opened recording, so that the next
// sample is its first byte. Positions keep counting from the previous file.
// The stream must stay alive until the recording has been decoded.
void restartInput(SignalState& state, std::istream& input);

// The next sample: the recorded byte minus 127 (the zero line), negated when
// the polarity is negative. Throws GiveUpInputEx at the end of the input, and
// again at every later call, one position further each time. The detectors
// read through the same path on local copies of the state (local_signal.h).
int readSample(SignalState& state);

// The sample at a block boundary: refills the input buffer, or throws
// GiveUpInputEx at the end of the input.
int readSampleAtBlockEnd(SignalState& state);

inline int centredSample(uint8_t byte, int polarity) {
  int sample = static_cast<int>(byte) - 127;  // 127, not 128, is the zero line
  return polarity < 0 ? -sample : sample;
}
