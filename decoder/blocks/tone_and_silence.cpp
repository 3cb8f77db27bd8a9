#include "decoder/blocks/tone_and_silence.h"

#include <algorithm>

#include "decoder/blocks/timebase.h"

void ToneAndSilence::restart(int64_t firstPosition) {
  pending_.clear();
  from_ = firstPosition + 1;
  flankDistance_ = 0;
}

void ToneAndSilence::quietRun(LevelMeter::Run run) {
  if (flankDistance_ > 0 && run.to - run.from < timebase::shortestSilence(flankDistance_)) return;
  pending_.push_back(run);
  // A recording of nothing but short quiet runs, before any leader gave
  // them a length in seconds, must not fill the memory: past this many,
  // the oldest go out with the calibration there is, or the standard
  // rate's without one.
  if (pending_.size() > kMostPending) handOver(pending_[kMostPending / 2].from, sinkForEarly_);
}

void ToneAndSilence::handOver(int64_t to, TapeSink* sink) {
  if (!sink) return;
  float distance = flankDistance_ > 0 ? flankDistance_ : kStandardFlankDistance;
  int64_t shortest = std::max<int64_t>(timebase::shortestSilence(distance), 1);
  std::size_t kept = 0;
  for (LevelMeter::Run run : pending_) {
    if (run.from >= to) {
      pending_[kept++] = run;  // after this stretch: for the next one
      continue;
    }
    int64_t start = std::max(run.from, from_), stop = std::min(run.to, to);
    if (stop - start < shortest) continue;
    tone(start, distance, *sink);
    sink->handle(SilenceStretch{start, stop, timebase::seconds(stop - start, distance)});
    from_ = stop;
  }
  pending_.resize(kept);
  tone(to, distance, *sink);
}

double ToneAndSilence::bitLength() const {
  return tones::bitLength(flankDistance_ > 0 ? flankDistance_ : kStandardFlankDistance);
}

void ToneAndSilence::tone(int64_t to, float distance, TapeSink& sink) {
  if (to > from_) sink.handle(ToneStretch{from_, to, timebase::cycles(to - from_, distance)});
  from_ = std::max(from_, to);
}
