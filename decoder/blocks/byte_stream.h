#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "decoder/blocks/byte_claims.h"
#include "decoder/blocks/tape_events.h"

// Framed bytes read into the blocks of the filing system, for a source that
// knows its bytes as they are (a tape image): the bytes between two
// carriers, gaps or other breaks are one stream, each with where its frame
// began, read into blocks once it is whole (or too long to hold, less a
// block's worth at its end). A block split over chunks, or several in one,
// is read as on tape; a block that fails is a failed attempt, and the rest
// of its stream is not looked at for blocks (a recording would need a
// carrier to calibrate again); a block whose checksum fails is read as such;
// bytes in no block are stretches of bytes, cut around the blocks and
// attempts as the decoder cuts a reader's (byte_claims.h), and the byte
// 0xAA alone between carriers is the dummy byte.
class ByteStream {
 public:
  // What it reads goes to the sink, which must outlive it. Under -r
  // (`start.recovery`) headers are checked, as the recovery reader checks
  // them.
  ByteStream(TapeSink& out, const RecordingStart& start);

  // The speed of the bytes that follow, and how long a bit of them lasts
  // in samples.
  void setTiming(int baud, double bitLength);
  // The framing of the bytes that follow: a change breaks the stream.
  void setFraming(const Framing& framing);
  const Framing& framing() const { return framing_; }

  // A byte whose frame began at `from`; the stream runs to `end`.
  void byte(uint8_t value, int64_t from, int64_t end);
  // A carrier, a gap, cycles or a change of speed: the stream is whole.
  // `speedChanges`: it ends at a change of speed with no carrier between,
  // so its bytes are a loader's (a block the change cut is no block).
  void breakStream(bool speedChanges = false);

  // The blocks read to their end.
  std::size_t blocks() const { return blocks_; }

 private:
  void read(bool whole);
  int64_t endOf(std::size_t i) const;
  tape::Extent::Kind blockAt(std::size_t from, std::size_t& end) const;
  void emitBlock(std::size_t from, std::size_t end);
  void emitFailure(std::size_t from, Failure reason, std::size_t end);
  void handLoose(std::size_t from, std::size_t to, bool streamEnds);

  TapeSink& out_;
  bool recovery_;
  bool listsStretches_;
  int baud_ = tones::kBaud;
  double bitLength_ = 0;
  Framing framing_;
  bool speedChanges_ = false;  // the stream being read ends at a change of speed
  std::vector<uint8_t> bytes_;
  std::vector<int64_t> byteAt_;
  int64_t end_ = 0;
  // Whether the stream is past a failed attempt, whether its next bytes
  // follow a block, and whether any of it was handed over; the attempt's
  // claim, where one failed in it.
  bool skipping_ = false, afterBlock_ = false, begun_ = false;
  std::optional<claims::AttemptClaim> attempt_;
  std::size_t blocks_ = 0;
};
