/*
 * Runs the demodulator for one recording at a time; restart must come first. Until the rate finder
 * returns a period, each sample goes into a history ring and to the finder. Once it does,
 * configure looks back over that history for a dummy byte on a scratch bank, then sets up the
 * shared bank and every head. From then on samples go to the bank, each head advances in the order
 * added, and the bank is trimmed to the earliest position any head still keeps.
 */
#include "decoder/signal/tone_demodulator.h"

#include <algorithm>
#include <ostream>

ToneDemodulator::ToneDemodulator(std::ostream& debug, const ToneFormat& format) : debug_(debug), format_(format) {}
ToneDemodulator::~ToneDemodulator() = default;

void ToneDemodulator::addHead(const StartRule& rule, BitListener& out, bool followsFirst) {
  heads_.push_back(std::make_unique<ToneHead>(bank_, format_, rule, out));
  // A head follows only when another was added before it, so the first head never follows itself.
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
  // The loop stops right after the sample that gave the period; the samples from i on are the
  // bank's, starting at position first + i + 1.
  for (; i < count && !configured_; ++i) {
    history_[historyUsed_++ % kHistory] = x[i];
    double period = rate_.feed(x[i], first + i);
    if (period > 0) configure(period, static_cast<double>(first + i + 1));
  }
  if (!configured_) return;
  bank_.feed(x + i, count - i);
  // Starts huge so that the minimum over the heads wins.
  double keep = 1e300;
  for (auto& head : heads_) {
    head->advance();
    keep = std::min(keep, head->keepFrom());
  }
  if (!heads_.empty()) bank_.trim(keep);
}

void ToneDemodulator::configure(double period, double at) {
  lookBackForDummyByte(period, at);
  bank_.configure(period, at);
  configured_ = true;
  for (auto& head : heads_) head->configure();
  debug_ << "r: high tone period " << period << " samples at " << static_cast<int64_t>(at) << std::endl;
}

// The samples before the leader that gave the rate are read on a bank of
// their own, once, for a dummy byte just before it (where a recording
// begins with one): the heads' bank begins at the leader, as it always did.
void ToneDemodulator::lookBackForDummyByte(double period, double at) {
  std::vector<BitListener*> readers;
  for (const auto& head : heads_)
    if (head->readsAnyByte()) readers.push_back(&head->listener());
  std::size_t kept = std::min(historyUsed_, kHistory);
  if (readers.empty() || kept == 0) return;
  ToneBank scratch;
  scratch.configure(period, at - static_cast<double>(kept), kHistory);
  // Oldest kept sample first: k % kHistory walks the ring from where it wrapped.
  for (std::size_t k = historyUsed_ - kept; k < historyUsed_; ++k) scratch.feed(&history_[k % kHistory], 1);
  const double T = format_.highCyclesPerBit * scratch.period();
  double end = static_cast<double>(scratch.base() + static_cast<int64_t>(kept / scratch.step()));
  // Tries 1200 baud first, then 300 baud with four cells a bit; the first find is told to every
  // any-byte reader.
  for (int cellsPerBit : {1, 4}) {
    double s = dummyByteAt(scratch, static_cast<double>(scratch.base()) + 1, end - 13 * cellsPerBit * T, T, cellsPerBit);
    if (s < 0) continue;
    for (BitListener* reader : readers)
      reader->dummyByteBefore(scratch.position(s), scratch.position(s + 10 * cellsPerBit * T),
                              cellsPerBit == 1 ? tones::kBaud : tones::kSlowBaud);
    return;
  }
}

double ToneDemodulator::frontier() const {
  // With no heads, the configured frontier stays at 1e300.
  if (!configured_) return rate_.frontier();
  double frontier = 1e300;
  for (const auto& head : heads_) frontier = std::min(frontier, head->frontier());
  return frontier;
}
