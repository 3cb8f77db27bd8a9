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
// decoded as ever, into a record that keeps what it found (its blocks with
// the confidences of their bits, never its samples); merge() then hands one
// stream to the outputs, as if the takes were one recording.
//
// Lining the takes up (take_alignment), one rule a row:
//   A1  the first take's blocks, in its order, are the tape
//   A2  a later take's block is the tape's next block, after the last it
//       matched, with its name, number, load and execution address, length
//       and flag
//   A3  where the header of this copy or of the tape's very next block
//       (past the blocks of its file before it that the take lacks, where
//       this copy's header holds) fails, it is that block when it has its
//       length or its number and at least 4 of those 6 fields, or the same
//       data, both proved by their checksums
//   A4  a failed attempt that read a header's fields stands for a copy of
//       the tape's next block with them, so a later copy is not taken for it
//   A5  a block that matches none goes after the block it follows in its
//       take (and after the blocks of its file with lower numbers that
//       follow that block and this take lacks), or before the one it
//       precedes when it follows none; a take that matches nothing
//       (another tape) goes after all
// So a block lost in some takes, a take that starts or ends elsewhere, a
// file saved twice and a take of another tape give the union, in order.
//
// Choosing each block's copy (take_vote), one rule a row:
//   C1  a copy whose checksums hold, before one whose header fails, before
//       one whose data fails
//   C1b a chosen copy whose header fails takes the header of a copy whose
//       header holds over the same name and length: each part from the copy
//       whose own checksum proves it
//   C2  among those, a copy read clean before one a repair mended
//   C3  then, with -r, the most confident; else the first take's
//   C4  data that fails in every copy of the same length is voted bit by
//       bit, each bit weighed by its confidence with -r, alike without
//   C5  a voted checksum that fails: the one combination of the bits the
//       copies disagree on (6 at most) that holds, else the repair's trials
//       on the least confident voted bits; with -r a header is voted so too
//   C6  what no vote mends keeps the vote's bytes from three copies or more,
//       or two with -r; of two plain copies, C1 to C3's copy
class TakeMerger {
 public:
  // The log goes to the debug stream, which must outlive the merger.
  explicit TakeMerger(std::ostream& debug);
  ~TakeMerger();

  // A new take: where it comes from, for the log, and the sink its decoding
  // hands its events to, valid until merge().
  TapeSink& take(const std::string& recording, int channel);

  // Hands the merged tape to the sink, a recording of its own that starts
  // as `start` (whose `recovery` says whether the copies' bits are weighed
  // by their confidence), and forgets the takes. Returns the blocks handed
  // on.
  std::size_t merge(TapeSink& out, RecordingStart start);

 private:
  std::ostream& debug_;
  std::vector<std::unique_ptr<TakeRecord>> takes_;
};
