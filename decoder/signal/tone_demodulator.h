#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "decoder/signal/rate_finder.h"
#include "decoder/signal/tone_bank.h"
#include "decoder/signal/tone_head.h"
#include "decoder/signal/tones.h"

// The recovery reader's demodulator: decides bits by the energies of the
// two tones over each bit cell, rather than by the spacing of flanks, so
// that noise, hum, lost treble, low levels and dropouts leave it working.
//
//   condition:  band limit around the tones (low-pass at 3 times the high
//               tone, then high-pass at 0.2 times it, which takes DC and
//               hum away), decimated to 8 or more samples a high-tone cycle,
//               and a gain control over a bit and a half (ToneBank)
//   leader:     found by the share of the high tone in the energy of a
//               window, and its period measured there (first by
//               autocorrelation, as the rate of a raw recording is not known)
//   start bit:  the moment the energy passes from the high tone to the low
//   bits:       the energy of each tone over the cell, each scaled by its
//               own level (treble loss takes far more of the high tone), and
//               the cell's place kept by a clock that follows the phase of
//               the tone in it, so that wow and flutter are followed
//
// The signal is conditioned once; each head (ToneHead) reads leaders, start
// bits and bits from it for its own listener.
//
// Every bit carries a confidence, from 0 (no telling) to 255.
class ToneDemodulator {
 public:
  // The log goes to the debug stream, which must outlive this object. Its
  // heads read the tones, bit length and framing of the format.
  explicit ToneDemodulator(std::ostream& debug, const ToneFormat& format = {});
  ~ToneDemodulator();

  // A head, reading for the listener, which must outlive the demodulator;
  // heads read in the order added. With `followsFirst` it takes the first
  // head's bits where both read the same cells (see ToneHead::follow).
  void addHead(const StartRule& rule, BitListener& out, bool followsFirst = false);

  // A new recording whose first sample is at position `first`; `fileRate`
  // is the rate its file gives, 0 when it gives none.
  void restart(int64_t first, int fileRate);

  // The next samples of the recording at full resolution (in the 8-bit
  // samples' scale), the first at position `first`.
  void samples(const float* x, int count, int64_t first);

  // No block can begin before this position any more.
  double frontier() const;

 private:
  void configure(double period, double at);
  void lookBackForDummyByte(double period, double at);

  std::ostream& debug_;
  ToneFormat format_;
  bool configured_ = false;
  // The latest samples before the rate is known.
  static constexpr std::size_t kHistory = 8192;
  std::vector<float> history_;
  std::size_t historyUsed_ = 0;
  RateFinder rate_;
  ToneBank bank_;
  std::vector<std::unique_ptr<ToneHead>> heads_;
};
