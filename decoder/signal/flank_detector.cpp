#include "decoder/signal/flank_detector.h"

// Out of line: it runs only at the end of a long stretch, and the detector's
// loop stays small.
void noteQuiet(SignalState& state, int64_t from, int64_t to) {
  state.quietStretches.push_back({from, to});
}
