#include "decoder/signal/calibration.h"

#include <algorithm>
#include <ostream>

#include "decoder/signal/flank_detector.h"
#include "decoder/signal/thresholds.h"
#include "decoder/signal/tones.h"

namespace {

constexpr unsigned kWindow = 500;
constexpr float kWindowShare = 0.002f;  // 1 / kWindow

// A longer flank distance (a flankless stretch of seconds, such as digital
// silence) enters the running mean as this value. Summed in single
// precision, one huge distance swamps the 499 others, and taking it out again
// later leaves the mean wrong for good, so the leader after a long silence
// could never be measured. Every shorter distance is used as it is.
constexpr float kLongestDistance = 524288;  // 2^19 samples, 12 s at 44100 Hz

float nextDistance(SignalState& state, int direction) {
  return std::min(findFlank(state, direction), kLongestDistance);
}

}  // namespace

void calibrate(SignalState& state) {
  state.avgFlank = 0;
  RingBuffer<float, kWindow> distances;
  int direction = 1;

  for (unsigned i = 0; i < kWindow; ++i) {
    distances.push(nextDistance(state, direction));
    direction = -direction;
    state.avgFlank += distances.at(0);
  }
  state.avgFlank *= kWindowShare;

  // Slide the window until its newest 500 distances are all steady; the mean
  // is updated incrementally, oldest out before newest in.
  unsigned steady = 0;
  while (steady < kWindow) {
    state.avgFlank += distances.at(kWindow - 1) * -kWindowShare;
    distances.push(nextDistance(state, direction));
    direction = -direction;
    state.avgFlank += distances.at(0) * kWindowShare;
    float newest = distances.at(0);
    if (newest > thresholds::kSteadyLow * state.avgFlank &&
        newest < thresholds::kSteadyHigh * state.avgFlank)
      ++steady;
    else
      steady = 0;
  }

  std::ostream& debug = state.debug;
  debug << "average flank distance " << state.avgFlank << " achieved at "
        << state.sampleCount << std::endl;
  state.bitLength = static_cast<float>(tones::bitLength(state.avgFlank));
  debug << "average bit length " << state.bitLength << std::endl;

  state.oneMin = thresholds::kOneMin * state.avgFlank;
  state.oneMax = state.zeroMin = thresholds::kZeroMin * state.avgFlank;
  state.zeroMax = thresholds::kZeroMax * state.avgFlank;
  debug << "'0': " << state.zeroMin << " - " << state.zeroMax << std::endl;
  debug << "'1': " << state.oneMin << " - " << state.oneMax << std::endl;
}
