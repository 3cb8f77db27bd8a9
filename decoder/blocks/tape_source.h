#pragma once

#include "decoder/blocks/tape_events.h"

// What a recording becomes tape events through: the samples of a sound
// file or raw recording read by the decoder's readers, or a tape image
// read as the tape it holds. A source hands the events of one recording,
// RecordingStart to RecordingEnd, to the sink, and the signal to the taps.
class TapeSource {
 public:
  virtual ~TapeSource() = default;
  virtual RecordingEnd play(const RecordingStart& start, TapeSink& out, const SignalTaps& taps) = 0;
};
