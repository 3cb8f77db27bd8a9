#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <string>
#include <vector>

#include "decoder/blocks/block.h"
#include "decoder/blocks/tape_events.h"

// Under -r several readers read the same samples: the standard one, and
// others a buffer ahead of it. The arbiter matches what they read by where
// it lies on the tape and hands on the better read of each block, in tape
// order, holding only the few seconds until every reader has passed it:
//
//   1. a block whose data checksum holds as read, then one whose data a
//      repair mended, then one whose checksum fails;
//   2. among those, one whose header checksum holds, then one repaired,
//      then one that fails (a block without data has no data checksum, and
//      counts in 1. by its header's);
//   3. among those, the read of the reader that comes first, the standard
//      reader's before all (so -r never changes a block the standard reader
//      reads right, but for header bits a repair mended);
//   4. without a block, the failed attempt that read furthest into the
//      header.
//
// A failed attempt that read nothing of a header is no block, and is not
// handed on. A block chosen from a reader that measures no confidence of its
// bits takes that of another reader's read of it (none where their bytes
// differ). The standard reader does not check headers: the arbiter checks
// a header its reader did not.
//
// A reader of copies (a take to be merged without -r) chooses nothing: the
// other readers' reads all go on as they came, and where none of them read
// the block whole, its block goes with the failed attempt that read
// furthest into the header, as that attempt's copy.
class ReadArbiter {
 public:
  // The chosen reads go to the sink; the log to the debug stream. Both must
  // outlive the arbiter.
  ReadArbiter(std::ostream& debug, TapeSink& out) : debug_(debug), out_(out) {}

  // The readers, counting from 0, the standard reader: how the log names
  // each (its lines' prefix and words for it) when a read of it is chosen.
  struct Name {
    std::string prefix, words;
    bool copies = false;  // it reads copies only
  };
  void restart(std::vector<Name> readers);
  void block(std::size_t reader, const Block& block);
  void failed(std::size_t reader, const FailedAttempt& failed);

  // How long a bit lasts, in samples, so that two reads of a block can be
  // told to be the same one.
  void setBitLength(double samples) { tolerance_ = std::max(64.0, 8 * samples); }
  // How far apart two reads of a block may begin.
  double tolerance() const { return tolerance_; }

  // Hands on what every reader has passed: none can read anything before
  // the frontier any more.
  void settle(double frontier);
  // The recording has ended: everything is handed on.
  void flush();

 private:
  struct Item {
    std::size_t reader;
    bool complete;
    FailedAttempt read;  // a block read whole is a FailedAttempt that did not fail
  };
  void add(Item item);
  void emitHead();
  // Hands on the first `group` items with a reader of copies among them.
  void emitWithCopies(std::size_t group);
  bool readsCopies(std::size_t reader) const { return reader < readers_.size() && readers_[reader].copies; }

  std::ostream& debug_;
  TapeSink& out_;
  std::vector<Name> readers_;
  bool copies_ = false;  // a reader reads copies
  std::deque<Item> items_;  // in the order of where they begin
  double tolerance_ = 300;
};
