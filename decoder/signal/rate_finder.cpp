#include "decoder/signal/rate_finder.h"

#include <algorithm>
#include <cmath>

namespace {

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

}  // namespace

void RateFinder::restart(int64_t first, int fileRate, double highHz) {
  fileRate_ = fileRate;
  highHz_ = highHz;
  // Before the rate is known, a band around every high tone it could be.
  double middle = fileRate > 0 ? highHz / fileRate : 1.0 / 13.6;
  double q = fileRate > 0 ? 1.5 : 0.8;
  filter_[0] = Biquad::bandPass(middle, q);
  filter_[1] = Biquad::bandPass(middle, q);
  recent_.clear();
  recentEnd_ = first;
  lastPeriod_ = 0;
  agreeing_ = 0;
  sinceRateCheck_ = 0;
}

double RateFinder::frontier() const { return static_cast<double>(recentEnd_) - 4 * kRateWindow; }

double RateFinder::feed(float x, int64_t at) {
  auto y = static_cast<float>(filter_[1].run(filter_[0].run(x)));
  recent_.push_back(y);
  recentEnd_ = at + 1;
  if (++sinceRateCheck_ < kRateEvery) return 0;
  sinceRateCheck_ = 0;
  int shortest = kShortestPeriod, longest = kLongestPeriod;
  if (fileRate_ > 0) {
    double nominal = fileRate_ / highHz_;
    shortest = std::max(2, static_cast<int>(std::floor(nominal * 0.85)));
    longest = static_cast<int>(std::ceil(nominal * 1.18));
  }
  std::size_t need = kRateWindow + static_cast<std::size_t>(longest) + 1;
  if (recent_.size() < need) return 0;
  if (recent_.size() > 2 * need) recent_.erase(recent_.begin(), recent_.end() - static_cast<std::ptrdiff_t>(need));
  const float* end = recent_.data() + recent_.size();
  const float* from = end - kRateWindow;
  double zero = 0;
  for (const float* p = from; p < end; ++p) zero += double{*p} * *p;
  if (!(zero > 0)) return 0;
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
    return 0;
  }
  auto l = static_cast<std::size_t>(peak);
  double bend = r[l - 1] - 2 * r[l] + r[l + 1];
  double period = peak + (bend < 0 ? 0.5 * (r[l - 1] - r[l + 1]) / bend : 0.0);
  if (lastPeriod_ > 0 && std::fabs(period - lastPeriod_) < 0.03 * period)
    ++agreeing_;
  else
    agreeing_ = 1;
  lastPeriod_ = period;
  return agreeing_ >= kAgreeing ? period : 0;
}

