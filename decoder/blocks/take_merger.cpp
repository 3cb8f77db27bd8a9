#include "decoder/blocks/take_merger.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <ostream>
#include <set>
#include <tuple>

#include "decoder/blocks/checksum_repair.h"
#include "decoder/blocks/crc16.h"

namespace {

// Bits on which the copies of a block may disagree and all their
// combinations still be tried (64 at most).
constexpr std::size_t kMostDisagreeing = 6;

// What identifies a block on the tape.
auto identity(const Block& b) {
  return std::make_tuple(b.nameText(), b.number, b.load, b.exec, b.length, b.flag);
}

int fieldsAlike(const Block& a, const Block& b) {
  return (a.nameText() == b.nameText()) + (a.number == b.number) + (a.load == b.load) + (a.exec == b.exec) +
         (a.length == b.length) + (a.flag == b.flag);
}

double meanConfidence(const Block& b) {
  if (b.confidence.empty()) return 0;
  return std::accumulate(b.confidence.begin(), b.confidence.end(), 0.0) / static_cast<double>(b.confidence.size());
}

}  // namespace

// One take as its decoding found it: its events in order, the blocks and
// failed attempts among them kept whole.
struct TakeMerger::Take : public TapeHandler {
  enum class Kind { Calibration, Failure, Tone, Silence, Block };
  struct Event {
    Kind kind;
    std::size_t index;  // into blocks or failures, for those
    Calibration calibration;
    ToneStretch tone;
    SilenceStretch silence;
  };
  using Failed = FailedAttempt;

  std::string recording;
  int channel = 1;
  bool started = false;
  std::vector<Event> events;
  std::vector<Block> blocks;
  std::vector<std::size_t> blockEvent;  // where each block stands in events
  std::vector<Failed> failures;

  void on(const RecordingStart&) override { started = true; }
  void on(const Calibration& c) override { events.push_back({Kind::Calibration, 0, c, {}, {}}); }
  void on(const FailedAttempt& f) override {
    failures.push_back(f);
    events.push_back({Kind::Failure, failures.size() - 1, {}, {}, {}});
  }
  void on(const ToneStretch& t) override { events.push_back({Kind::Tone, 0, {}, t, {}}); }
  void on(const SilenceStretch& s) override { events.push_back({Kind::Silence, 0, {}, {}, s}); }
  void on(const BlockRead& read) override {
    blocks.push_back(read.block);
    blockEvent.push_back(events.size());
    events.push_back({Kind::Block, blocks.size() - 1, {}, {}, {}});
  }

  std::string label(std::size_t number) const {
    return "take " + std::to_string(number) + " (" + recording + ", channel " + std::to_string(channel) + ")";
  }
};

struct TakeMerger::Slot {
  struct Copy {
    std::size_t take;
    std::size_t block;
  };
  std::vector<Copy> copies;
  bool has(std::size_t take) const {
    return std::any_of(copies.begin(), copies.end(), [take](const Copy& c) { return c.take == take; });
  }
};

TakeMerger::TakeMerger(std::ostream& debug, bool recovery) : debug_(debug), recovery_(recovery) {}
TakeMerger::~TakeMerger() = default;

TapeSink& TakeMerger::take(const std::string& recording, int channel) {
  takes_.push_back(std::make_unique<Take>());
  takes_.back()->recording = recording;
  takes_.back()->channel = channel;
  return *takes_.back();
}

void TakeMerger::lineUp(std::vector<Slot>& slots) const {
  if (takes_.empty()) return;
  for (std::size_t b = 0; b < takes_[0]->blocks.size(); ++b) slots.push_back({{{0, b}}});
  auto reference = [this](const Slot& slot) -> const Block& {
    // The copy whose header holds, where there is one.
    for (const Slot::Copy& c : slot.copies)
      if (takes_[c.take]->blocks[c.block].headerHolds()) return takes_[c.take]->blocks[c.block];
    return takes_[slot.copies[0].take]->blocks[slot.copies[0].block];
  };
  for (std::size_t t = 1; t < takes_.size(); ++t) {
    const Take& take = *takes_[t];
    // The take's blocks, and its failed attempts that read a header's
    // fields, in its order: an attempt stands for a damaged copy of the
    // tape's block, so that a later copy of the same file is not taken for
    // it.
    struct Item {
      bool block;
      std::size_t index;
    };
    std::vector<Item> items;
    for (const Take::Event& e : take.events) {
      if (e.kind == Take::Kind::Block) items.push_back({true, e.index});
      if (e.kind == Take::Kind::Failure && take.failures[e.index].reached.fields > 0) items.push_back({false, e.index});
    }
    std::vector<std::ptrdiff_t> match(items.size(), -1);
    std::ptrdiff_t last = -1;
    std::set<std::size_t> taken;
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto free = [&](std::size_t s) { return !taken.count(s) && !slots[s].has(t); };
      if (!items[i].block) {
        // An attempt matches the next block of the tape whose fields it read.
        const Take::Failed& f = take.failures[items[i].index];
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
        // A header that fails may have a field wrong: it is the next block of
        // the tape when most of its fields agree.
        auto next = static_cast<std::size_t>(last + 1);
        if (match[i] < 0 && !block.headerHolds() && next < slots.size() && free(next) &&
            reference(slots[next]).length == block.length && fieldsAlike(reference(slots[next]), block) >= 4)
          match[i] = static_cast<std::ptrdiff_t>(next);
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
        at = static_cast<std::size_t>(previous) + 1;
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
}

namespace {

// A vote over the copies of a span of bytes (data or header, ending in its
// CRC): each bit by the weight of the copies that read it so, with the
// voted confidence of each bit.
struct Vote {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> confidence;
  std::vector<std::size_t> disagreeing;  // bit indices
};

Vote vote(const std::vector<const Block*>& copies, std::size_t from, std::size_t count, bool weighed) {
  Vote v;
  v.bytes.assign(count, 0);
  v.confidence.assign(count * 8, 0);
  for (std::size_t bit = 0; bit < count * 8; ++bit) {
    double sum = 0, total = 0;
    bool first = copies[0]->tapeBytes[from + bit / 8] >> (bit % 8) & 1, differ = false;
    for (const Block* c : copies) {
      bool one = c->tapeBytes[from + bit / 8] >> (bit % 8) & 1;
      differ |= one != first;
      double w = weighed && !c->confidence.empty() ? c->confidence[(from + bit / 8) * 8 + bit % 8] : 1;
      sum += one ? w : -w;
      total += w;
    }
    bool one = sum > 0 || (sum == 0 && first);
    if (one) v.bytes[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    v.confidence[bit] = static_cast<uint8_t>(total > 0 ? 255 * std::fabs(sum) / total : 0);
    if (differ) v.disagreeing.push_back(bit);
  }
  return v;
}

bool crcHolds(const std::vector<uint8_t>& span) { return tape::checksumHolds(span.data(), span.size()); }

// Mends a voted span: as voted, then the one combination of the
// disagreeing bits that holds, then the repair's trials. Returns how many
// flips beyond the vote were needed, or -1 when nothing mends it.
int mendVote(Vote& v) {
  if (crcHolds(v.bytes)) return 0;
  if (!v.disagreeing.empty() && v.disagreeing.size() <= kMostDisagreeing) {
    std::vector<uint8_t> found;
    int holding = 0;
    for (unsigned mask = 1; mask < (1u << v.disagreeing.size()); ++mask) {
      std::vector<uint8_t> trial = v.bytes;
      for (std::size_t i = 0; i < v.disagreeing.size(); ++i)
        if (mask >> i & 1) trial[v.disagreeing[i] / 8] ^= static_cast<uint8_t>(1u << (v.disagreeing[i] % 8));
      if (crcHolds(trial) && ++holding == 1) found = trial;
    }
    if (holding == 1) {
      v.bytes = found;
      return 0;
    }
  }
  std::vector<repair::BitIndex> flips = repair::mend(v.bytes.data(), v.bytes.size(), v.confidence.data());
  for (const repair::BitIndex& f : flips) v.bytes[f.byte] ^= static_cast<uint8_t>(1u << f.bit);
  return flips.empty() ? -1 : static_cast<int>(flips.size());
}

}  // namespace

Block TakeMerger::choose(const Slot& slot, std::size_t& takeOfChoice) const {
  auto blockOf = [this](const Slot::Copy& c) -> const Block& { return takes_[c.take]->blocks[c.block]; };
  // The best copy: checksums that hold first, then (with -r) confidence.
  const Slot::Copy* best = &slot.copies[0];
  auto score = [&](const Slot::Copy& c) {
    const Block& b = blockOf(c);
    return std::make_tuple(b.dataHolds() && b.headerHolds(), b.dataHolds(), recovery_ ? meanConfidence(b) : 0.0);
  };
  for (const Slot::Copy& c : slot.copies)
    if (score(c) > score(*best)) best = &c;
  takeOfChoice = best->take;
  Block chosen = blockOf(*best);
  chosen.take = static_cast<int>(best->take);
  if (slot.copies.size() < 2) return chosen;

  // With -r, a header that fails in every copy is voted too.
  if (recovery_ && !chosen.headerHolds()) {
    std::vector<const Block*> copies;
    for (const Slot::Copy& c : slot.copies)
      if (blockOf(c).dataOffset == chosen.dataOffset && !blockOf(c).headerHolds()) copies.push_back(&blockOf(c));
    bool anyHolds = std::any_of(slot.copies.begin(), slot.copies.end(),
                                [&](const Slot::Copy& c) { return blockOf(c).headerHolds(); });
    if (!anyHolds && copies.size() >= 2) {
      Vote v = vote(copies, 1, chosen.dataOffset - 1, true);
      int flips = mendVote(v);
      // The length stays what the data was read with. It lies before the
      // flag (1), the next file (4) and the CRC (2), in bytes of v, which
      // start after the sync byte.
      std::size_t lengthAt = chosen.dataOffset - 1 - (tape::kHeaderAfterName - tape::kLengthAt);
      if (flips >= 0 && (v.bytes[lengthAt] | v.bytes[lengthAt + 1] << 8) != chosen.length) flips = -1;
      if (flips >= 0) {
        std::copy(v.bytes.begin(), v.bytes.end(), chosen.tapeBytes.begin() + 1);
        chosen.fieldsFromHeader();
        chosen.headerVerdict = Verdict::Combined;
        chosen.headerCombinedFrom = static_cast<int>(copies.size());
        chosen.headerCombinedBits = flips;
      }
      if (!v.disagreeing.empty()) {
        debug_ << "header voted over " << copies.size() << " takes; they disagree on";
        for (std::size_t bit : v.disagreeing) debug_ << " byte " << 1 + bit / 8 << " bit " << bit % 8;
        debug_ << std::endl;
      }
    }
  }
  // Data damaged in every copy: the vote.
  if (!chosen.dataHolds() &&
      std::none_of(slot.copies.begin(), slot.copies.end(), [&](const Slot::Copy& c) { return blockOf(c).dataHolds(); })) {
    std::vector<const Block*> copies;
    for (const Slot::Copy& c : slot.copies)
      if (blockOf(c).length == chosen.length && blockOf(c).tapeBytes.size() == chosen.tapeBytes.size())
        copies.push_back(&blockOf(c));
    if (copies.size() >= 2) {
      std::size_t from = chosen.dataOffset, count = std::size_t{chosen.length} + 2;
      Vote v = vote(copies, from, count, recovery_);
      int flips = mendVote(v);
      if (flips >= 0) {
        std::copy(v.bytes.begin(), v.bytes.end(), chosen.tapeBytes.begin() + static_cast<std::ptrdiff_t>(from));
        std::size_t crcAt = from + chosen.length;
        chosen.dataCrc = tape::storedChecksum(chosen.tapeBytes.data() + crcAt);
        chosen.dataVerdict = Verdict::Combined;
        chosen.dataCombinedFrom = static_cast<int>(copies.size());
        chosen.dataCombinedBits = flips;
        chosen.repairs.erase(std::remove_if(chosen.repairs.begin(), chosen.repairs.end(),
                                            [](const Block::RepairedBit& r) { return !r.header; }),
                             chosen.repairs.end());
      }
      debug_ << "block voted over " << copies.size() << " takes; they disagree on";
      for (std::size_t bit : v.disagreeing) debug_ << " byte " << bit / 8 << " bit " << bit % 8;
      debug_ << (flips >= 0 ? "" : "; not mended") << std::endl;
    }
  }
  return chosen;
}

std::size_t TakeMerger::merge(TapeSink& out, RecordingStart start) {
  std::vector<Slot> slots;
  lineUp(slots);
  out.handle(start);
  bool calibrated = false;
  auto replay = [&](const Take& take, std::size_t from, std::size_t to, bool failures) {
    for (std::size_t e = from; e < to; ++e) {
      const Take::Event& event = take.events[e];
      switch (event.kind) {
        case Take::Kind::Calibration: {
          Calibration c = event.calibration;
          c.first = !calibrated;
          calibrated = true;
          out.handle(c);
          break;
        }
        case Take::Kind::Failure:
          if (failures) {
            out.handle(take.failures[event.index]);
          }
          break;
        case Take::Kind::Tone:
          out.handle(event.tone);
          break;
        case Take::Kind::Silence:
          out.handle(event.silence);
          break;
        case Take::Kind::Block:
          break;
      }
    }
  };
  std::size_t blocks = 0, lastTake = 0;
  // The first take's block in the slot emitted last: -1 before the first
  // slot, -2 after a slot the first take has no copy in.
  std::ptrdiff_t firstTakePrevious = -1;
  for (std::size_t s = 0; s < slots.size(); ++s) {
    std::size_t take = 0;
    Block chosen = choose(slots[s], take);
    const Take& t = *takes_[take];
    std::size_t index = 0;
    for (const Slot::Copy& c : slots[s].copies)
      if (c.take == take) index = c.block;
    std::size_t to = t.blockEvent[index], from = index > 0 ? t.blockEvent[index - 1] + 1 : 0;
    // The first take's failed attempts between two of its blocks stand where
    // no other take filled the gap.
    const Slot::Copy* ofFirst = nullptr;
    for (const Slot::Copy& c : slots[s].copies)
      if (c.take == 0) ofFirst = &c;
    bool inTurn = ofFirst && static_cast<std::ptrdiff_t>(ofFirst->block) == firstTakePrevious + 1;
    if (take == 0) {
      replay(t, from, to, inTurn);
    } else {
      replay(t, from, to, false);
      if (inTurn) {
        const Take& first = *takes_[0];
        std::size_t b = ofFirst->block;
        std::size_t f0 = b > 0 ? first.blockEvent[b - 1] + 1 : 0;
        for (std::size_t e = f0; e < first.blockEvent[b]; ++e)
          if (first.events[e].kind == Take::Kind::Failure) {
            out.handle(first.failures[first.events[e].index]);
          }
      }
    }
    firstTakePrevious = ofFirst ? static_cast<std::ptrdiff_t>(ofFirst->block) : -2;
    debug_ << "block from " << t.label(take + 1) << " at " << chosen.startBitAt << std::endl;
    out.handle(BlockRead{chosen});
    ++blocks;
    lastTake = take;
  }
  // After the last block: what followed it in its take; with no block at
  // all, all of the first take.
  if (!takes_.empty()) {
    const Take& t = *takes_[lastTake];
    std::size_t from = blocks > 0 && !t.blockEvent.empty() ? t.blockEvent.back() + 1 : 0;
    bool inTurn = blocks == 0 || firstTakePrevious + 1 == static_cast<std::ptrdiff_t>(takes_[0]->blocks.size());
    replay(t, from, t.events.size(), lastTake == 0 && inTurn);
  }
  RecordingEnd end;
  end.blocks = blocks;
  out.handle(end);
  takes_.clear();
  return blocks;
}
