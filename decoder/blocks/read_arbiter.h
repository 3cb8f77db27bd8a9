#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <string>

#include "decoder/blocks/block.h"
#include "decoder/blocks/tape_events.h"

// Under -r two readers read the same samples: the standard one, and the
// recovery reader a buffer ahead of it. The arbiter matches what they read
// by where it lies on the tape and hands on the better read of each block,
// in tape order, holding only the few seconds until both have passed it:
//
//   1. a block whose data checksum holds as read, then one whose data a
//      repair mended, then one whose checksum fails;
//   2. among those, one whose header checksum holds, then one repaired,
//      then one that fails (a block without data has no data checksum, and
//      counts in 1. by its header's);
//   3. among those, the standard reader's (so -r never changes a block the
//      standard reader reads right, but for header bits a repair mended);
//   4. without a block, the failed attempt that read furthest into the
//      header.
//
// A failed attempt that read nothing of a header is no block, and is not
// handed on.
class ReadArbiter {
 public:
  // The chosen reads go to the sink; the log to the debug stream. Both must
  // outlive the arbiter.
  ReadArbiter(std::ostream& debug, TapeSink& out) : debug_(debug), out_(out) {}

  enum class Reader { Standard, Recovery };

  void restart();
  void block(Reader reader, const Block& block);
  void failed(Reader reader, const FailedAttempt& failed);

  // How long a bit lasts, in samples, so that two reads of a block can be
  // told to be the same one.
  void setBitLength(double samples) { tolerance_ = std::max(64.0, 8 * samples); }

  // Hands on what both readers have passed: neither can read anything
  // before its frontier any more.
  void settle(double standardFrontier, double recoveryFrontier);
  // The recording has ended: everything is handed on.
  void flush();

 private:
  struct Item {
    Reader reader;
    bool complete;
    Block block;
    HeaderProgress reached;
    Failure reason = Failure::RecordingEnded;
    std::string message;
    int64_t from = 0, at = 0;
  };
  void add(Item item);
  void emitHead();

  std::ostream& debug_;
  TapeSink& out_;
  std::deque<Item> items_;  // in the order of where they begin
  double tolerance_ = 300;
};
