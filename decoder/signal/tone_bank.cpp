#include "decoder/signal/tone_bank.h"

#include <algorithm>
#include <cmath>

namespace {

// Filters that do not ring: a dropout is a step in the level, and a filter
// that rang after it would drown the quiet signal that follows.
constexpr double kDamped = 0.5;
// The band's top, in high-tone frequencies. A filter remembers what it
// passed for a while, and where a dropout begins that memory of the loud
// tone outweighs the quiet one: at 1.6 it lasted long enough to turn the
// first cell of a dropout from a one into a zero. The cells' correlation
// with the tones keeps the noise above the band out anyway.
constexpr double kBandTop = 3.0;
// The gain control's window, in high-tone periods: a whole number of them
// holds whole half cycles of both tones, so either has the same RMS over it
// whatever its phase. Three (a bit and a half) rides through a dropout within
// a bit or two, and is long enough that the loud side of its edge does not
// swamp the first quiet samples.
constexpr int kLevelPeriods = 3;

}  // namespace

void ToneBank::configure(double period, double at, std::size_t samples) {
  step_ = std::max(1, static_cast<int>(std::floor(period / 8)));
  phaseOfStep_ = 0;
  double high = 1 / period;  // cycles per sample
  antiAlias_ = Biquad::lowPass(kBandTop * high, kDamped);
  double decimated = high * step_;
  lowPass_ = Biquad::lowPass(kBandTop * decimated, kDamped);
  highPass_ = Biquad::highPass(0.2 * decimated, kDamped);
  omegaHigh_ = 2 * kPi * decimated;
  rotorLow_ = std::polar(1.0, -omegaHigh_ / 2);
  oscLow_ = 1;
  sinceRenormal_ = 0;
  // Room reserved, used as it is needed: the buffer grows with what the
  // heads still need, which is seldom more than a block.
  sums_.assign(1, Sums{0.0, 0.0, 0.0});
  sums_.reserve(samples);
  used_ = 1;
  base_ = 0;
  period_ = period / step_;
  levelRing_.assign(static_cast<std::size_t>(std::max(2L, std::lround(kLevelPeriods * period_))), 0.0);
  levelAt_ = 0;
  levelMiddle_ = levelRing_.size() / 2;
  // The conditioned samples come out late, by the filters' delay and by the
  // gain control's half window: positions are counted back by it, so that a
  // cell's position is where it lies in the recording.
  double w = 2 * kPi * decimated * 0.75;  // between the tones
  double late = antiAlias_.groupDelay(w / step_) +
                step_ * (lowPass_.groupDelay(w) + highPass_.groupDelay(w) +
                         static_cast<double>(levelRing_.size() - levelRing_.size() / 2));
  origin_ = at - late;
  levelSum_ = 0;
  sinceLevelSum_ = 0;
}

void ToneBank::feed(const float* x, int count) {
  if (used_ == 0) return;  // not configured
  // Room for what this buffer adds, so the loop below only stores.
  std::size_t need = used_ + static_cast<std::size_t>(count / step_) + 2;
  if (need > sums_.size()) sums_.resize(need);
  // The state in locals, which the compiler keeps in registers: the
  // filters' and the ring's members would otherwise be stored and loaded
  // again on every sample. The arithmetic is the members' own, in the same
  // order.
  Biquad antiAlias = antiAlias_, lowPass = lowPass_, highPass = highPass_;
  int phase = phaseOfStep_;
  const int step = step_;
  double* ring = levelRing_.data();
  const std::size_t n = levelRing_.size();
  const double ringLength = static_cast<double>(n);
  std::size_t levelAt = levelAt_, levelMiddle = levelMiddle_;
  double levelSum = levelSum_;
  int sinceLevelSum = sinceLevelSum_;
  double c = oscLow_.real(), d = oscLow_.imag();
  const double rc = rotorLow_.real(), rd = rotorLow_.imag();
  int sinceRenormal = sinceRenormal_;
  Sums* sums = sums_.data();
  std::size_t used = used_;
  Sums last = sums[used - 1];
  for (int i = 0; i < count; ++i) {
    // Band limit at the full rate; the rest on every step-th sample.
    double y = antiAlias.run(x[i]);
    if (++phase < step) continue;
    phase = 0;
    double v = highPass.run(lowPass.run(y));
    // The gain control: each sample over the RMS of the window around it,
    // so that a dropout costs the cells it lies in their level but not
    // their shape.
    double leaving = ring[levelAt];
    double middle = ring[levelMiddle];
    levelSum += v * v - leaving * leaving;
    ring[levelAt] = v;
    if (++levelAt == n) levelAt = 0;
    if (++levelMiddle == n) levelMiddle = 0;
    if (++sinceLevelSum == 65536) {
      // Sums of many differences drift: start again from the ring.
      sinceLevelSum = 0;
      levelSum = 0;
      for (std::size_t r = 0; r < n; ++r) levelSum += ring[r] * ring[r];
    }
    double power = levelSum / ringLength;
    double m = power > 1e-12 ? middle / std::sqrt(power) : 0.0;
    // The mixers, written out: std::complex's product guards against
    // infinities, at a cost this loop does not need.
    double lowRe = c * m, lowIm = d * m;
    double highRe = lowRe * c - lowIm * d, highIm = lowRe * d + lowIm * c;
    last = Sums{{last.high.real() + highRe, last.high.imag() + highIm},
                {last.low.real() + lowRe, last.low.imag() + lowIm},
                last.energy + m * m};
    sums[used++] = last;
    double nc = c * rc - d * rd, nd = c * rd + d * rc;
    c = nc, d = nd;
    if (++sinceRenormal == 1024) {
      sinceRenormal = 0;
      std::complex<double> osc = std::complex<double>(c, d) / std::abs(std::complex<double>(c, d));
      c = osc.real(), d = osc.imag();
    }
  }
  antiAlias_ = antiAlias, lowPass_ = lowPass, highPass_ = highPass;
  phaseOfStep_ = phase;
  levelAt_ = levelAt, levelMiddle_ = levelMiddle;
  levelSum_ = levelSum;
  sinceLevelSum_ = sinceLevelSum;
  oscLow_ = {c, d};
  sinceRenormal_ = sinceRenormal;
  used_ = used;
}

double ToneBank::Window::highShare() const { return total > 0 ? high / total : 0; }
double ToneBank::Window::lowShare() const { return total > 0 ? low / total : 0; }

// The sums over a window with fractional ends, by linear interpolation of
// the prefix sums: the samples at the ends count by the part of them that
// lies inside.
ToneBank::Window ToneBank::window(double a, double b, bool phases) const {
  auto at = [this](double x) {
    double whole = std::floor(x);
    auto i = static_cast<std::size_t>(static_cast<int64_t>(whole) - base_);
    double f = x - whole;
    const Sums &p = sums_[i], &q = sums_[i + 1];
    return Sums{p.high + (q.high - p.high) * f, p.low + (q.low - p.low) * f, p.energy + (q.energy - p.energy) * f};
  };
  Sums from = at(a), to = at(b);
  std::complex<double> high = to.high - from.high, low = to.low - from.low;
  Window w;
  w.high = std::norm(high);
  w.low = std::norm(low);
  // A pure tone of amplitude A has |Z|^2 = (A n / 2)^2 and energy A^2 n / 2,
  // so each share is 1 for a window that holds nothing else.
  w.total = 0.5 * (b - a) * (to.energy - from.energy);
  if (phases) {
    w.highZ = high * std::polar(1.0, omegaHigh_ * a);
    w.lowZ = low * std::polar(1.0, omegaHigh_ / 2 * a);
  }
  return w;
}

void ToneBank::trim(double keep) {
  auto drop = static_cast<int64_t>(std::floor(keep)) - base_;
  // Only now and then, when most of what is kept is old.
  if (drop < static_cast<int64_t>(used_ / 2) || drop < 4096) return;
  std::copy(sums_.begin() + static_cast<std::ptrdiff_t>(drop), sums_.begin() + static_cast<std::ptrdiff_t>(used_),
            sums_.begin());
  used_ -= static_cast<std::size_t>(drop);
  base_ += drop;
}
