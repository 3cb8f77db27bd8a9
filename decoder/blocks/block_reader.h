#pragma once

#include "decoder/blocks/block.h"
#include "decoder/blocks/tape_events.h"
#include "decoder/signal/signal_state.h"

// The standard reader: reads one complete block into the record, handing
// the header to the sink as its fields arrive (so the listing can follow
// it). A block that fails is reported on the debug stream and to the sink,
// and followed by recalibration (also handed over) and a new search.
// Returns only with a complete block, its tape bytes and its positions
// filled in; the end of the recording ends it with GiveUpInputEx.
void readBlock(SignalState& state, Block& block, TapeSink& events);

// Measures the leader (see calibration.h) and tells the sink.
void calibrateAndTell(SignalState& state, TapeSink& events, bool first);
