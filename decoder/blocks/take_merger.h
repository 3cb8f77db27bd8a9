#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "decoder/blocks/block.h"
#include "decoder/blocks/tape_events.h"

struct TakeRecord;

// Several takes of one tape merged into one best copy (-m). Each take is
// decoded as ever, into a recorder that keeps what it found (its blocks with
// the confidences of their bits, never its samples); merge() then hands one
// stream to the outputs, as if the takes were one recording.
//
// Lining the takes up: the first take's blocks, in its order, are the
// tape. Each later take is laid against it in its own order: a block is the
// same block as the next one of the tape, after the last it matched, that
// has its name, number, load and execution address, length and flag (a
// header whose checksum fails is trusted only with the next block of the
// tape, or an exact match); a block that matches none goes after the block
// it follows in its take. So a block lost in some takes, a take that starts
// or ends elsewhere, a file saved twice on the tape and a take of another
// tape all give the union, in that order.
//
// Choosing: a copy whose checksums hold (with -r the most confident one).
// A block damaged in every take is voted bit by bit over its copies of the
// same length (with -r each bit weighed by its confidence, so a bit a take
// could not decide does not count; without, every bit the same); then, if
// the checksum fails, the combinations of the bits the copies disagree on
// (at most 6 of them), then the repair's trials on the least confident
// voted bits. What no vote mends keeps the bytes of its most confident copy.
class TakeMerger {
 public:
  // The log goes to the debug stream, which must outlive the merger.
  TakeMerger(std::ostream& debug, bool recovery);
  ~TakeMerger();

  // A new take: where it comes from, for the log, and the sink its decoding
  // hands its events to, valid until merge().
  TapeSink& take(const std::string& recording, int channel);

  // Hands the merged tape to the sink, a recording of its own that starts
  // as `start`, and forgets the takes. Returns the blocks handed on.
  std::size_t merge(TapeSink& out, RecordingStart start);

 private:
  std::ostream& debug_;
  bool recovery_;
  std::vector<std::unique_ptr<TakeRecord>> takes_;
};
