#pragma once

#include <cstdint>

#include "decoder/signal/tones.h"

// Samples into cycles and seconds, in one place. A recording's rate is
// known from its file, or from its leader: the mean flank distance is half
// a cycle of the 2400 Hz tone, so two of them make one cycle.
namespace timebase {

// The rate a mean flank distance implies, in Hz.
double impliedRate(float flankDistance);

// Cycles of the high tone in a number of samples, at two flank distances a
// cycle, rounded; 0 without a calibration.
uint64_t cycles(int64_t samples, float flankDistance);

// Seconds in a number of samples at the rate a flank distance implies.
double seconds(int64_t samples, float flankDistance);

// The samples in a tenth of a second at that rate, the shortest silence;
// truncated, as a quiet stretch must at least last this long.
int64_t shortestSilence(float flankDistance);

// The rate a raw recording's leader implies, snapped to the nearest
// standard rate (22050, 32000, 44100, 48000, 96000 Hz) when it lies within
// 5 % of it, else rounded to 1 Hz.
int snappedRate(float flankDistance);

// The rate every time shown to the user is counted in: the file's own when
// it gives one, else the one the recording's first leader implies (snapped),
// else 44100 Hz.
int displayRate(int fileRate, float firstFlankDistance);

}  // namespace timebase
