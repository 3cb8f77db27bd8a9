#pragma once

#include <cmath>

// Second-order filters as the audio cookbook designs them, at a frequency
// in cycles per sample and a Q, and what they do to a frequency.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double z1 = 0, z2 = 0;

  static Biquad lowPass(double cyclesPerSample, double q);
  static Biquad highPass(double cyclesPerSample, double q);
  static Biquad bandPass(double cyclesPerSample, double q);

  double run(double x) {
    double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }

  // How much it passes of a frequency, in cycles per sample.
  double gain(double cyclesPerSample) const;
  // Its delay at a frequency, in radians per sample, in samples: how fast
  // its phase turns there.
  double groupDelay(double radiansPerSample) const;
};

constexpr double kPi = 3.14159265358979323846;

// An angle brought into [-pi, pi].
inline double wrapAngle(double angle) { return std::remainder(angle, 2 * kPi); }
