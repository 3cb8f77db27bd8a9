#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "decoder/blocks/block.h"
#include "decoder/blocks/sample_reader.h"
#include "decoder/blocks/tape_events.h"
#include "decoder/blocks/stretch_reader.h"
#include "decoder/signal/tone_demodulator.h"

// What the recovery reader reads.
struct RecoveryReads {
  bool blocks = true;     // the recovery reader's blocks, repaired (-r)
  bool stretches = true;  // every other framed byte on the tape (-u)
  // Its blocks are copies for a merge of takes without -r, unrepaired (see
  // SampleReader::readsCopies).
  bool copies = false;
};

// The recovery reader (-r): blocks from the bits of the tone demodulator,
// each with the confidence of every bit. It reads a buffer at a time, as the
// sample source refills, ahead of the standard reader, and hands its blocks
// and failed attempts to the sink whole; a leader is handed over as a
// calibration.
//
// Its framing is lenient where the standard reader gives up: a stop bit
// that reads as 0, or a start bit that is not clearly a 1, does not end the
// block, since the fields have fixed places and the checksum decides. It
// gives a block up only when the signal is gone, or when the framing has
// been lost for several bytes in a row. After a dropout it frames the bits
// again on the grid the clear frames that follow keep, each byte in its
// place in the block by time, so a block read through one keeps its bits
// after it where they belong (see frameAgain).
//
// A second head on the same demodulator reads every other framed byte on the
// tape (see StretchReader), for the tape image; without the first head (a
// tape image without -r) it hands over no block, only what lies outside the
// blocks.
class RecoveryReader : public SampleReader, public BitListener {
 public:
  using Reads = RecoveryReads;
  // The log goes to the debug stream and the blocks to the sink; both must
  // outlive the reader. It reads the filing system's tones and framing
  // unless told otherwise.
  RecoveryReader(std::ostream& debug, TapeSink& out, Reads reads = {}, const ToneFormat& format = {});
  ~RecoveryReader() override;

  // Registers it: -r reads with it, blocks and all.
  static std::unique_ptr<SampleReader> make(std::ostream& debug, TapeSink& out);
  // A tape image without -r: every framed byte outside the blocks.
  static std::unique_ptr<SampleReader> makeForImages(std::ostream& debug, TapeSink& out);
  // A take of several without -r: its blocks as copies for the merge, and
  // with `everyByte` every framed byte outside them.
  static ReaderMaker makeForCopies(bool everyByte);

  bool readsBlocks() const override { return reads_.blocks; }
  bool readsCopies() const override { return reads_.copies; }
  const char* logPrefix() const override { return "r"; }
  const char* description() const override { return "recovery reader"; }
  void restart(int64_t first, int fileRate) override;
  void samples(const float* x, int count, int64_t first) override;
  void finish(int64_t end) override;
  double frontier() const override { return demodulator_.frontier(); }

  void leaderFound(double at, double to, double period) override;
  void startBit(const SoftBit& bit) override;
  Next bit(const SoftBit& bit) override;

 private:
  enum class Part { Sync, Name, Header, Data, DataCrc };
  // A bit of the block as framed: the start bit, the data, parity and stop
  // bits of each byte in turn.
  Next frameBit(const SoftBit& bit);
  // With the bits held after a dropout: once enough are clear, the grid
  // their frames keep, the bytes the dropout took, and the bits framed on
  // it.
  Next frameAgain();
  // A byte more of the block; `unread`: one the clock passed over in a
  // dropout, with no bits of its own.
  Next pushByte(uint8_t value, bool unread);
  Next byteRead(uint8_t value);
  bool hiss() const;
  Next fail(Failure why, const char* message, double at);
  Next complete(double at);
  void mend(bool header, std::size_t from, std::size_t count);
  int leaderLevel(double to, double period) const;
  const float* sampleAt(int64_t position) const;

  std::ostream& debug_;
  TapeSink& out_;
  Reads reads_;
  Framing framing_;
  ToneDemodulator demodulator_;
  std::unique_ptr<StretchReader> stretches_;
  int64_t first_ = 0;
  // The samples as recorded, for the level of a leader found among them: the
  // buffer being read, and the end of the one before it.
  const float* buffer_ = nullptr;
  int64_t bufferFirst_ = 0, bufferEnd_ = 0;
  std::vector<float> tail_;
  int64_t tailEnd_ = 0;

  Block block_;
  HeaderProgress progress_;
  bool reading_ = false;
  Part part_ = Part::Sync;
  std::size_t partBytes_ = 0;
  int bitInByte_ = 0;  // 0 the start bit, 1 on the data, then parity and stop bits
  unsigned value_ = 0;
  uint8_t confidences_[8] = {};  // of a byte's data bits
  int extraStopBits_ = 0;
  bool afterDummyByte_ = false;  // the sync byte read was 0xAA
  bool startWasOne_ = false;     // the byte being read had a clear 1 for its start bit
  int carrierBytes_ = 0;         // bytes in a row read from the carrier
  int badFrames_ = 0;
  int faintBits_ = 0;
  int goneInByte_ = 0, goneBefore_ = 0;  // bits of a dropout in this byte, and in the one before
  // After a dropout: the bits held until they are framed again, and whether
  // they are being framed now.
  bool reframing_ = false;
  bool replaying_ = false;
  std::ptrdiff_t lastGoodByte_ = -1;  // the latest byte read well, into byteAt
  std::vector<SoftBit> held_;
  std::array<SoftBit, 16> frame_{};  // the bits of the frame being read
  std::size_t frameCells_ = 0;
  double lastBitEnd_ = 0;
  double byteStart_ = 0;
};
