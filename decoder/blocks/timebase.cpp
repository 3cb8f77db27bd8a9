/*
 * Turns sample counts into high-tone cycles and seconds using a mean flank distance as the
 * calibration, and picks the sample rate that times shown to the user are counted in.
 */
#include "decoder/blocks/timebase.h"

#include <cmath>

namespace timebase {

namespace {
constexpr int kStandardRates[] = {22050, 32000, 44100, 48000, 96000};
constexpr double kSnapShare = 0.05;
constexpr int kDefaultRate = 44100;
constexpr double kShortestSilenceSeconds = 0.1;
}  // namespace

double impliedRate(float flankDistance) { return 2 * tones::kHighHz * flankDistance; }

uint64_t cycles(int64_t samples, float flankDistance) {
  // The negated test also rejects a NaN distance, so an uncalibrated recording counts no cycles.
  if (samples <= 0 || !(flankDistance > 0)) return 0;
  return static_cast<uint64_t>(std::llround(static_cast<double>(samples) / (2.0 * flankDistance)));
}

double seconds(int64_t samples, float flankDistance) {
  if (!(flankDistance > 0)) return 0;
  return static_cast<double>(samples) / (2 * flankDistance * tones::kHighHz);
}

int64_t shortestSilence(float flankDistance) {
  return static_cast<int64_t>(kShortestSilenceSeconds * 2 * tones::kHighHz * flankDistance);
}

int snappedRate(float flankDistance) {
  double implied = impliedRate(flankDistance);
  int nearest = kStandardRates[0];
  for (int rate : kStandardRates)
    if (std::fabs(implied - rate) < std::fabs(implied - nearest)) nearest = rate;
  // For example, an implied 43200 Hz lies 900 Hz from 44100, within its 2205 Hz share, so it snaps
  // to 44100.
  if (std::fabs(implied - nearest) <= kSnapShare * nearest) return nearest;
  return static_cast<int>(std::lround(implied));
}

int displayRate(int fileRate, float firstFlankDistance) {
  if (fileRate > 0) return fileRate;
  // A NaN or non-positive distance falls through to the default rate.
  if (firstFlankDistance > 0) return snappedRate(firstFlankDistance);
  return kDefaultRate;
}

}  // namespace timebase
