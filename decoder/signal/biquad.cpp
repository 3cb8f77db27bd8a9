/*
 * Designs cookbook low-, high- and band-pass sections from a frequency and a Q, every coefficient
 * divided by a0 so run() needs no a0. Measures a design by evaluating its transfer function on the
 * unit circle.
 */
#include "decoder/signal/biquad.h"

#include <complex>

Biquad Biquad::lowPass(double f, double q) {
  double w = 2 * kPi * f, c = std::cos(w), alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
  Biquad b;
  b.b0 = (1 - c) / 2 / a0;
  b.b1 = (1 - c) / a0;
  b.b2 = b.b0;
  b.a1 = -2 * c / a0;
  b.a2 = (1 - alpha) / a0;
  return b;
}

Biquad Biquad::highPass(double f, double q) {
  double w = 2 * kPi * f, c = std::cos(w), alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
  Biquad b;
  b.b0 = (1 + c) / 2 / a0;
  b.b1 = -(1 + c) / a0;
  b.b2 = b.b0;
  b.a1 = -2 * c / a0;
  b.a2 = (1 - alpha) / a0;
  return b;
}

Biquad Biquad::bandPass(double f, double q) {
  double w = 2 * kPi * f, c = std::cos(w), alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
  Biquad b;
  b.b0 = alpha / a0;
  b.b1 = 0;
  b.b2 = -alpha / a0;
  b.a1 = -2 * c / a0;
  b.a2 = (1 - alpha) / a0;
  return b;
}

namespace {
std::complex<double> response(const Biquad& b, double radiansPerSample) {
  // z here is e^(-iw), i.e. z^-1, so the ratio is H in its usual polynomial form.
  std::complex<double> z = std::polar(1.0, -radiansPerSample);
  return (b.b0 + b.b1 * z + b.b2 * z * z) / (1.0 + b.a1 * z + b.a2 * z * z);
}
}  // namespace

double Biquad::gain(double cyclesPerSample) const { return std::abs(response(*this, 2 * kPi * cyclesPerSample)); }

double Biquad::groupDelay(double w) const {
  auto phase = [this](double x) { return std::arg(response(*this, x)); };
  double d = 1e-4;
  // A central difference of the phase over ±1e-4 radians. Wrapping it keeps a jump across ±pi from
  // reading as a huge delay.
  return -wrapAngle(phase(w + d) - phase(w - d)) / (2 * d);
}

