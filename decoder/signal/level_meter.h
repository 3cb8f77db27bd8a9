#pragma once

#include <array>
#include <cstdint>

#include "decoder/signal/signal_state.h"
#include "decoder/signal/thresholds.h"

// Finds where a recording stays well below the tone's level, a buffer at a
// time: the stretches that are silence whatever flanks dither or hiss make
// in them. It measures peak-to-peak levels in windows of kWindow samples and
// reports every run of quiet windows that lasts at least kShortestRun
// samples; what counts as silence in seconds is its caller's to decide.
//
// It only measures: no decision of the readers depends on it.
class LevelMeter {
 public:
  // The lowest and highest of a run of bytes, and their sum.
  struct Range {
    uint8_t low = 255, high = 0;
    uint64_t sum = 0;
  };
  static Range rangeOf(const uint8_t* bytes, int count);

  static constexpr int kWindow = 64;
  static constexpr int kWindows = SignalState::kInputBlockSize / kWindow;
  static constexpr int64_t kShortestRun = 1024;

  // Where the signal was quiet: positions from, to the first position after.
  struct Run {
    int64_t from;
    int64_t to;
  };
  class Runs {
   public:
    virtual ~Runs() = default;
    virtual void quietRun(Run run) = 0;
  };

  // A window is quiet when its peak-to-peak lies below a quarter of the last
  // leader's (at least kQuietestBound); before the first leader below the
  // weak-signal bound.
  void setLeaderLevel(int peakToPeak);

  // A new recording: nothing of the previous one is open, and its leader is
  // still to come.
  void restart();

  // Measures a buffer whose first sample is at position `first`; completed
  // runs go to `runs`.
  void scan(const uint8_t* bytes, int count, int64_t first, Runs& runs);

  // The recording ended at `end` (the position after its last sample): a run
  // still open ends there.
  void finish(int64_t end, Runs& runs);

  // The quiet windows of the latest buffer, one flag each, the last one
  // possibly short.
  const uint8_t* quietWindows() const { return quiet_.data(); }
  // And the peak-to-peak of each.
  const uint8_t* windowLevels() const { return levels_.data(); }

 private:
  static constexpr int kQuietestBound = 3;  // above the ±1 code of dither
  int bound_ = thresholds::kWeakSignal;
  int64_t openSince_ = -1;  // where the current quiet run began, or -1
  std::array<uint8_t, kWindows> quiet_{};
  std::array<uint8_t, kWindows> levels_{};
};
