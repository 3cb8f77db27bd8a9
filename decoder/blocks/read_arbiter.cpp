#include "decoder/blocks/read_arbiter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>

void ReadArbiter::restart(std::vector<Name> readers) {
  readers_ = std::move(readers);
  copies_ = std::any_of(readers_.begin(), readers_.end(), [](const Name& n) { return n.copies; });
  items_.clear();
}

void ReadArbiter::add(Item item) {
  auto at = std::upper_bound(items_.begin(), items_.end(), item.read.from,
                             [](int64_t from, const Item& other) { return from < other.read.from; });
  items_.insert(at, std::move(item));
}

void ReadArbiter::block(std::size_t reader, const Block& block) {
  Item item{reader, true, {block, {}, Failure::RecordingEnded, block.startBitAt, block.endAt}};
  Block& kept = item.read.block;
  if (!copies_ && kept.headerVerdict == Verdict::NotChecked)
    kept.headerVerdict = kept.headerBytesHold() ? Verdict::Holds : Verdict::Fails;
  add(std::move(item));
}

void ReadArbiter::failed(std::size_t reader, const FailedAttempt& failed) {
  // Beside a reader of copies, the others' attempts all go on.
  if (copies_ ? readsCopies(reader) : !failed.reached.begun()) return;
  add({reader, false, failed});
}

void ReadArbiter::settle(double frontier) {
  while (!items_.empty() && static_cast<double>(items_.front().read.from) + tolerance_ < frontier) emitHead();
}

void ReadArbiter::flush() {
  while (!items_.empty()) emitHead();
}

namespace {

// How good a read is: data whose checksum holds first, as read before as
// repaired; within each, a header whose checksum holds, then one repaired,
// then one that fails. A block without data has no data checksum: only its
// header vouches for it, so a misframed header that happens to read as
// length 0 does not outrank a real block. A failed attempt is worth
// nothing.
int quality(bool complete, const Block& block) {
  if (!complete) return 0;
  auto score = [](Verdict v) { return v == Verdict::Fails ? 0 : v == Verdict::Repaired ? 1 : 2; };
  int header = score(block.headerVerdict);
  int data = block.length == 0 ? header : score(block.dataVerdict);
  return 1 + 3 * data + header;
}

}  // namespace

// The reads of the block that begins first, and the best of them.
void ReadArbiter::emitHead() {
  int64_t from = items_.front().read.from;
  std::size_t group = 0;
  while (group < items_.size() && std::fabs(static_cast<double>(items_[group].read.from - from)) <= tolerance_)
    ++group;
  if (copies_) {
    emitWithCopies(group);
    return;
  }
  const Item* best = nullptr;
  auto qualityOf = [](const Item& item) { return quality(item.complete, item.read.block); };
  for (std::size_t i = 0; i < group; ++i) {
    const Item& item = items_[i];
    int q = qualityOf(item);
    if (!best || q > qualityOf(*best) || (q > 0 && q == qualityOf(*best) && item.reader < best->reader)) {
      best = &item;
      continue;
    }
    if (q == 0 && qualityOf(*best) == 0) {
      int further = item.read.reached.nameCharacters + item.read.reached.fields;
      int sofar = best->read.reached.nameCharacters + best->read.reached.fields;
      if (further > sofar) best = &item;
    }
  }
  if (best->reader > 0 && best->complete && best->reader < readers_.size())
    debug_ << readers_[best->reader].prefix << ": block " << best->read.block.nameText() << " " << std::hex
           << best->read.block.number << std::dec << " at " << best->read.from << " from the "
           << readers_[best->reader].words << std::endl;
  if (!best->complete) {
    out_.handle(best->read);
  } else if (!best->read.block.confidence.empty()) {
    out_.handle(BlockRead{best->read.block});
  } else {
    // A reader that measures no confidence (the standard one) borrows it
    // from another's read of the same block, and where their bytes differ
    // neither is sure; so a merge of takes can weigh its bits.
    Block block = best->read.block;
    for (std::size_t i = 0; i < group && block.confidence.empty(); ++i) {
      const Block& other = items_[i].read.block;
      if (!items_[i].complete || other.confidence.empty() || other.tapeBytes.size() != block.tapeBytes.size() ||
          other.confidence.size() != 8 * block.tapeBytes.size())
        continue;
      block.confidence = other.confidence;
      for (std::size_t bit = 0; bit < block.confidence.size(); ++bit)
        if ((block.tapeBytes[bit / 8] ^ other.tapeBytes[bit / 8]) >> (bit % 8) & 1) block.confidence[bit] = 0;
      block.byteAt = other.byteAt;
      block.bitLength = other.bitLength;
    }
    out_.handle(BlockRead{block});
  }
  items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(group));
}

void ReadArbiter::emitWithCopies(std::size_t group) {
  const Item* copy = nullptr;
  const Item* standsFor = nullptr;
  bool whole = false;
  for (std::size_t i = 0; i < group; ++i) {
    const Item& item = items_[i];
    if (readsCopies(item.reader)) {
      if (!copy || quality(true, item.read.block) > quality(true, copy->read.block)) copy = &item;
      continue;
    }
    whole |= item.complete;
    auto further = [](const Item& a) { return a.read.reached.nameCharacters + a.read.reached.fields; };
    if (!item.complete && item.read.reached.begun() && (!standsFor || further(item) > further(*standsFor)))
      standsFor = &item;
  }
  for (std::size_t i = 0; i < group; ++i) {
    const Item& item = items_[i];
    if (readsCopies(item.reader)) continue;
    if (item.complete) {
      out_.handle(BlockRead{item.read.block});
    } else if (&item == standsFor && copy && !whole) {
      debug_ << readers_[copy->reader].prefix << ": block " << copy->read.block.nameText() << " " << std::hex
             << copy->read.block.number << std::dec << " at " << copy->read.from
             << " kept as a copy of a failed attempt for the merge" << std::endl;
      FailedAttempt failed = item.read;
      failed.copy = std::make_shared<const Block>(copy->read.block);
      out_.handle(failed);
    } else {
      out_.handle(item.read);
    }
  }
  items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(group));
}
