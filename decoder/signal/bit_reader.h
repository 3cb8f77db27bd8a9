#pragma once

#include <cstdint>

#include "signal/signal_state.h"

// Bit and byte framing on the calibrated signal. A 0 bit is one cycle of the
// lower tone, a 1 bit two cycles of the higher tone; a byte is a start bit 0,
// eight data bits least significant first, and a stop bit 1.

// Consumes samples until the start bit after a leader, and fixes the
// polarity so that every later bit cell ends on a rising flank.
void findStartBit(SignalState& state);

// Consumes one full cycle: a fall followed by a rise, each at least half the
// latest amplitude.
void findCycle(SignalState& state);

// Returns 0, 1, or -1 for a bit whose duration fits neither.
int readBit(SignalState& state);

void readStartBit(SignalState& state);
void readStopBit(SignalState& state);

// skipStartBit is true only for the first byte after findStartBit, whose
// start bit that search has already consumed.
uint8_t readByte(SignalState& state, bool skipStartBit);
