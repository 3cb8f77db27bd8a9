#include "decoder/signal/tone_demodulator.h"

#include <algorithm>
#include <ostream>

ToneDemodulator::ToneDemodulator(std::ostream& debug, const ToneFormat& format) : debug_(debug), format_(format) {}
ToneDemodulator::~ToneDemodulator() = default;

void ToneDemodulator::addHead(const StartRule& rule, BitListener& out, bool followsFirst) {
  heads_.push_back(std::make_unique<ToneHead>(bank_, format_, rule, out));
  if (followsFirst && heads_.size() > 1) heads_.back()->follow(*heads_.front());
}

void ToneDemodulator::restart(int64_t first, int fileRate) {
  configured_ = false;
  history_.assign(kHistory, 0.0f);
  historyUsed_ = 0;
  rate_.restart(first, fileRate, format_.highHz);
  bank_.clear();
  for (auto& head : heads_) head->restart();
}

void ToneDemodulator::samples(const float* x, int count, int64_t first) {
  int i = 0;
  for (; i < count && !configured_; ++i) {
    history_[historyUsed_++ % kHistory] = x[i];
    double period = rate_.feed(x[i], first + i);
    if (period > 0) configure(period, static_cast<double>(first + i + 1));
  }
  if (!configured_) return;
  bank_.feed(x + i, count - i);
  double keep = 1e300;
  for (auto& head : heads_) {
    head->advance();
    keep = std::min(keep, head->keepFrom());
  }
  if (!heads_.empty()) bank_.trim(keep);
}

void ToneDemodulator::configure(double period, double at) {
  // The samples before the leader that gave the rate are conditioned too,
  // so that what lies just before it (a dummy byte where a recording
  // begins) can be read.
  std::size_t kept = std::min(historyUsed_, kHistory);
  bank_.configure(period, at - static_cast<double>(kept));
  for (std::size_t k = historyUsed_ - kept; k < historyUsed_; ++k) bank_.feed(&history_[k % kHistory], 1);
  configured_ = true;
  for (auto& head : heads_) head->configure();
  debug_ << "r: high tone period " << period << " samples at " << static_cast<int64_t>(at) << std::endl;
}

double ToneDemodulator::frontier() const {
  if (!configured_) return rate_.frontier();
  double frontier = 1e300;
  for (const auto& head : heads_) frontier = std::min(frontier, head->frontier());
  return frontier;
}
