#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "decoder/blocks/tape_events.h"

// One take as its decoding found it, kept for the merge: its events in
// order (never its samples), the blocks and failed attempts among them kept
// whole with the confidences of their bits.
struct TakeRecord : public TapeHandler {
  enum class Kind { Calibration, Failure, Tone, Silence, Block, Beside };
  // What readers found beside the blocks.
  using Beside = std::variant<ByteStretch, DummyByte, SecurityCycles, SpeedChange, ImageChunk>;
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
  // Whether the image takes each block's bytes (else the stretch handed
  // over before it holds them).
  std::vector<bool> imaged;
  // For each block, the standard reader's failed attempt it is a copy of,
  // read through the failure (a take of several without -r), as an index
  // into failures; -1 for a block a reader read whole. Such a copy stands
  // in the merge only where checksums prove it; elsewhere its attempt does.
  std::vector<std::ptrdiff_t> failureOf;
  std::vector<Failed> failures;
  // A deque, so that what is kept is never moved: moving these variants,
  // gcc 12 warns wrongly that a ByteStretch in them may be uninitialised.
  std::deque<Beside> beside;

  void on(const RecordingStart&) override { started = true; }
  void on(const Calibration& c) override { events.push_back({Kind::Calibration, 0, c, {}, {}}); }
  void on(const FailedAttempt& f) override {
    failures.push_back(f);
    if (f.copy) {
      addBlock(*f.copy, false, static_cast<std::ptrdiff_t>(failures.size() - 1));
      return;
    }
    events.push_back({Kind::Failure, failures.size() - 1, {}, {}, {}});
  }
  void on(const ToneStretch& t) override { events.push_back({Kind::Tone, 0, {}, t, {}}); }
  void on(const SilenceStretch& s) override { events.push_back({Kind::Silence, 0, {}, {}, s}); }
  void on(const ByteStretch& b) override { keep(b); }
  void on(const DummyByte& d) override { keep(d); }
  void on(const SecurityCycles& c) override { keep(c); }
  void on(const SpeedChange& c) override { keep(c); }
  void on(const ImageChunk& c) override { keep(c); }
  void on(const BlockRead& read) override { addBlock(read.block, read.imaged, -1); }

  void addBlock(const Block& block, bool isImaged, std::ptrdiff_t failure) {
    blocks.push_back(block);
    imaged.push_back(isImaged);
    failureOf.push_back(failure);
    blockEvent.push_back(events.size());
    events.push_back({Kind::Block, blocks.size() - 1, {}, {}, {}});
  }

  template <class E>
  void keep(const E& event) {
    beside.emplace_back(event);
    events.push_back({Kind::Beside, beside.size() - 1, {}, {}, {}});
  }

  std::string label(std::size_t number) const {
    return "take " + std::to_string(number) + " (" + recording + ", channel " + std::to_string(channel) + ")";
  }
};

// Hands a take's events from `from` to `to` (indices into its events) on
// again: its calibrations (the first of the merged tape as its first), its
// tone and silence, what its readers found beside the blocks, and its failed
// attempts when `failures` (without them, nor the image's reading of the
// blocks they failed to read); its blocks are the merge's to choose. Nor
// the image's reading of the block `standsFor` is copied from, when given:
// the merge's copy of it stands for that. Nor the image's reading of a
// block read through a failed attempt, unless `attemptsStood` (a flag for
// each of the take's blocks) says the merge handed on the attempt for it.
void replay(const TakeRecord& take, std::size_t from, std::size_t to, bool failures, TapeSink& out,
            bool& calibrated, const Block* standsFor = nullptr, const std::vector<bool>* attemptsStood = nullptr);
