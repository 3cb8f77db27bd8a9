#include "decoder/blocks/read_arbiter.h"

#include <algorithm>
#include <cmath>
#include <ostream>

void ReadArbiter::restart() { items_.clear(); }

void ReadArbiter::add(Item item) {
  auto at = std::upper_bound(items_.begin(), items_.end(), item.from,
                             [](int64_t from, const Item& other) { return from < other.from; });
  items_.insert(at, std::move(item));
}

void ReadArbiter::block(Reader reader, const Block& block) {
  Item item{reader, true, block, {}, Failure::RecordingEnded, {}, block.startBitAt, block.endAt};
  add(std::move(item));
}

void ReadArbiter::failed(Reader reader, const FailedAttempt& failed) {
  if (!failed.reached.begun()) return;
  Item item{reader, false, failed.block, failed.reached, failed.reason, failed.message, failed.from, failed.at};
  add(std::move(item));
}

void ReadArbiter::settle(double standardFrontier, double recoveryFrontier) {
  double frontier = std::min(standardFrontier, recoveryFrontier);
  while (!items_.empty() && static_cast<double>(items_.front().from) + tolerance_ < frontier) emitHead();
}

void ReadArbiter::flush() {
  while (!items_.empty()) emitHead();
}

namespace {

bool checksumHolds(const Block& block) { return block.length == 0 || !block.dataCrcFailed; }

}  // namespace

// The reads of the block that begins first, and the best of them.
void ReadArbiter::emitHead() {
  int64_t from = items_.front().from;
  std::size_t group = 0;
  while (group < items_.size() && std::fabs(static_cast<double>(items_[group].from - from)) <= tolerance_)
    ++group;
  const Item* best = nullptr;
  auto rank = [](const Item& item) {
    if (item.complete && checksumHolds(item.block)) return item.reader == Reader::Standard ? 6 : 5;
    if (item.complete) return item.reader == Reader::Recovery ? 4 : 3;
    return 0;
  };
  for (std::size_t i = 0; i < group; ++i) {
    const Item& item = items_[i];
    if (!best || rank(item) > rank(*best)) {
      best = &item;
      continue;
    }
    if (rank(item) == 0 && rank(*best) == 0) {
      int further = item.reached.nameCharacters + item.reached.fields;
      int sofar = best->reached.nameCharacters + best->reached.fields;
      if (further > sofar) best = &item;
    }
  }
  if (best->reader == Reader::Recovery && best->complete)
    debug_ << "r: block " << best->block.nameText() << " " << std::hex << best->block.number << std::dec
           << " at " << best->from << " from the recovery reader" << std::endl;
  if (best->complete)
    out_.blockRead(best->block);
  else
    out_.attemptFailed({best->block, best->reached, best->reason, best->message, best->from, best->at});
  items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(group));
}
