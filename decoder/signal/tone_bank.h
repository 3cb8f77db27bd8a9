#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "decoder/signal/biquad.h"

// The recovery reader's view of the signal, once the high tone's period is
// known: band-limited around the tones (low-pass at 3 times the high tone,
// high-pass at 0.2 times it, which takes DC and hum away), decimated to 8
// or more samples a high-tone cycle, under a gain control over a bit and a
// half, and mixed with both tones (the low one half the high). The mixed
// samples are kept as prefix sums, so that the energy of each tone over any
// window, with fractional ends, costs the same.
class ToneBank {
 public:
  // Set up for a high tone of `period` samples of the recording, the next
  // sample fed being at position `at`, with room for `samples` decimated
  // samples before it grows.
  void configure(double period, double at, std::size_t samples = 3 * 65536);

  // The next samples of the recording at full resolution.
  void feed(const float* x, int count);

  // Tone energies of a window [a, b) in decimated samples; phases relative
  // to the window's start.
  struct Window {
    double high = 0, low = 0;  // |Z|^2 of each tone
    double total = 0;          // what |Z|^2 would be if all were one tone
    std::complex<double> highZ, lowZ;  // rotated to the window's start
    double highShare() const;
    double lowShare() const;
  };
  // Without `phases` the rotations are left out, where only energies count.
  Window window(double a, double b, bool phases = true) const;
  // Whether the samples up to b are in.
  bool have(double b) const { return b + 2 < static_cast<double>(base_ + count()); }
  // Where a decimated sample lies in the recording.
  double position(double k) const { return origin_ + k * step_; }
  // The first decimated sample kept.
  int64_t base() const { return base_; }
  // The high tone's period, and its turn per sample, in decimated samples.
  double period() const { return period_; }
  double omegaHigh() const { return omegaHigh_; }
  int step() const { return step_; }
  // Lets go of what lies before decimated sample `keep`, now and then.
  void trim(double keep);
  // Forgets the signal: nothing is fed until it is configured again.
  void clear() { used_ = 0; }

 private:
  int64_t count() const { return static_cast<int64_t>(used_) - 1; }

  int step_ = 1;
  int phaseOfStep_ = 0;
  double origin_ = 0;
  double period_ = 0;
  Biquad antiAlias_, lowPass_, highPass_;
  double omegaHigh_ = 0;  // radians per decimated sample
  std::complex<double> rotorLow_, oscLow_;
  int sinceRenormal_ = 0;
  // The level, for the gain control: the conditioned samples of the last
  // bit and a half, and the sum of their squares.
  std::vector<double> levelRing_;
  std::size_t levelAt_ = 0, levelMiddle_ = 0;
  double levelSum_ = 0;
  int sinceLevelSum_ = 0;
  struct Sums {
    std::complex<double> high, low;
    double energy;
  };
  // The prefix sums in use are the first `used_`; the rest is room.
  std::vector<Sums> sums_;
  std::size_t used_ = 0;
  int64_t base_ = 0;  // the decimated index of the prefix sums' first entry
};
