#pragma once

#include <cstdint>
#include <vector>

#include "decoder/signal/biquad.h"

// Finds the period of a recording's high tone where its rate is not known
// (raw samples), or checks it where the file gives one: by autocorrelation
// over a band around every high tone it could be, until several verdicts
// in a row agree.
class RateFinder {
 public:
  // A new recording, its first sample at `first`, at the file's rate (0 when
  // it gives none), for a high tone of `highHz`.
  void restart(int64_t first, int fileRate, double highHz);
  // One sample more, at position `at`. Returns the period of the high tone
  // in samples once it is steady, else 0.
  double feed(float x, int64_t at);
  // No leader can begin before this position: the samples still being
  // looked at.
  double frontier() const;

 private:
  int fileRate_ = 0;
  double highHz_ = 0;
  Biquad filter_[2];
  std::vector<float> recent_;
  int64_t recentEnd_ = 0;  // position after the newest in recent_
  double lastPeriod_ = 0;
  int agreeing_ = 0;
  double sinceRateCheck_ = 0;
};
