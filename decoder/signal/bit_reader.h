#pragma once

#include <cstdint>

#include "decoder/signal/signal_state.h"

// Bit and byte framing on the calibrated signal. A 0 bit is one cycle of the
// lower tone, a 1 bit two cycles of the higher tone; a byte is a start bit 0,
// eight data bits least significant first, and a stop bit 1.

enum class Bit { Zero, One, Undecided };

// Consumes samples until the start bit after a leader, and fixes the
// polarity so that every later bit cell ends on a rising flank. Notes where
// the start bit began in state.startBitAt.
void findStartBit(SignalState& state);

// Consumes one full cycle: a fall followed by a rise, each at least half the
// latest amplitude.
void findCycle(SignalState& state);

// A bit decided by its duration: Undecided when it fits neither a 0 nor a 1.
Bit readBit(SignalState& state);

// The framing bits. An undecided start bit is accepted like a 0, and one
// surplus 1 before it is tolerated; an undecided stop bit fails.
void readStartBit(SignalState& state);
void readStopBit(SignalState& state);

// A whole framed byte. An undecided data bit counts as 1.
uint8_t readByte(SignalState& state);

// The first byte after findStartBit, whose start bit that search has already
// consumed.
uint8_t readByteAfterStartBit(SignalState& state);
