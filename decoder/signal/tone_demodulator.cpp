#include "decoder/signal/tone_demodulator.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Finding the rate: autocorrelation over this many samples, every so many.
constexpr int kRateWindow = 1024;
constexpr int kRateEvery = 512;
// The shortest and longest high-tone period of a raw recording, in samples:
// 22050 Hz at 12 % fast to 48000 Hz at 12 % slow.
constexpr int kShortestPeriod = 7;
constexpr int kLongestPeriod = 26;
// How periodic the signal must be, and how many verdicts in a row must
// agree, before it counts as a leader.
constexpr double kPeriodic = 0.55;
constexpr int kAgreeing = 4;

// A leader: this share of a window's energy in the high tone, for this many
// bits.
constexpr double kLeaderShare = 0.5;
constexpr int kLeaderBits = 40;
// The least fit of the leader's last bit and the sync byte that makes a start
// bit, for the 11 cells of a byte framed 8N1 (11 at best); the same share of
// the cells for another framing.
constexpr double kSyncFit = 6.0;
constexpr int kSyncCells8N1 = 11;
constexpr uint8_t kSyncByte = 0x2A;
// Below this share of the tones in a cell there is nothing to decide.
constexpr double kNoSignal = 0.08;
// ... and from this share on, nothing but the tones.
constexpr double kClearShare = 0.7;

// The bit clock: how much of each timing error moves the next cell, and how
// much changes the bit length; how far the bit length may stray from the
// leader's.
constexpr double kPhaseGain = 0.2;
constexpr double kPeriodGain = 0.02;
constexpr double kMostDrift = 0.15;
// The level of the bits, which follows a dropout within a bit or two, and
// how fast each tone's level against it changes.
constexpr double kEnvelopeGain = 0.5;
constexpr double kLevelGain = 0.05;

double wrap(double angle) { return std::remainder(angle, 2 * kPi); }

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

ToneDemodulator::ToneDemodulator(std::ostream& debug, const ToneFormat& format) : debug_(debug), format_(format) {
  const Framing& f = format.framing;
  syncPattern_.push_back(1);  // the leader's last bit
  syncPattern_.push_back(0);  // the start bit
  int ones = 0;
  for (int bit = 0; bit < f.dataBits; ++bit) {
    int value = kSyncByte >> bit & 1;
    ones += value;
    syncPattern_.push_back(value);
  }
  if (f.parity != Framing::Parity::None) syncPattern_.push_back((ones & 1) == (f.parity == Framing::Parity::Odd ? 0 : 1));
  for (int bit = 0; bit < f.stopBits; ++bit) syncPattern_.push_back(1);
}

ToneDemodulator::Biquad ToneDemodulator::lowPass(double f, double q) {
  double w = 2 * kPi * f, c = std::cos(w), alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
  Biquad b;
  b.b0 = (1 - c) / 2 / a0;
  b.b1 = (1 - c) / a0;
  b.b2 = b.b0;
  b.a1 = -2 * c / a0;
  b.a2 = (1 - alpha) / a0;
  return b;
}

ToneDemodulator::Biquad ToneDemodulator::highPass(double f, double q) {
  double w = 2 * kPi * f, c = std::cos(w), alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
  Biquad b;
  b.b0 = (1 + c) / 2 / a0;
  b.b1 = -(1 + c) / a0;
  b.b2 = b.b0;
  b.a1 = -2 * c / a0;
  b.a2 = (1 - alpha) / a0;
  return b;
}

// The delay of a filter at a frequency (radians per sample), in samples: how
// fast its phase turns there.
double ToneDemodulator::groupDelay(const Biquad& b, double w) {
  auto phase = [&b](double x) {
    std::complex<double> z = std::polar(1.0, -x);
    std::complex<double> h = (b.b0 + b.b1 * z + b.b2 * z * z) / (1.0 + b.a1 * z + b.a2 * z * z);
    return std::arg(h);
  };
  double d = 1e-4;
  return -wrap(phase(w + d) - phase(w - d)) / (2 * d);
}

ToneDemodulator::Biquad ToneDemodulator::bandPass(double f, double q) {
  double w = 2 * kPi * f, c = std::cos(w), alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
  Biquad b;
  b.b0 = alpha / a0;
  b.b1 = 0;
  b.b2 = -alpha / a0;
  b.a1 = -2 * c / a0;
  b.a2 = (1 - alpha) / a0;
  return b;
}

void ToneDemodulator::restart(int64_t first, int fileRate) {
  fileRate_ = fileRate;
  first_ = first;
  mode_ = Mode::FindRate;
  // Before the rate is known, a band around every high tone it could be.
  double middle = fileRate > 0 ? format_.highHz / fileRate : 1.0 / 13.6;
  double q = fileRate > 0 ? 1.5 : 0.8;
  rateFilter_[0] = bandPass(middle, q);
  rateFilter_[1] = bandPass(middle, q);
  recent_.clear();
  recentEnd_ = first;
  lastPeriod_ = 0;
  agreeing_ = 0;
  sinceRateCheck_ = 0;
  sums_.clear();
  blockFrom_ = -1;
}

double ToneDemodulator::Window::highShare() const { return total > 0 ? high / total : 0; }
double ToneDemodulator::Window::lowShare() const { return total > 0 ? low / total : 0; }

// The sums over a window with fractional ends, by linear interpolation of
// the prefix sums: the samples at the ends count by the part of them that
// lies inside.
ToneDemodulator::Window ToneDemodulator::window(double a, double b, bool phases) const {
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

void ToneDemodulator::samples(const float* x, int count, int64_t first, BitListener& out) {
  int i = 0;
  if (mode_ == Mode::FindRate) {
    for (; i < count && mode_ == Mode::FindRate; ++i) findRate(x[i], first + i);
  }
  // Band limit at the full rate; the rest on every step_-th sample.
  for (; i < count; ++i) {
    double y = antiAlias_.run(x[i]);
    if (++phaseOfStep_ < step_) continue;
    phaseOfStep_ = 0;
    conditioned(highPass_.run(lowPass_.run(y)));
  }
  if (mode_ != Mode::FindRate) advance(out);
  trim();
}

void ToneDemodulator::findRate(float x, int64_t at) {
  auto y = static_cast<float>(rateFilter_[1].run(rateFilter_[0].run(x)));
  recent_.push_back(y);
  recentEnd_ = at + 1;
  if (++sinceRateCheck_ < kRateEvery) return;
  sinceRateCheck_ = 0;
  int shortest = kShortestPeriod, longest = kLongestPeriod;
  if (fileRate_ > 0) {
    double nominal = fileRate_ / format_.highHz;
    shortest = std::max(2, static_cast<int>(std::floor(nominal * 0.85)));
    longest = static_cast<int>(std::ceil(nominal * 1.18));
  }
  std::size_t need = kRateWindow + static_cast<std::size_t>(longest) + 1;
  if (recent_.size() < need) return;
  if (recent_.size() > 2 * need) recent_.erase(recent_.begin(), recent_.end() - static_cast<std::ptrdiff_t>(need));
  const float* end = recent_.data() + recent_.size();
  const float* from = end - kRateWindow;
  double zero = 0;
  for (const float* p = from; p < end; ++p) zero += double{*p} * *p;
  if (!(zero > 0)) return;
  std::vector<double> r(static_cast<std::size_t>(longest) + 2, 0.0);
  for (int lag = shortest - 1; lag <= longest + 1; ++lag) {
    float sum = 0;
    for (const float* p = from; p < end; ++p) sum += p[0] * p[-lag];
    r[static_cast<std::size_t>(lag)] = sum / zero;
  }
  // The first peak near the highest, not a multiple of the period.
  double best = 0;
  for (int lag = shortest; lag <= longest; ++lag) best = std::max(best, r[static_cast<std::size_t>(lag)]);
  int peak = 0;
  for (int lag = shortest; lag <= longest && !peak; ++lag) {
    auto l = static_cast<std::size_t>(lag);
    if (r[l] >= 0.85 * best && r[l] >= r[l - 1] && r[l] >= r[l + 1]) peak = lag;
  }
  if (!peak || best < kPeriodic) {
    agreeing_ = 0;
    return;
  }
  auto l = static_cast<std::size_t>(peak);
  double bend = r[l - 1] - 2 * r[l] + r[l + 1];
  double period = peak + (bend < 0 ? 0.5 * (r[l - 1] - r[l + 1]) / bend : 0.0);
  if (lastPeriod_ > 0 && std::fabs(period - lastPeriod_) < 0.03 * period)
    ++agreeing_;
  else
    agreeing_ = 1;
  lastPeriod_ = period;
  if (agreeing_ >= kAgreeing) configure(period, static_cast<double>(at + 1));
}

void ToneDemodulator::configure(double period, double at) {
  step_ = std::max(1, static_cast<int>(std::floor(period / 8)));
  phaseOfStep_ = 0;
  double high = 1 / period;  // cycles per sample
  antiAlias_ = lowPass(kBandTop * high, kDamped);
  double decimated = high * step_;
  lowPass_ = lowPass(kBandTop * decimated, kDamped);
  highPass_ = highPass(0.2 * decimated, kDamped);
  omegaHigh_ = 2 * kPi * decimated;
  rotorLow_ = std::polar(1.0, -omegaHigh_ / 2);
  oscLow_ = 1;
  sinceRenormal_ = 0;
  sums_.assign(1, Sums{0.0, 0.0, 0.0});
  sums_.reserve(3 * 65536);
  base_ = 0;
  period_ = period / step_;
  bitLength_ = format_.highCyclesPerBit * period_;
  levelRing_.assign(static_cast<std::size_t>(std::max(2L, std::lround(kLevelPeriods * period_))), 0.0);
  levelAt_ = 0;
  levelMiddle_ = levelRing_.size() / 2;
  // The conditioned samples come out late, by the filters' delay and by the
  // gain control's half window: positions are counted back by it, so that a
  // cell's position is where it lies in the recording.
  double w = 2 * kPi * decimated * 0.75;  // between the tones
  double late = groupDelay(antiAlias_, w / step_) +
                step_ * (groupDelay(lowPass_, w) + groupDelay(highPass_, w) +
                         static_cast<double>(levelRing_.size() - levelRing_.size() / 2));
  origin_ = at - late;
  levelSum_ = 0;
  sinceLevelSum_ = 0;
  t_ = 0;
  leaderWindows_ = 0;
  mode_ = Mode::FindLeader;
  debug_ << "r: high tone period " << period << " samples at " << static_cast<int64_t>(at) << std::endl;
}

void ToneDemodulator::conditioned(double v) {
  // The gain control: each sample over the RMS of the window around it, so
  // that a dropout costs the cells it lies in their level but not their
  // shape.
  std::size_t n = levelRing_.size();
  double leaving = levelRing_[levelAt_];
  double middle = levelRing_[levelMiddle_];
  levelSum_ += v * v - leaving * leaving;
  levelRing_[levelAt_] = v;
  if (++levelAt_ == n) levelAt_ = 0;
  if (++levelMiddle_ == n) levelMiddle_ = 0;
  if (++sinceLevelSum_ == 65536) {
    // Sums of many differences drift: start again from the ring.
    sinceLevelSum_ = 0;
    levelSum_ = 0;
    for (double r : levelRing_) levelSum_ += r * r;
  }
  double power = levelSum_ / static_cast<double>(n);
  mix(power > 1e-12 ? middle / std::sqrt(power) : 0.0);
}

void ToneDemodulator::mix(double x) {
  // Written out: std::complex's product guards against infinities, at a
  // cost this per-sample loop does not need.
  double c = oscLow_.real(), d = oscLow_.imag();
  double lowRe = c * x, lowIm = d * x;
  double highRe = lowRe * c - lowIm * d, highIm = lowRe * d + lowIm * c;
  const Sums& last = sums_.back();
  sums_.push_back({{last.high.real() + highRe, last.high.imag() + highIm},
                   {last.low.real() + lowRe, last.low.imag() + lowIm},
                   last.energy + x * x});
  double rc = rotorLow_.real(), rd = rotorLow_.imag();
  oscLow_ = {c * rc - d * rd, c * rd + d * rc};
  if (++sinceRenormal_ == 1024) {
    sinceRenormal_ = 0;
    oscLow_ /= std::abs(oscLow_);
  }
}

void ToneDemodulator::advance(BitListener& out) {
  for (;;) {
    bool more = false;
    switch (mode_) {
      case Mode::FindLeader:
        more = scanForLeader();
        if (more && mode_ == Mode::Leader) out.leaderFound(position(leaderSince_), period_ * step_);
        break;
      case Mode::Leader:
        more = scanForStartBit(out);
        break;
      case Mode::Bits:
        more = readBits(out);
        break;
      case Mode::FindRate:
        return;
    }
    if (!more) return;
  }
}

// Windows of a bit, half a bit apart, until enough of them in a row are
// high tone. Returns whether it found a leader.
bool ToneDemodulator::scanForLeader() {
  while (have(t_ + bitLength_)) {
    Window w = window(t_, t_ + bitLength_, false);
    if (w.highShare() >= kLeaderShare) {
      if (leaderWindows_++ == 0) leaderSince_ = t_;
    } else {
      leaderWindows_ = 0;
    }
    t_ += bitLength_ / 2;
    if (leaderWindows_ < 2 * kLeaderBits) continue;
    // The tone's own period, from how its phase turns from bit to bit
    // against the mixer's.
    std::complex<double> turn = 0;
    double from = std::max({leaderSince_, t_ - 64 * bitLength_, static_cast<double>(base_)});
    for (double a = from; a + 2 * bitLength_ <= t_; a += bitLength_) {
      Window one = window(a, a + bitLength_), next = window(a + bitLength_, a + 2 * bitLength_);
      turn += next.highZ * std::polar(1.0, -omegaHigh_ * bitLength_) * std::conj(one.highZ);
    }
    // The rotation to each window's start took the mixer's own turn out.
    double offset = std::arg(turn) / bitLength_;
    double measured = 2 * kPi / (omegaHigh_ + offset);
    if (std::fabs(measured / period_ - 1) < 0.15) bitLength_ = format_.highCyclesPerBit * measured;
    leaderWindows_ = 0;
    mode_ = Mode::Leader;
    return true;
  }
  return false;
}

// How well the cells from `s` on fit the leader's last bit and the sync
// byte that follows every leader: its start bit, 0x2A least significant bit
// first, its stop bit. Each cell scores from -1 to 1 by how clearly it holds
// the tone it should, the tones weighed by their levels, which the cells
// themselves give; a fit of all 11 scores 11.
double ToneDemodulator::syncFit(double s, double& ratio) const {
  static constexpr int kMostCells = 16;
  const int cells = static_cast<int>(syncPattern_.size());
  double T = bitLength_;
  double high[kMostCells], low[kMostCells];
  double lows = 0, highs = 0;
  int zeros = 0, ones = 0;
  for (int k = 0; k < cells; ++k) {
    Window w = window(s + (k - 1) * T, s + k * T, false);
    high[k] = w.high;
    low[k] = w.low;
    if (syncPattern_[static_cast<std::size_t>(k)]) {
      highs += w.high;
      ++ones;
    } else {
      lows += w.low;
      ++zeros;
    }
  }
  ratio = highs > 0 ? (lows / zeros) / (highs / ones) : 1;
  double fit = 0;
  for (int k = 0; k < cells; ++k) {
    double l = low[k], h = high[k] * ratio;
    double contrast = l + h > 0 ? (l - h) / (l + h) : 0;
    fit += syncPattern_[static_cast<std::size_t>(k)] ? -contrast : contrast;
  }
  return fit;
}

// Looks along the leader for the start bit. A window in which the low tone
// rises makes a candidate; the start bit is where the leader's last bit and
// the sync byte after it fit best, searched in quarter samples, and only a
// close fit of all of them counts, so noise that makes one window look like
// low tone is no start bit.
bool ToneDemodulator::scanForStartBit(BitListener& out) {
  double T = bitLength_;
  const double cells = static_cast<double>(syncPattern_.size());
  while (have(t_ + cells * T)) {
    Window w = window(t_, t_ + T, false);
    if (!(w.low > 0.5 * w.high)) {
      if (w.highShare() < 0.3 && w.lowShare() < 0.3 && ++leaderWindows_ > 16) {
        mode_ = Mode::FindLeader;  // the leader is gone
        leaderWindows_ = 0;
        return true;
      }
      if (w.highShare() >= kLeaderShare) leaderWindows_ = 0;
      t_ += T / 4;
      continue;
    }
    double bestAt = t_, best = -1e300, ratio = 1;
    double lowest = std::max({t_ - T, static_cast<double>(base_) + T + 1, notBefore_});
    for (double a = lowest; a <= t_ + T / 2; a += 1) {
      double r;
      double fit = syncFit(a, r);
      if (fit > best) best = fit, bestAt = a, ratio = r;
    }
    for (double a = std::max(lowest, bestAt - 0.75); a <= bestAt + 0.75; a += 0.25) {
      double r;
      double fit = syncFit(a, r);
      if (fit > best) best = fit, bestAt = a, ratio = r;
    }
    if (best < kSyncFit * cells / kSyncCells8N1) {
      t_ += T / 4;
      continue;
    }
    double s = bestAt;
    // The references: the high tone's phase over the leader's last bits, the
    // low tone's in the start bit; the tones' levels from the sync byte.
    std::complex<double> high = 0;
    for (int k = 1; k <= 8 && s - k * T > static_cast<double>(base_) + 1; ++k)
      high += window(s - k * T, s - (k - 1) * T).highZ;
    Window start = window(s, s + T);
    phaseHigh_ = high / std::max(std::abs(high), 1e-300);
    phaseLow_ = start.lowZ / std::max(std::abs(start.lowZ), 1e-300);
    lowPhaseSamples_ = 1;
    envelope_ = start.low + start.high;
    levelRatio_ = ratio;
    lowLevel_ = 1;
    highLevel_ = 1 / std::max(ratio, 1e-12);
    blockFrom_ = s;
    SoftBit bit;
    bit.value = 0;
    bit.confidence = static_cast<uint8_t>(std::lround(255 * std::clamp(best / cells, 0.0, 1.0)));
    bit.share = static_cast<float>(start.lowShare());
    bit.from = position(s);
    bit.to = position(s + T);
    mode_ = Mode::Bits;
    startAt_ = t_;
    falseStart_ = s;
    t_ = s + T;
    out.startBit(bit);
    return true;
  }
  return false;
}

SoftBit ToneDemodulator::decide(const Window& w, double from, double to, double& timingError,
                                double& weight) {
  SoftBit bit;
  double low = w.low, high = w.high * levelRatio_;
  bit.value = low > high ? 0 : 1;
  double share = w.total > 0 ? (w.low + w.high) / w.total : 0;
  bit.share = static_cast<float>(std::min(1.0, share));
  // How clearly one tone wins, and how much of the cell is tone at all: in
  // noise one of two bins always wins, by chance.
  double sure = low + high > 0 ? std::fabs(low - high) / (low + high) : 0;
  sure *= std::clamp((share - kNoSignal) / (kClearShare - kNoSignal), 0.0, 1.0);
  bit.confidence = static_cast<uint8_t>(std::lround(255 * sure));
  bit.from = position(from);
  bit.to = position(to);
  // How late the cell began, from the phase of its tone against the
  // reference.
  const std::complex<double>& z = bit.value ? w.highZ : w.lowZ;
  const std::complex<double>& reference = bit.value ? phaseHigh_ : phaseLow_;
  double omega = bit.value ? omegaHigh_ : omegaHigh_ / 2;
  timingError = std::abs(z) > 0 ? wrap(std::arg(z * std::conj(reference))) / omega : 0;
  weight = sure * std::min(1.0, share);
  return bit;
}

bool ToneDemodulator::readBits(BitListener& out) {
  double nominal = format_.highCyclesPerBit * period_;
  while (have(t_ + 1.2 * bitLength_)) {
    double from = t_, to = t_ + bitLength_;
    Window w = window(from, to);
    double error = 0, weight = 0;
    SoftBit bit = decide(w, from, to, error, weight);
    // The low tone's phase settles over the first zeros of the block.
    if (bit.value == 0 && weight > 0.5 && lowPhaseSamples_ < 16) {
      phaseLow_ += w.lowZ / std::abs(w.lowZ) * weight;
      phaseLow_ /= std::abs(phaseLow_);
      ++lowPhaseSamples_;
      error = 0;
    }
    if (weight > 0.6 && envelope_ > 0) {
      // The two tones' levels as the tape has them now, each from the bits
      // that are clearly of it, against the level of the bits just before:
      // in a dropout both fall together, and their ratio stays.
      double& level = bit.value == 0 ? lowLevel_ : highLevel_;
      level += kLevelGain * ((bit.value == 0 ? w.low : w.high) / envelope_ - level);
      if (highLevel_ > 0 && lowLevel_ > 0) levelRatio_ = lowLevel_ / highLevel_;
    }
    envelope_ += kEnvelopeGain * (w.low + w.high - envelope_);
    t_ = to - kPhaseGain * weight * error;
    bitLength_ -= kPeriodGain * weight * error;
    bitLength_ = std::clamp(bitLength_, nominal * (1 - kMostDrift), nominal * (1 + kMostDrift));
    BitListener::Next next = out.bit(bit);
    if (next == BitListener::Next::Bit) continue;
    blockFrom_ = -1;
    if (next == BitListener::Next::OnTheLeader) {
      mode_ = Mode::Leader;
      leaderWindows_ = 0;
      // On from just after the false start bit, which is not to be found
      // again.
      notBefore_ = falseStart_ + bitLength_ / 2;
      t_ = std::max(startAt_, notBefore_);
      return true;
    }
    notBefore_ = 0;
    mode_ = Mode::FindLeader;
    leaderWindows_ = 0;
    bitLength_ = nominal;
    return true;
  }
  return false;
}

double ToneDemodulator::frontier() const {
  if (mode_ == Mode::FindRate) return static_cast<double>(recentEnd_) - 4 * kRateWindow;
  if (mode_ == Mode::Bits) return position(blockFrom_);
  return position(t_ - 2 * bitLength_);
}

void ToneDemodulator::trim() {
  if (mode_ == Mode::FindRate) return;
  // The leader's period is measured over its last 64 bits; a block needs no
  // more than the bits before the one being read, however long it is.
  double keep = t_ - 72 * bitLength_ - 2;
  auto drop = static_cast<int64_t>(std::floor(keep)) - base_;
  // Only now and then, when most of what is kept is old.
  if (drop < static_cast<int64_t>(sums_.size() / 2) || drop < 4096) return;
  sums_.erase(sums_.begin(), sums_.begin() + static_cast<std::ptrdiff_t>(drop));
  base_ += drop;
}
