#include "decoder/blocks/take_alignment.h"

#include <algorithm>
#include <set>
#include <string>
#include <tuple>

namespace {

// What identifies a block on the tape.
auto identity(const Block& b) {
  return std::make_tuple(b.nameText(), b.number, b.load, b.exec, b.length, b.flag);
}

// Whether two copies hold the same data, each proved by its checksum: a
// block is known by it where a header is misread in many fields.
bool sameData(const Block& a, const Block& b) {
  return a.length > 0 && a.length == b.length && a.dataHolds() && b.dataHolds() &&
         a.tapeBytes.size() >= a.dataOffset + a.length && b.tapeBytes.size() >= b.dataOffset + b.length &&
         std::equal(a.data(), a.data() + a.length, b.data());
}

int fieldsAlike(const Block& a, const Block& b) {
  return (a.nameText() == b.nameText()) + (a.number == b.number) + (a.load == b.load) + (a.exec == b.exec) +
         (a.length == b.length) + (a.flag == b.flag);
}

}  // namespace

std::vector<Slot> lineUp(const std::vector<const TakeRecord*>& takes_) {
  std::vector<Slot> slots;
  if (takes_.empty()) return slots;
  for (std::size_t b = 0; b < takes_[0]->blocks.size(); ++b) slots.push_back({{{0, b}}});
  auto reference = [&takes_](const Slot& slot) -> const Block& {
    // The copy whose header holds, where there is one.
    for (const Slot::Copy& c : slot.copies)
      if (takes_[c.take]->blocks[c.block].headerHolds()) return takes_[c.take]->blocks[c.block];
    return takes_[slot.copies[0].take]->blocks[slot.copies[0].block];
  };
  for (std::size_t t = 1; t < takes_.size(); ++t) {
    const TakeRecord& take = *takes_[t];
    // The take's blocks, and its failed attempts that read a header's
    // fields, in its order: an attempt stands for a damaged copy of the
    // tape's block, so that a later copy of the same file is not taken for
    // it.
    struct Item {
      bool block;
      std::size_t index;
    };
    std::vector<Item> items;
    for (const TakeRecord::Event& e : take.events) {
      if (e.kind == TakeRecord::Kind::Block) items.push_back({true, e.index});
      if (e.kind == TakeRecord::Kind::Failure && take.failures[e.index].reached.fields > 0) items.push_back({false, e.index});
    }
    std::vector<std::ptrdiff_t> match(items.size(), -1);
    std::ptrdiff_t last = -1;
    std::set<std::size_t> taken;
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto free = [&](std::size_t s) { return !taken.count(s) && !slots[s].has(t); };
      if (!items[i].block) {
        // An attempt matches the next block of the tape whose fields it read.
        const TakeRecord::Failed& f = take.failures[items[i].index];
        const Block& a = f.block;
        for (std::size_t s = static_cast<std::size_t>(last + 1); s < slots.size(); ++s) {
          const Block& r = reference(slots[s]);
          int fields = f.reached.fields;
          bool alike = a.nameText() == r.nameText() && (fields < 1 || a.load == r.load) &&
                       (fields < 2 || a.exec == r.exec) && (fields < 3 || a.number == r.number) &&
                       (fields < 4 || a.length == r.length) && (fields < 5 || a.flag == r.flag);
          if (free(s) && alike) {
            match[i] = static_cast<std::ptrdiff_t>(s);
            break;
          }
        }
      } else {
        const Block& block = take.blocks[items[i].index];
        for (std::size_t s = static_cast<std::size_t>(last + 1); s < slots.size() && match[i] < 0; ++s)
          if (free(s) && identity(reference(slots[s])) == identity(block)) match[i] = static_cast<std::ptrdiff_t>(s);
        // A header that fails may have a field wrong, this take's or the one
        // the slot holds (whichever take came first): it is the next block
        // of the tape when most of its fields agree.
        auto next = static_cast<std::size_t>(last + 1);
        // Past the blocks of its file before it that this take lacks, as
        // their headers and its own say.
        while (block.headerHolds() && next < slots.size() && free(next) && reference(slots[next]).headerHolds() &&
               reference(slots[next]).nameText() == block.nameText() && reference(slots[next]).number < block.number)
          ++next;
        // Its length may be the field that is wrong, where its number is
        // right. And where too many fields are wrong for that, it is known by
        // its data.
        if (match[i] < 0 && next < slots.size() && free(next) &&
            (!block.headerHolds() || !reference(slots[next]).headerHolds())) {
          const Block& r = reference(slots[next]);
          bool fields = (r.length == block.length || r.number == block.number) && fieldsAlike(r, block) >= 4;
          if (fields || sameData(r, block)) match[i] = static_cast<std::ptrdiff_t>(next);
        }
      }
      if (match[i] >= 0) {
        last = match[i];
        taken.insert(static_cast<std::size_t>(last));
      }
    }
    // Blocks of this take alone: after the block they follow in it, or
    // before the block they come before when they follow none; a take that
    // matches nothing (another tape) after all.
    std::vector<std::vector<Slot>> before(slots.size() + 1);
    std::ptrdiff_t previous = -1;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (match[i] >= 0) {
        previous = match[i];
        if (items[i].block) slots[static_cast<std::size_t>(match[i])].copies.push_back({t, items[i].index});
        continue;
      }
      if (!items[i].block) continue;
      std::size_t at = slots.size();
      if (previous >= 0) {
        // After the block it follows, and after the blocks of its file
        // before it that this take did not read.
        at = static_cast<std::size_t>(previous) + 1;
        const Block& block = take.blocks[items[i].index];
        while (at < slots.size() && !slots[at].has(t) && !taken.count(at) &&
               reference(slots[at]).nameText() == block.nameText() && reference(slots[at]).number < block.number)
          ++at;
      } else {
        for (std::size_t j = i + 1; j < items.size(); ++j)
          if (match[j] >= 0) {
            at = static_cast<std::size_t>(match[j]);
            break;
          }
      }
      before[at].push_back(Slot{{{t, items[i].index}}});
    }
    std::vector<Slot> merged;
    for (std::size_t s = 0; s <= slots.size(); ++s) {
      for (Slot& slot : before[s]) merged.push_back(std::move(slot));
      if (s < slots.size()) merged.push_back(std::move(slots[s]));
    }
    slots = std::move(merged);
  }
  return slots;
}
