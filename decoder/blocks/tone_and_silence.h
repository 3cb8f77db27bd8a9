#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder/blocks/tape_events.h"
#include "decoder/signal/level_meter.h"

// The tone and the silences between what the readers find. The level meter
// reports quiet runs as it reads ahead of the readers; they wait here until
// the event after them is handed over (or the recording ends), and are then
// handed over as silences where they last a tenth of a second, with the
// tone between them, all measured with the calibration in force then.
class ToneAndSilence : public LevelMeter::Runs {
 public:
  // A new recording whose first sample is at firstPosition + 1; before its
  // own leader is measured, nothing has a length in seconds.
  void restart(int64_t firstPosition);

  void quietRun(LevelMeter::Run run) override;
  void calibrated(float flankDistance) { flankDistance_ = flankDistance; }

  // Hands over what lies before `to`: the silences among the quiet runs and
  // the tone around them. Nothing goes without a sink.
  void handOver(int64_t to, TapeSink* sink);
  // What was handed over last ended at `endAt`: the next stretch starts
  // after it.
  void endedAt(int64_t endAt) { from_ = endAt + 1; }
  // Where the stretch being measured began.
  int64_t from() const { return from_; }
  // Where quiet runs go when so many wait that the oldest must go (see
  // quietRun); none when null.
  void setSink(TapeSink* sink) { sinkForEarly_ = sink; }
  // A bit's length at the calibration in force, in samples.
  double bitLength() const;

 private:
  void tone(int64_t to, float distance, TapeSink& sink);

  static constexpr std::size_t kMostPending = 1024;
  static constexpr float kStandardFlankDistance = 44100 / (2 * tones::kHighHz);
  std::vector<LevelMeter::Run> pending_;
  int64_t from_ = 1;
  float flankDistance_ = 0;
  TapeSink* sinkForEarly_ = nullptr;
};
