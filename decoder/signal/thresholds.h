#pragma once

// Every decision the demodulator takes, and every figure its log prints,
// rests on these thresholds, so each is applied in exactly one precision:
//
// - The calibration results (the mean flank distance, the bit length and the
//   ranges) are single precision: each is a double-precision factor times
//   the single-precision mean, rounded to single precision when stored.
// - The steadiness test compares a single-precision distance with a
//   double-precision product of its factor and the mean, unrounded.
// - The bit test divides in double precision; the lower bound compares the
//   quotient as computed with the single-precision constant, the upper bound
//   the quotient rounded to single precision. A cycle of exactly 1.2 bit
//   lengths is therefore too long, where a double comparison would keep it.
//
// Changing a precision moves decisions at the bounds, and with them which
// blocks of a poor recording are recovered.
namespace thresholds {

// Calibration takes the leader as steady when each of 500 distances in a
// row lies strictly within these factors of the running mean.
constexpr double kSteadyLow = 0.7;
constexpr double kSteadyHigh = 1.3;

// Flank distances, as factors of the mean, that are half a cycle of the low
// tone (a '0') or of the high tone (a '1'); the '1' range ends where the '0'
// range begins.
constexpr double kZeroMin = 1.3;
constexpr double kZeroMax = 3.0;
constexpr double kOneMin = 0.3;

// A bit lasts strictly between these fractions of a bit length.
constexpr float kBitShortest = 0.8f;
constexpr float kBitLongest = 1.2f;

// A failed start bit on a signal whose peak-to-peak amplitude is below this
// gives the block up.
constexpr int kWeakSignal = 10;

}  // namespace thresholds
