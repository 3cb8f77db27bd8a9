#pragma once

#include "decoder/signal/signal_state.h"

// Measures the leader tone: follows flanks until 500 successive distances lie
// within 30 % of their running mean, then derives the bit length and the
// ranges of a '0' and a '1' half-cycle. Logs four lines. Throws GiveUpInputEx
// when the recording ends first.
void calibrate(SignalState& state);
