#pragma once

#include <iosfwd>

#include "decoder/blocks/block.h"
#include "decoder/signal/signal_state.h"

// Reads one complete block into the record, writing its listing line as the
// fields arrive. A block that fails is reported on the debug stream, marked
// " Bad block!" when its line was begun, and followed by recalibration and a
// new search. Returns only with a complete block, its tape bytes and its
// positions filled in; the end of the recording ends it with GiveUpInputEx.
void readBlock(SignalState& state, Block& block, std::ostream& listing);
