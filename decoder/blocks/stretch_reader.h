#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "decoder/blocks/frame_finder.h"
#include "decoder/blocks/tape_events.h"
#include "decoder/signal/tone_head.h"

// Every framed byte on the tape, for the tape image: after each carrier it
// takes the bit cells of a tone demodulator's head until the carrier returns
// or the signal is gone, finds their framing, and hands over what they hold:
//
//   - every frame of them, as a ByteStretch the listing does not read: the
//     image's reading of that part of the tape;
//   - then the pieces of it the listing reads: a block of the filing system,
//     in whatever framing (as a BlockRead when blocks are wanted of it, and
//     as the bytes it is), with the stray bytes that follow it without a
//     carrier; a stretch of at least 16 well-framed bytes that is no block
//     (a protected loader's stream);
//   - the one byte 0xAA inside a carrier, as a DummyByte;
//   - cells between a carrier and the first frame, as SecurityCycles.
//
// At 300 baud a bit is four of its cells: where cells do not frame at 1200
// baud and their runs come in fours, they are read four at a time.
//
// What starts like a block but is not one whole (a damaged block's remains)
// is no data of its own for the listing, but the image holds it. It
// repairs nothing.
class StretchReader : public BitListener {
 public:
  // The log goes to the debug stream, what it finds to the sink; both must
  // outlive the reader. With `blocks`, the blocks it finds are BlockReads.
  StretchReader(std::ostream& debug, TapeSink& out, bool blocks);

  void leaderFound(double at, double to, double period) override;
  void dummyByteBefore(double from, double to, int baud) override;
  void startBit(const SoftBit& bit) override;
  Next bit(const SoftBit& bit) override;
  // The recording has ended: what was being read is handed over.
  void finish();

 private:
  void handOver();
  bool carrierIsBack();
  // How a part of a stretch is read: at what speed, whether the speed
  // changes after it with no carrier between, and whether the block readers
  // saw its blocks (they need a carrier before them).
  struct Part {
    int baud = tones::kBaud;
    bool speedChangesAfter = false;
    bool seen = true;
  };
  void read(const frames::Found& found, const Part& part);
  void readBetweenIdles(const frames::Found& found);
  bool readsSlowly(const frames::Found& fast);
  bool betterSlowly(const frames::Found& fast) const;
  bool allInFours(std::size_t from) const;
  bool readsSlowThenFast();
  // Cells other than the stretch's own (the stretch read at 300 baud, or a
  // part of it), their ends, and the frames found in them.
  struct OtherCells {
    std::vector<frames::Cell> cells;
    std::vector<double> ends;
    frames::Found found;
  };
  bool betterSlowlyFrom(const OtherCells& slow, std::size_t from) const;
  // The cells from `from` to `to` read at 300 baud.
  OtherCells slowReading(std::size_t from, std::size_t to) const;
  // Reads other cells as the stretch's, in their place.
  void readOther(OtherCells& other, const Part& part);
  std::size_t leadingRun(const frames::Found& found) const;
  struct Runs {
    std::size_t runs = 0, misses = 0;
  };
  Runs runs(std::size_t from, std::size_t to, std::size_t most, std::size_t misses) const;
  bool inFours(std::size_t from, std::size_t to) const;
  bool startsInFours(std::size_t from) const;
  bool endsInFours(std::size_t end) const;
  void slowCells(std::size_t from, std::size_t to, std::vector<frames::Cell>& cells, std::vector<double>& ends) const;
  // Bytes from the found frames, `from` to `to` (indices of bytes).
  ByteStretch stretchOf(const frames::Found& found, std::size_t from, std::size_t to) const;
  // A whole block of the filing system at byte `from`; its size in bytes,
  // 0 when there is none.
  std::size_t blockAt(const frames::Found& found, std::size_t from, Block& block) const;
  int64_t endOfCell(std::size_t cell) const;
  // Whether every cell of a byte's frame was read clearly.
  bool clearFrame(const frames::Found& found, std::size_t byte) const;
  // The frames found that the image holds, first to end.
  struct Frames {
    std::size_t first, end;
  };
  Frames wholeFrames(const frames::Found& found) const;
  // Whether most cells of a byte's frame are faint.
  bool faintFrame(const frames::Found& found, std::size_t byte) const;
  // Whether most of the frames are clear.
  bool fewUnclear(const frames::Found& found, Frames frames) const;

  std::ostream& debug_;
  TapeSink& out_;
  bool blocks_;
  bool reading_ = false;
  std::vector<frames::Cell> cells_;
  std::vector<double> cellEnd_;
  int ones_ = 0;
  int faint_ = 0;
  // Which of the last kHissCells cells hold the tones as hiss does, and
  // how many.
  static constexpr std::size_t kHissCells = 192;
  std::array<bool, kHissCells> hissy_{};
  std::size_t hissyCount_ = 0, hissyAt_ = 0;
  bool slow_ = false;  // the cells before the latest run of ones came in fours
  bool fadedOut_ = false;  // the stretch being handed over ended in silence
};
