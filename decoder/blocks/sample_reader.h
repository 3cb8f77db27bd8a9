#pragma once

#include <functional>
#include <iosfwd>
#include <memory>

#include "decoder/blocks/tape_events.h"

// A reader that reads a recording's samples beside the standard reader: a
// buffer at a time, at full resolution, as the sample source refills and
// so ahead of the standard reader. What it finds (a leader as a
// Calibration, blocks, failed attempts) it hands to the sink it was made
// with; the decoder's arbiter then keeps the better read of each block.
//
// Adding a reader is its class and its registration: a ReaderMaker in the
// Reading of the recordings it is to read (see tape_decoder.h).
class SampleReader {
 public:
  virtual ~SampleReader() = default;

  // Whether it reads blocks, which the arbiter weighs against the standard
  // reader's; a reader that does not hands over only what lies outside them.
  virtual bool readsBlocks() const { return true; }
  // Whether its blocks are only copies for a merge of takes: each goes on
  // with the standard reader's failed attempt at its place, never in place
  // of a read of the standard reader's.
  virtual bool readsCopies() const { return false; }

  // How the log names it: the prefix of its lines, and words for it.
  virtual const char* logPrefix() const = 0;
  virtual const char* description() const = 0;

  // A new recording whose first sample is at `first`; `fileRate` is the rate
  // its file gives, 0 when it gives none.
  virtual void restart(int64_t first, int fileRate) = 0;
  // The next samples, in the 8-bit samples' scale (the code minus 127), the
  // first at position `first`.
  virtual void samples(const float* x, int count, int64_t first) = 0;
  // The recording has ended at `end`: a block still being read fails.
  virtual void finish(int64_t end) = 0;
  // No block or failed attempt can begin before this position any more.
  virtual double frontier() const = 0;
};

// Makes a reader that writes its log to the debug stream and hands what it
// reads to the sink; both outlive it.
using ReaderMaker = std::function<std::unique_ptr<SampleReader>(std::ostream& debug, TapeSink& out)>;
