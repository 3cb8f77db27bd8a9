#pragma once

#include <complex>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "decoder/signal/rate_finder.h"
#include "decoder/signal/tone_bank.h"
#include "decoder/signal/tones.h"

// The recovery reader's demodulator: decides bits by the energies of the
// two tones over each bit cell, rather than by the spacing of flanks, so
// that noise, hum, lost treble, low levels and dropouts leave it working.
//
//   condition:  band limit around the tones (low-pass at 3 times the high
//               tone, then high-pass at 0.2 times it, which takes DC and
//               hum away), decimated to 8 or more samples a high-tone cycle,
//               and a gain control over a bit and a half
//   leader:     found by the share of the high tone in the energy of a
//               window, and its period measured there (first by
//               autocorrelation, as the rate of a raw recording is not known)
//   start bit:  the moment the energy passes from the high tone to the low
//   bits:       the energy of each tone over the cell, each scaled by its
//               own level (treble loss takes far more of the high tone), and
//               the cell's place kept by a clock that follows the phase of
//               the tone in it, so that wow and flutter are followed
//
// Every bit carries a confidence, from 0 (no telling) to 255.

// A bit as the demodulator decided it. Positions are those of the run, as
// fractions, since a cell rarely begins on a whole sample.
struct SoftBit {
  int value = 0;           // 0 or 1
  uint8_t confidence = 0;  // 0: could not be decided
  float share = 0;         // the share of the two tones in the cell's energy
  double from = 0, to = 0;
};

class BitListener {
 public:
  virtual ~BitListener() = default;
  // A leader from `at` to `to`, with the period of its high tone in samples
  // of the recording.
  virtual void leaderFound(double at, double to, double period) = 0;
  // The start bit of a block's first byte; more bits follow while bit()
  // asks for them.
  virtual void startBit(const SoftBit& bit) = 0;
  enum class Next {
    Bit,         // the next bit
    Leader,      // the block is over: look for the next leader after it
    OnTheLeader  // that was no start bit: look on along the same leader
  };
  virtual Next bit(const SoftBit& bit) = 0;
};

class ToneDemodulator {
 public:
  // The log goes to the debug stream, which must outlive this object. It
  // reads the tones, bit length and framing of the format.
  explicit ToneDemodulator(std::ostream& debug, const ToneFormat& format = {});

  // A new recording whose first sample is at position `first`; `fileRate`
  // is the rate its file gives, 0 when it gives none.
  void restart(int64_t first, int fileRate);

  // The next samples of the recording at full resolution (in the 8-bit
  // samples' scale), the first at position `first`.
  void samples(const float* x, int count, int64_t first, BitListener& out);

  // No block can begin before this position any more.
  double frontier() const;

 private:
  void configure(double period, double at);
  void advance(BitListener& out);
  bool scanForLeader();
  bool scanForStartBit(BitListener& out);
  double syncFit(double s, double& ratio) const;
  bool readBits(BitListener& out);
  SoftBit decide(const ToneBank::Window& w, double from, double to, double& timingError, double& weight);
  void trim();

  std::ostream& debug_;
  ToneFormat format_;
  // The cells that follow every leader: its last bit, then the sync byte
  // framed; 1 for a cell of the high tone.
  std::vector<int> syncPattern_;
  int64_t first_ = 0;

  enum class Mode { FindRate, FindLeader, Leader, Bits } mode_ = Mode::FindRate;
  RateFinder rate_;
  ToneBank bank_;

  // Leader and bits, in decimated samples.
  double bitLength_ = 0;
  double t_ = 0;       // where the next window begins
  int leaderWindows_ = 0;
  double leaderSince_ = 0;
  double blockFrom_ = -1;
  double startAt_ = 0;  // where the latest start bit search triggered
  double falseStart_ = 0;  // and where it put the start bit
  double notBefore_ = 0;   // no start bit before this, after a false one
  double levelRatio_ = 1;  // the low tone's level over the high tone's
  double highLevel_ = 0, lowLevel_ = 0;
  double envelope_ = 0;
  std::complex<double> phaseHigh_, phaseLow_;
  int lowPhaseSamples_ = 0;
};
