#include "signal/calibration.h"

#include <ostream>

#include "signal/flank_detector.h"

namespace {
constexpr unsigned kWindow = 500;
constexpr float kWindowShare = 0.002f;  // 1 / kWindow
}  // namespace

void calibrate(SignalState& state) {
  state.avgFlank = 0;
  RingBuffer<float, kWindow> distances;
  int direction = 1;

  for (unsigned i = 0; i < kWindow; ++i) {
    distances.push(findFlank(state, direction));
    direction = -direction;
    state.avgFlank += distances.at(0);
  }
  state.avgFlank *= kWindowShare;

  // Slide the window until its newest 500 distances are all steady; the mean
  // is updated incrementally, oldest out before newest in.
  unsigned steady = 0;
  while (steady < kWindow) {
    state.avgFlank += distances.at(kWindow - 1) * -kWindowShare;
    distances.push(findFlank(state, direction));
    direction = -direction;
    state.avgFlank += distances.at(0) * kWindowShare;
    float newest = distances.at(0);
    if (newest > 0.7 * state.avgFlank && newest < 1.3 * state.avgFlank)
      ++steady;
    else
      steady = 0;
  }

  std::ostream& debug = state.debug;
  debug << "average flank distance " << state.avgFlank << " achieved at "
        << state.sampleCount << std::endl;
  state.bitLength = state.avgFlank * 4.0;
  debug << "average bit length " << state.bitLength << std::endl;

  state.oneMin = 0.3 * state.avgFlank;
  state.oneMax = state.zeroMin = 1.3 * state.avgFlank;
  state.zeroMax = 3.0 * state.avgFlank;
  debug << "'0': " << state.zeroMin << " - " << state.zeroMax << std::endl;
  debug << "'1': " << state.oneMin << " - " << state.oneMax << std::endl;
}
