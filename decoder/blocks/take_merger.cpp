#include "decoder/blocks/take_merger.h"

#include <ostream>

#include "decoder/blocks/take_alignment.h"
#include "decoder/blocks/take_record.h"
#include "decoder/blocks/take_vote.h"

TakeMerger::TakeMerger(std::ostream& debug) : debug_(debug) {}
TakeMerger::~TakeMerger() = default;

TapeSink& TakeMerger::take(const std::string& recording, int channel) {
  takes_.push_back(std::make_unique<TakeRecord>());
  takes_.back()->recording = recording;
  takes_.back()->channel = channel;
  return *takes_.back();
}

std::size_t TakeMerger::merge(TapeSink& out, RecordingStart start) {
  std::vector<const TakeRecord*> takes;
  for (const auto& take : takes_) takes.push_back(take.get());
  std::vector<Slot> slots = lineUp(takes);
  out.handle(start);
  bool calibrated = false;
  // For each take's blocks: whether the merge handed on the failed attempt
  // the block was read through, in its place.
  std::vector<std::vector<bool>> attemptsStood;
  for (const TakeRecord* take : takes) attemptsStood.emplace_back(take->blocks.size(), false);
  auto replayed = [&](std::size_t take, std::size_t from, std::size_t to, bool failures,
                      const Block* standsFor = nullptr) {
    replay(*takes[take], from, to, failures, out, calibrated, standsFor, &attemptsStood[take]);
  };
  std::size_t blocks = 0, lastTake = 0;
  // The first take's block in the slot emitted last: -1 before the first
  // slot, -2 after a slot the first take has no copy in.
  std::ptrdiff_t firstTakePrevious = -1;
  for (std::size_t s = 0; s < slots.size(); ++s) {
    std::size_t take = 0;
    Block chosen = choose(slots[s], takes, start.recovery, debug_, take);
    const TakeRecord& t = *takes_[take];
    std::size_t index = 0;
    for (const Slot::Copy& c : slots[s].copies)
      if (c.take == take) index = c.block;
    std::size_t to = t.blockEvent[index], from = index > 0 ? t.blockEvent[index - 1] + 1 : 0;
    // A copy read through a failed attempt stands only where checksums prove
    // it, as read or as voted; else the slot is that attempt, as the take
    // alone listed it.
    std::ptrdiff_t failure = t.failureOf[index];
    bool proved = failure < 0 || (chosen.headerHolds() && chosen.dataHolds());
    // A copy the vote rebuilt, or one read through a failure, is better than
    // the take's image's reading of it: the image takes it in its place.
    const Block& copy = t.blocks[index];
    bool imaged = proved && (t.imaged[index] || chosen.tapeBytes != copy.tapeBytes || failure >= 0);
    const Block* standsFor = imaged && !t.imaged[index] ? &copy : nullptr;
    // The first take's failed attempts between two of its blocks stand where
    // no other take filled the gap.
    const Slot::Copy* ofFirst = nullptr;
    for (const Slot::Copy& c : slots[s].copies)
      if (c.take == 0) ofFirst = &c;
    bool inTurn = ofFirst && static_cast<std::ptrdiff_t>(ofFirst->block) == firstTakePrevious + 1;
    if (take == 0) {
      replayed(take, from, to, inTurn, standsFor);
    } else {
      replayed(take, from, to, false, standsFor);
      if (inTurn) {
        const TakeRecord& first = *takes_[0];
        std::size_t b = ofFirst->block;
        std::size_t f0 = b > 0 ? first.blockEvent[b - 1] + 1 : 0;
        for (std::size_t e = f0; e < first.blockEvent[b]; ++e)
          if (first.events[e].kind == TakeRecord::Kind::Failure) {
            out.handle(first.failures[first.events[e].index]);
          }
      }
    }
    firstTakePrevious = ofFirst ? static_cast<std::ptrdiff_t>(ofFirst->block) : -2;
    lastTake = take;
    if (!proved) {
      attemptsStood[take][index] = true;
      const FailedAttempt& attempt = t.failures[static_cast<std::size_t>(failure)];
      debug_ << "failed attempt from " << t.label(take + 1) << " at " << attempt.from
             << ": no copy of its block proved" << std::endl;
      FailedAttempt alone = attempt;
      alone.copy = nullptr;
      out.handle(alone);
      continue;
    }
    debug_ << "block from " << t.label(take + 1) << " at " << chosen.startBitAt << std::endl;
    // Where the take's image kept its own reading of the block, handed over
    // just before it, the block's bytes are not the image's again.
    out.handle(BlockRead{chosen, imaged});
    ++blocks;
  }
  // After the last block: what followed it in its take; with no block at
  // all, all of the first take.
  if (!takes_.empty()) {
    const TakeRecord& t = *takes_[lastTake];
    std::size_t from = blocks > 0 && !t.blockEvent.empty() ? t.blockEvent.back() + 1 : 0;
    bool inTurn = blocks == 0 || firstTakePrevious + 1 == static_cast<std::ptrdiff_t>(takes_[0]->blocks.size());
    replayed(lastTake, from, t.events.size(), lastTake == 0 && inTurn);
  }
  RecordingEnd end;
  end.blocks = blocks;
  out.handle(end);
  takes_.clear();
  return blocks;
}
