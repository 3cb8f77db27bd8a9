#include "decoder/signal/tone_head.h"

#include <algorithm>
#include <cmath>

namespace {

// A leader: this share of a window's energy in the high tone, for so many
// bits (the head's rule).
constexpr double kLeaderShare = 0.5;
// The least fit of the leader's last bit and the sync byte that makes a start
// bit, for the 11 cells of a byte framed 8N1 (11 at best); the same share of
// the cells for another framing.
constexpr double kSyncFit = 6.0;
constexpr int kSyncCells8N1 = 11;
constexpr uint8_t kSyncByte = 0x2A;
// How far below a start's fit the best of the quarter-bit look may be for
// the search to go on, in cells of a byte framed 8N1.
constexpr double kCoarseMargin = 2.0;
// A cell whose low tone is this much stronger than its high one is in a
// run of low tone.
constexpr double kLowRun = 4.0;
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

}  // namespace

ToneHead::ToneHead(const ToneBank& bank, const ToneFormat& format, const StartRule& rule, BitListener& out)
    : bank_(bank), format_(format), rule_(rule), out_(out) {
  syncPattern_.push_back(1);  // the leader's last bit
  if (rule.kind == StartRule::Kind::AnyByte) {
    // Any byte: the leader's last bits, then a start bit.
    syncPattern_.insert(syncPattern_.begin(), 1);
    syncPattern_.push_back(0);
    return;
  }
  const Framing& f = format.framing;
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

void ToneHead::restart() {
  mode_ = Mode::FindRate;
  blockFrom_ = -1;
}

void ToneHead::configure() {
  bitLength_ = format_.highCyclesPerBit * bank().period();
  t_ = 0;
  leaderWindows_ = 0;
  mode_ = Mode::FindLeader;
}

void ToneHead::follow(ToneHead& lead) {
  lead_ = &lead;
  lead.followed_ = true;
}

ToneHead::Clock ToneHead::clock() const {
  return {t_, bitLength_, levelRatio_, highLevel_, lowLevel_, envelope_, phaseHigh_, phaseLow_, lowPhaseSamples_};
}

void ToneHead::setClock(const Clock& c) {
  t_ = c.t, bitLength_ = c.bitLength, levelRatio_ = c.levelRatio, highLevel_ = c.highLevel, lowLevel_ = c.lowLevel;
  envelope_ = c.envelope, phaseHigh_ = c.phaseHigh, phaseLow_ = c.phaseLow, lowPhaseSamples_ = c.lowPhaseSamples;
}

const ToneHead::ToldBit* ToneHead::leadsBit() {
  if (!lead_ || lead_->told_.empty()) return nullptr;
  if (followedRound_ != lead_->toldRound_) {
    followedRound_ = lead_->toldRound_;
    followAt_ = 0;
  }
  const std::vector<ToldBit>& told = lead_->told_;
  double slack = bitLength_ / 4;
  while (followAt_ < told.size() && told[followAt_].from < t_ - slack) ++followAt_;
  if (followAt_ < told.size() && told[followAt_].from <= t_ + slack) return &told[followAt_++];
  return nullptr;
}

void ToneHead::advance() {
  BitListener& out = out_;
  if (followed_) {
    told_.clear();
    ++toldRound_;
  }
  for (;;) {
    bool more = false;
    switch (mode_) {
      case Mode::FindLeader:
        more = scanForLeader();
        if (more && mode_ == Mode::Leader)
          out.leaderFound(bank().position(leaderSince_), bank().position(t_), bank().period() * bank().step());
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
bool ToneHead::scanForLeader() {
  while (bank().have(t_ + bitLength_)) {
    ToneBank::Window w = bank().window(t_, t_ + bitLength_, false);
    if (w.highShare() >= kLeaderShare) {
      if (leaderWindows_++ == 0) leaderSince_ = t_;
    } else {
      leaderWindows_ = 0;
    }
    t_ += bitLength_ / 2;
    if (leaderWindows_ < 2 * rule_.leaderBits) continue;
    // The tone's own period, from how its phase turns from bit to bit
    // against the mixer's.
    std::complex<double> turn = 0;
    double from = std::max({leaderSince_, t_ - 64 * bitLength_, static_cast<double>(bank().base())});
    for (double a = from; a + 2 * bitLength_ <= t_; a += bitLength_) {
      ToneBank::Window one = bank().window(a, a + bitLength_), next = bank().window(a + bitLength_, a + 2 * bitLength_);
      turn += next.highZ * std::polar(1.0, -bank().omegaHigh() * bitLength_) * std::conj(one.highZ);
    }
    // The rotation to each window's start took the mixer's own turn out.
    double offset = std::arg(turn) / bitLength_;
    double measured = 2 * kPi / (bank().omegaHigh() + offset);
    if (std::fabs(measured / bank().period() - 1) < 0.15) bitLength_ = format_.highCyclesPerBit * measured;
    onTheLeader();
    if (rule_.kind == StartRule::Kind::AnyByte) lookBackForDummyByte();
    return true;
  }
  return false;
}

double dummyByteAt(const ToneBank& bank, double from, double to, double T, int cellsPerBit) {
  static constexpr int kPattern[] = {0, 0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 1};
  constexpr int kCells = static_cast<int>(sizeof kPattern / sizeof kPattern[0]);
  constexpr int kZeros = 5, kOnes = kCells - kZeros;
  // A close fit of every cell: this is a guess, made where nothing else
  // looked.
  constexpr double kLeastFit = 0.75 * kCells;
  from = std::max(from, static_cast<double>(bank.base()) + 1);
  const double bit = cellsPerBit * T;
  double bestAt = -1, best = kLeastFit;
  for (double s = from; s <= to && bank.have(s + kCells * bit); s += 0.5) {
    double lows = 0, highs = 0, low[kCells], high[kCells];
    for (int k = 0; k < kCells; ++k) {
      ToneBank::Window w = bank.window(s + k * bit, s + (k + 1) * bit, false);
      low[k] = w.low, high[k] = w.high;
      if (kPattern[k]) highs += w.high;
      else lows += w.low;
    }
    double ratio = highs > 0 ? (lows / kZeros) / (highs / kOnes) : 1;
    double fit = 0;
    for (int k = 0; k < kCells; ++k) {
      double l = low[k], h = high[k] * ratio;
      double contrast = l + h > 0 ? (l - h) / (l + h) : 0;
      fit += kPattern[k] ? -contrast : contrast;
    }
    if (fit > best) best = fit, bestAt = s;
  }
  return bestAt;
}

// A dummy byte's frame ending where the leader's tone began, at 1200 baud
// or at 300 (the filing system writes it at the file's speed). The last
// data bit and the stop bit are high tone already, so the leader's first
// window lies within a bit of the frame's eighth bit.
void ToneHead::lookBackForDummyByte() {
  const double T = bitLength_;
  double s = dummyByteAt(bank(), leaderSince_ - 9.5 * T, leaderSince_ - 6.5 * T, T, 1);
  if (s >= 0) {
    out_.dummyByteBefore(bank().position(s), bank().position(s + 10 * T), tones::kBaud);
    return;
  }
  s = dummyByteAt(bank(), leaderSince_ - 34 * T, leaderSince_ - 29 * T, T, 4);
  if (s >= 0) out_.dummyByteBefore(bank().position(s), bank().position(s + 40 * T), tones::kSlowBaud);
}

// How well the cells from `s` on fit the pattern of a start: the leader's
// last bit and the sync byte that follows every leader of a block (its start
// bit, 0x2A least significant bit first, its stop bit), or for any byte the
// leader's last bits and a start bit. Each cell scores from -1 to 1 by how
// clearly it holds the tone it should, the tones weighed by their levels,
// which the cells themselves give; a fit of all 11 of a sync byte scores 11.
double ToneHead::syncFit(double s, double& ratio) const {
  const int cells = static_cast<int>(syncPattern_.size());
  double T = bitLength_;
  double high[kMostCells], low[kMostCells];
  for (int k = 0; k < cells; ++k) {
    ToneBank::Window w = bank().window(s + (k - 1) * T, s + k * T, false);
    high[k] = w.high;
    low[k] = w.low;
  }
  return patternFit(low, high, ratio);
}

double ToneHead::patternFit(const double* low, const double* high, double& ratio) const {
  const int cells = static_cast<int>(syncPattern_.size());
  double lows = 0, highs = 0;
  int zeros = 0, ones = 0;
  for (int k = 0; k < cells; ++k) {
    if (syncPattern_[static_cast<std::size_t>(k)]) {
      highs += high[k];
      ++ones;
    } else {
      lows += low[k];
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

// Where `at` lies on a grid of quarter bits whose windows a bit long are
// kept: the search for a start bit moves a quarter of a bit at a time, and
// each candidate looks at the windows of the last few, so each is measured
// once. A position off the grid begins it anew.
long ToneHead::quarterIndex(double at) {
  const double q = bitLength_ / 4;
  double along = (at - quarterOrigin_) / q;
  long j = std::lround(along);
  if (quarterEnd_ == quarterFirst_ || q != quarterLength_ || std::fabs(along - static_cast<double>(j)) > 1e-6 ||
      j < quarterFirst_ || j > quarterEnd_ + kQuarterReach) {
    // Begun anew two bits behind, for the cells before a start.
    quarterOrigin_ = at;
    quarterLength_ = q;
    j = 0;
    quarterFirst_ = quarterEnd_ = -kQuarterBehind;
  }
  // What lies more than a search's reach behind is not looked at again.
  quarterFirst_ = std::max(quarterFirst_, j - kQuarterReach);
  return j;
}

const ToneBank::Window& ToneHead::quarterAt(long j) {
  for (; quarterEnd_ <= j; ++quarterEnd_) {
    double from = quarterOrigin_ + static_cast<double>(quarterEnd_) * quarterLength_;
    std::size_t slot = static_cast<std::size_t>(quarterEnd_) & (kQuarterSlots - 1);
    quarterWindows_[slot] = bank().window(from, from + bitLength_, false);
    quarterFits_[slot] = kNoFit;
  }
  return quarterWindows_[static_cast<std::size_t>(j) & (kQuarterSlots - 1)];
}

// The best fit of a start at the quarter bits from `lowest` to `highest`,
// and at `highest`, from the windows of the quarter-bit grid; the fit at
// each quarter is kept for the next candidates too.
double ToneHead::quarterFit(double lowest, double highest) {
  const double q = bitLength_ / 4;
  const int cells = static_cast<int>(syncPattern_.size());
  long steps = std::min<long>(kQuarterSteps, static_cast<long>(std::floor((highest - lowest) / q + 1e-9)));
  const long m0 = quarterIndex(lowest);
  double best = -1e300;
  for (long m = m0; m <= m0 + steps; ++m) {
    // Cell k of a start at quarter m is the window from quarter m + 4 (k - 1).
    quarterAt(m + 4 * (cells - 2));
    double& fit = quarterFits_[static_cast<std::size_t>(m) & (kQuarterSlots - 1)];
    if (fit == kNoFit) {
      double low[kMostCells], high[kMostCells], ratio;
      for (int k = 0; k < cells; ++k) {
        const ToneBank::Window& w = quarterWindows_[static_cast<std::size_t>(m + 4 * (k - 1)) & (kQuarterSlots - 1)];
        low[k] = w.low, high[k] = w.high;
      }
      fit = patternFit(low, high, ratio);
    }
    best = std::max(best, fit);
  }
  if (lowest + static_cast<double>(steps) * q < highest - 1e-9) {
    double ratio;
    best = std::max(best, syncFit(highest, ratio));
  }
  return best;
}

// Looks along the leader for the start bit. A window in which the low tone
// rises makes a candidate; the start bit is where the leader's last bit and
// the sync byte after it fit best, searched in quarter samples, and only a
// close fit of all of them counts, so noise that makes one window look like
// low tone is no start bit.
bool ToneHead::scanForStartBit(BitListener& out) {
  double T = bitLength_;
  const double cells = static_cast<double>(syncPattern_.size());
  while (bank().have(t_ + cells * T)) {
    ToneBank::Window w = bank().window(t_, t_ + T, false);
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
    // A start bit follows the leader's high tone: where the cell before
    // holds the low tone clearly, this is no start bit's window but one
    // inside a run of low tone (a 300-baud zero is four cells of it), whose
    // start an earlier window searched; nor are the next three, whose cell
    // before overlaps it.
    const ToneBank::Window& before = quarterAt(quarterIndex(t_) - 4);
    if (before.low > kLowRun * before.high) {
      t_ += T;
      continue;
    }
    double bestAt = t_, best = -1e300, ratio = 1;
    double lowest = std::max({t_ - T, static_cast<double>(bank().base()) + T + 1, notBefore_});
    // First a look every quarter of a bit: the fit falls off smoothly from
    // where it is best, so where it is far from enough everywhere there,
    // it is nowhere near enough between.
    if (quarterFit(lowest, t_ + T / 2) < (kSyncFit - kCoarseMargin) * cells / kSyncCells8N1) {
      t_ += T / 4;
      continue;
    }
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
    for (int k = 1; k <= 8 && s - k * T > static_cast<double>(bank().base()) + 1; ++k)
      high += bank().window(s - k * T, s - (k - 1) * T).highZ;
    ToneBank::Window start = bank().window(s, s + T);
    phaseHigh_ = high / std::max(std::abs(high), 1e-300);
    phaseLow_ = start.lowZ / std::max(std::abs(start.lowZ), 1e-300);
    lowPhaseSamples_ = 1;
    envelope_ = start.low + start.high;
    levelRatio_ = ratio;
    lowLevel_ = 1;
    highLevel_ = 1 / std::max(ratio, 1e-12);
    blockFrom_ = s;
    SoftBit bit;
    // Any byte's start bit is where the fit put it; whether the cell holds
    // the low tone is the cell's own to say.
    bit.value = rule_.kind == StartRule::Kind::AnyByte && !(start.low > start.high * ratio) ? 1 : 0;
    bit.confidence = static_cast<uint8_t>(std::lround(255 * std::clamp(best / cells, 0.0, 1.0)));
    bit.share = static_cast<float>(start.lowShare());
    bit.from = bank().position(s);
    bit.to = bank().position(s + T);
    mode_ = Mode::Bits;
    startAt_ = t_;
    falseStart_ = s;
    t_ = s + T;
    out.startBit(bit);
    return true;
  }
  return false;
}

SoftBit ToneHead::decide(const ToneBank::Window& w, double from, double to, double& timingError,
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
  bit.from = bank().position(from);
  bit.to = bank().position(to);
  // How late the cell began, from the phase of its tone against the
  // reference.
  const std::complex<double>& z = bit.value ? w.highZ : w.lowZ;
  const std::complex<double>& reference = bit.value ? phaseHigh_ : phaseLow_;
  double omega = bit.value ? bank().omegaHigh() : bank().omegaHigh() / 2;
  timingError = std::abs(z) > 0 ? wrapAngle(std::arg(z * std::conj(reference))) / omega : 0;
  weight = sure * std::min(1.0, share);
  return bit;
}

bool ToneHead::readBits(BitListener& out) {
  double nominal = format_.highCyclesPerBit * bank().period();
  while (bank().have(t_ + 1.2 * bitLength_)) {
    if (const ToldBit* told = leadsBit()) {
      SoftBit bit = told->bit;
      setClock(told->after);
      if (!after(out.bit(bit), nominal)) continue;
      return true;
    }
    double from = t_, to = t_ + bitLength_;
    ToneBank::Window w = bank().window(from, to);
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
    if (followed_) told_.push_back({from, bit, clock()});
    if (!after(out.bit(bit), nominal)) continue;
    return true;
  }
  return false;
}

void ToneHead::onTheLeader() {
  mode_ = Mode::Leader;
  leaderWindows_ = 0;
}

// What the listener asked for after a bit: false to read on.
bool ToneHead::after(BitListener::Next next, double nominal) {
  if (next == BitListener::Next::Bit) return false;
  blockFrom_ = -1;
  if (next == BitListener::Next::Carrier) {
    // The tone is back: the next start bit is to be found on it.
    onTheLeader();
    notBefore_ = 0;
    return true;
  }
  if (next == BitListener::Next::OnTheLeader) {
    onTheLeader();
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

double ToneHead::frontier() const {
  if (mode_ == Mode::Bits) return bank().position(blockFrom_);
  return bank().position(t_ - 2 * bitLength_);
}

double ToneHead::keepFrom() const {
  // The leader's period is measured over its last 64 bits; a block needs no
  // more than the bits before the one being read, however long it is.
  return t_ - 72 * bitLength_ - 2;
}
