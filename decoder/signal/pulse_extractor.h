#pragma once

#include <cstdint>
#include <vector>

#include "decoder/signal/level_meter.h"

// The recording as a square wave: the lengths of its pulses, the runs of
// samples between one edge and the next, as a CSW tape image holds them.
// An edge is a move from the latest extreme by at least a third of the
// latest peak-to-peak, and by at least a quarter of the last leader's (the
// weak-signal bound before the first leader), in the samples as recorded.
// Inside a quiet run of the level meter there is no edge, so a silence is
// one pulse however its dither or hiss moves.
class PulseExtractor {
 public:
  void setLeaderLevel(int peakToPeak);
  // A new recording, whose first sample is at position `first`.
  void restart(int64_t first);

  // The pulses that end in a buffer the level meter has just measured; they
  // replace those of the previous buffer in pulses().
  void scan(const uint8_t* bytes, int count, int64_t first, const LevelMeter& meter);
  // The recording ended at `end`: the pulse still open ends there and
  // becomes the only one in pulses().
  void finish(int64_t end);

  const std::vector<uint64_t>& pulses() const { return pulses_; }
  // Whether the first pulse of the recording is a high one; known once it
  // has ended.
  bool firstHigh() const { return now_.firstHigh; }

 private:
  enum class Level { Unknown, High, Low };
  // Everything an edge changes, so that the edges held in a quiet run can be
  // taken back.
  struct Edges {
    Level level = Level::Unknown;
    bool firstHigh = false;
    int extreme = 0;     // the latest extreme in the level's direction
    int hysteresis = 0;  // how far from it the next edge lies
    int lastPeak = 0, lastTrough = 0;
    int low = 256, high = -1;  // (Unknown) the extremes so far
  };

  void scanLoud(const uint8_t* bytes, int from, int to, int64_t first);
  bool step(int sample);
  void follow(int sample);
  void fired(int sample, Level level);
  void edge(int64_t at);
  void quietEnded(bool silence, int sample);

  int floor_ = 10;
  Edges now_;
  int64_t lastEdge_ = 0;  // where the current pulse began
  // Inside a run of quiet windows: how long it has lasted, and the edges
  // seen in it while it is still too short to be sure it is a silence.
  int64_t quietFor_ = 0;
  std::vector<int64_t> held_;
  Edges beforeHeld_;
  std::vector<uint64_t> pulses_;
};
