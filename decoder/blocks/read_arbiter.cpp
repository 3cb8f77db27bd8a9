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
  // The recovery reader checks its headers as it reads them; the standard
  // reader's are checked here.
  if (reader == Reader::Standard) {
    item.block.headerVerdict = item.block.headerBytesHold() ? Verdict::Holds : Verdict::Fails;
  }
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

// How good a read is: data whose checksum holds first, as read before as
// repaired; within each, a header whose checksum holds, then one repaired,
// then one that fails; the standard reader's read before the recovery
// reader's where they are alike, so that -r never changes what the standard
// reader read right, but for header bits a repair mended. A block without
// data has no data checksum: only its header vouches for it, so a misframed
// header that happens to read as length 0 does not outrank a real block.
int rank(bool standard, bool complete, const Block& block) {
  if (!complete) return 0;
  auto score = [](Verdict v) { return v == Verdict::Fails ? 0 : v == Verdict::Repaired ? 1 : 2; };
  int header = score(block.headerVerdict);
  int data = block.length == 0 ? header : score(block.dataVerdict);
  return 1 + 2 * (3 * data + header) + (standard ? 1 : 0);
}

}  // namespace

// The reads of the block that begins first, and the best of them.
void ReadArbiter::emitHead() {
  int64_t from = items_.front().from;
  std::size_t group = 0;
  while (group < items_.size() && std::fabs(static_cast<double>(items_[group].from - from)) <= tolerance_)
    ++group;
  const Item* best = nullptr;
  auto rankOf = [](const Item& item) { return rank(item.reader == Reader::Standard, item.complete, item.block); };
  for (std::size_t i = 0; i < group; ++i) {
    const Item& item = items_[i];
    if (!best || rankOf(item) > rankOf(*best)) {
      best = &item;
      continue;
    }
    if (rankOf(item) == 0 && rankOf(*best) == 0) {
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
