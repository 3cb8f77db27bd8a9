#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <variant>
#include <vector>

#include "decoder/blocks/byte_claims.h"
#include "decoder/blocks/tape_events.h"
#include "decoder/blocks/tone_and_silence.h"

// Puts what the readers find in tape order for the sinks. The blocks chosen
// (the standard reader's, or the arbiter's choice among several readers')
// and their failed attempts come as the standard reader reaches them; what
// the readers find beside the blocks (stretches of bytes, dummy bytes,
// security cycles) comes from readers a buffer ahead of it. Each is held
// until nothing can come any more that lies before it:
//
//   - a block (and, where the listing lists stretches, a failed attempt)
//     waits while a reader is still reading bytes that may lie before it:
//     until the readers' frontier has passed it;
//   - what a reader found waits until no block can come that lies in it:
//     until the blocks' frontier has passed its end.
//
// A reader of every byte hands over each stretch it read whole (the tape
// image's reading of it), then the pieces of it the listing reads. On its
// way out every stretch is cut around the blocks and attempts that claim
// some of its bytes (byte_claims.h): the image's reading around the blocks
// alone, which stand for the bytes they claim where their checksums hold;
// the listing's around both. It goes out as pieces that together hold
// every byte of it, each saying whether the listing reads it. The tone and
// silence before each event are handed over first (tone_and_silence.h).
// Without readers beside the standard one nothing waits.
class TapeOrder : public TapeHandler {
 public:
  // The tone and silence must outlive it.
  explicit TapeOrder(ToneAndSilence& between) : between_(between) {}

  // A new recording, whose events go to `out`. `listsStretches`: the listing
  // lists stretches of data, so the failed attempts each byte of one makes
  // are not listed. With `readers` beside the standard one, nothing goes on
  // until the first buffer has been read by all.
  void restart(TapeSink& out, bool listsStretches, bool readers);

  // The block readers' events.
  void on(const HeaderSoFar& header) override;
  void on(const FailedAttempt& failed) override;
  void on(const BlockRead& read) override;

  // What a reader found beside the blocks.
  using Found = std::variant<ByteStretch, DummyByte, SecurityCycles>;
  void found(Found event);

  // No block or failed attempt can come from before `blocks` any more, no
  // stretch from before `readers`.
  void release(double blocks, double readers);
  // The recording has ended: everything goes.
  void finish() { release(kEverywhere, kEverywhere); }

  // The blocks handed over in this recording.
  std::size_t blocks() const { return blocks_; }

 private:
  static constexpr double kEverywhere = 1e300;
  // How many of the latest attempts, blocks, framings and dummy bytes are
  // remembered for the stretches still to come.
  static constexpr std::size_t kAttemptsKept = 64;
  static constexpr std::size_t kFramingsKept = 8;

  struct Held {
    enum class Kind { Header, Failure, Block } kind;
    Block block;  // a copy: the standard reader reuses its record
    HeaderProgress progress;
    FailedAttempt failed;
    int64_t at;
  };
  // Something found beside the blocks, waiting: for a stretch of bytes, a
  // piece of the image's reading, with the listing's pieces that lie in it.
  struct Pending {
    Found event;
    int64_t from, to;
    std::vector<ByteStretch> listing;
  };

  template <class E>
  void arrive(const E& event, int64_t at);
  static Held hold(const HeaderSoFar& e, int64_t at) { return {Held::Kind::Header, e.block, e.progress, {}, at}; }
  static Held hold(const BlockRead& e, int64_t at) { return {Held::Kind::Block, e.block, {}, {}, at}; }
  static Held hold(const FailedAttempt& e, int64_t at) { return {Held::Kind::Failure, Block(), {}, e, at}; }
  void release();
  void emitStretchesBefore(int64_t at);
  void emitPending(const Pending& p);
  // One piece of a stretch, after the tone before it.
  void emitPiece(const ByteStretch& piece);
  void emitEvent(const HeaderSoFar& header) { out_->handle(header); }
  void emitEvent(const FailedAttempt& failed);
  // A block, and the bytes of the image's reading it claims (none where
  // that reading was not there to see, or is already handed over).
  void emitEvent(const BlockRead& read, const ByteStretch* claimed = nullptr);
  void attempted(const FailedAttempt& failed);
  bool insideListed(int64_t at) const;
  bool falseStart(const FailedAttempt& failed) const;
  // A listing's piece found: with the image's piece that holds its bytes.
  void place(ByteStretch piece, std::vector<Pending>& into, std::size_t from);
  // The bytes of the image's reading that a block claims, from the pending
  // stretches.
  ByteStretch claimedBytes(claims::Span claimed) const;
  // The pending stretches cut around a block (`complete`) or an attempt.
  void cutPending(claims::Span claimed, bool complete = true);

  ToneAndSilence& between_;
  TapeSink* out_ = nullptr;
  bool listsStretches_ = false;
  std::size_t blocks_ = 0;
  std::deque<Held> held_;
  std::vector<Pending> pending_;  // in the order of where they begin
  claims::Span lastListed_;       // where the stretch handed over last owns attempts
  std::deque<claims::AttemptClaim> attempts_;  // the latest failed attempts
  std::deque<claims::Span> emitted_;           // and blocks handed over
  // The latest stretches found in other framings than the filing system's,
  // which a block of the same bytes takes its framing from.
  std::deque<ByteStretch> framings_;
  std::deque<int64_t> dummies_;  // where the latest dummy bytes began
  // The latest stretches read whole, each as its span and first bytes.
  std::deque<ByteStretch> wholes_;
  double blocksFrontier_ = kEverywhere, readersFrontier_ = kEverywhere;
};
