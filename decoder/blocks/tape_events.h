#pragma once

// The contract between what reads a tape and the outputs: a source (the
// samples of a recording and the readers on them, or a tape image) hands
// each output (a sink) what it finds on the tape, as events, in tape order.
// A sink sees only these events, never a reader's state, so adding an
// output is one new sink and its row in the front end's table of outputs.
//
// Every position is a count of samples through the whole run, as the log
// gives them: a recording opened when the count stood at P has its first
// sample at P + 1. A stretch runs from its first position to the first
// position after it.
//
// Order, for each recording: RecordingStart; then, in tape order, each
// Calibration, each FailedAttempt, and before each block the stretches of
// tone, silence and other tape since the previous block (or the
// recording's start), then the BlockRead; the stretches after the last
// block; RecordingEnd. Stretches are handed over only once the block that
// ends them is reached, so a failed attempt comes before the stretch of tone
// it lies in.
//
// Apart from these, the signal itself (pulses, samples and the level) goes a
// buffer at a time, as it is read, to the sinks that register for it: see
// SignalEvent.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "decoder/blocks/block.h"
#include "decoder/signal/errors.h"
#include "decoder/signal/tones.h"

// What kind of input a recording is: samples (raw or in a sound file), or
// a tape image.
enum class InputKind { Sound, Uef, Csw };
// As the report's data names it: "sound", "uef" or "csw".
const char* inputName(InputKind kind);

struct RecordingStart {
  // Whether the recovery reader reads it too (-r), and so how it is read
  // and listed: under -r a tape image's headers are checked too, the merge
  // weighs the confidence of bits, and the listing lists stretches.
  bool recovery = false;
  // Whether an output wants every framed byte on the tape (a tape image),
  // not only its blocks.
  bool everyByte = false;
  // A take of several to be merged (-m) without -r: the recovery reader
  // reads each block the standard reader fails on through the failure, as a
  // copy for the merge's vote, which changes nothing the take lists.
  bool copiesForMerge = false;
  // Whether the listing lists stretches of data that are not blocks; a
  // failed attempt among the bytes of one is then one of them.
  bool listsStretches() const { return recovery; }
  std::string name;    // as given; "-" for standard input
  std::string format;  // its container and encoding in words
  int sampleRate = 0;  // the file's own; 0 when it gives none (raw samples)
  int channel = 1;     // the channel read, counting from 1
  int channels = 1;
  int64_t firstPosition = 0;  // P: the count before its first sample
  bool opened = true;         // false: it could not be opened, and reads as empty
  InputKind input = InputKind::Sound;
};

// The leader measured: by the flank detector's mean distance, half a cycle
// of the high tone, and its peak-to-peak level in sample codes (0 when the
// reader that measured it has none), by the reader counting from 0, the
// standard one.
struct Calibration {
  int64_t at = 0;
  float flankDistance = 0;
  int peakToPeak = 0;
  bool first = false;  // the first of its recording
  std::size_t reader = 0;
};

// The header of the block being read, as far as it has come; a reader that
// hands its blocks over whole never sends this.
struct HeaderSoFar {
  const Block& block;
  HeaderProgress progress;
};

struct FailedAttempt {
  Block block;              // what was read of it
  HeaderProgress reached;   // how far its header was read
  Failure reason = Failure::RecordingEnded;
  int64_t from = 0;         // where its start bit began (where the search began, without one)
  int64_t at = 0;           // where it failed
  // For a merge of takes without -r (RecordingStart::copiesForMerge): the
  // recovery reader's reading of the same block, through the place where
  // this attempt failed, unrepaired; null when there is none.
  std::shared_ptr<const Block> copy = nullptr;
};

// A block read to its end. The tape image holds its bytes where the reader
// of every byte read none there, or where it did and the block's checksums
// hold over as many frames; else the image holds that reader's bytes of it,
// handed over just before it as a stretch, and `imaged` is false.
struct BlockRead {
  const Block& block;
  bool imaged = true;
};

struct ToneStretch {
  int64_t from = 0;
  int64_t to = 0;
  uint64_t cycles = 0;  // of the high tone, at the calibration then in force
};

struct SilenceStretch {
  int64_t from = 0;
  int64_t to = 0;
  double seconds = 0;  // at the rate the calibration then in force implies
};

// Framed bytes on the tape that are not a block of the filing system: a
// protected loader's stream, another framing, stray bytes. Every framed
// byte the tape image holds outside the blocks is in one; `listed` says
// which the listing reads (see byte_claims.h): a stretch that a reader
// hands over with `listed` false is all it read there, in which the pieces
// it hands over next lie.
struct ByteStretch {
  int64_t from = 0, to = 0;
  Framing framing;
  std::string framingName;  // as the tape means it: "8N1", "7E1", ...
  int baud = tones::kBaud;
  std::vector<uint8_t> bytes;
  std::vector<int64_t> byteAt;  // where each byte's start bit begins
  // Whether it follows a block with no carrier between: stray bytes.
  bool afterBlock = false;
  // Whether the tape's speed changes after them with no carrier between:
  // no block's (a block keeps its speed), whatever they begin with.
  bool beforeSpeedChange = false;
  // Whether the listing reads them as data (and the listing's own rules
  // then decide whether it lists them), or only the tape image holds them.
  bool listed = true;
};

// Odd cycles between a carrier and its data, or at a carrier's end, as some
// protection schemes write them: one character a cycle, '1' a cycle of the
// high tone and '0' of the low, the first or the last of them perhaps half a
// cycle.
struct SecurityCycles {
  int64_t from = 0, to = 0;
  std::string cycles;
  bool firstIsHalf = false, lastIsHalf = false;
};

// The tape's speed changes here, from the next bit on.
struct SpeedChange {
  int64_t at = 0;
  int baud = tones::kBaud;
};

// The byte inside a carrier that the BBC Micro writes before a file's first
// block (0xAA), which is part of its tone.
struct DummyByte {
  int64_t from = 0, to = 0;
  uint8_t value = tape::kSyncBugFixByte;
  int baud = tones::kBaud;  // written at the file's speed
};

// A chunk of a tape image that is not tape (who made it, what is on it,
// where a program begins), to be copied where it stands.
struct ImageChunk {
  uint16_t id = 0;
  std::vector<uint8_t> body;
};

struct RecordingEnd {
  int64_t end = 0;          // the position after its last sample
  int readError = 0;        // errno of a read that failed before the end, or 0
  std::size_t blocks = 0;   // blocks read to their end
  // What was wrong with a tape image, and where, when it ended early.
  std::string fault;
};

using TapeEvent = std::variant<RecordingStart, Calibration, HeaderSoFar, FailedAttempt, BlockRead, ToneStretch,
                               SilenceStretch, ByteStretch, SecurityCycles, SpeedChange, DummyByte, ImageChunk,
                               RecordingEnd>;

// The pulses that ended in the latest buffer read, in samples; see
// PulseExtractor. A source without samples (a tape image) gives them as the
// recording it describes would.
struct PulseBatch {
  const std::vector<uint64_t>& lengths;
  bool firstHigh;  // whether the recording's first pulse is a high one
};

// The samples of the latest buffer read, as recorded (not inverted), the
// first at position `first`.
struct SampleBuffer {
  const uint8_t* bytes;
  int count;
  int64_t first;
};

// How loud a stretch of the recording is: the peak-to-peak of its samples
// and their mean, in sample codes (the byte minus 127, so 0 is centred).
struct LevelSpan {
  int64_t from = 0, to = 0;
  int peakToPeak = 0;
  int lowestPeakToPeak = 0;  // of the level meter's windows in it: a dropout
  float mean = 0;
};

using SignalEvent = std::variant<PulseBatch, SampleBuffer, LevelSpan>;

// What takes events of one kind.
template <class Event>
class SinkOf {
 public:
  virtual ~SinkOf() = default;
  virtual void handle(const Event& event) = 0;
};
using TapeSink = SinkOf<TapeEvent>;
using SignalSink = SinkOf<SignalEvent>;

// A sink that takes the events it overrides an on() for; the others pass it
// by.
class TapeHandler : public TapeSink {
 public:
  void handle(const TapeEvent& event) final;
  virtual void on(const RecordingStart&) {}
  virtual void on(const Calibration&) {}
  virtual void on(const HeaderSoFar&) {}
  virtual void on(const FailedAttempt&) {}
  virtual void on(const BlockRead&) {}
  virtual void on(const ToneStretch&) {}
  virtual void on(const SilenceStretch&) {}
  virtual void on(const ByteStretch&) {}
  virtual void on(const SecurityCycles&) {}
  virtual void on(const SpeedChange&) {}
  virtual void on(const DummyByte&) {}
  virtual void on(const ImageChunk&) {}
  virtual void on(const RecordingEnd&) {}
};

class SignalHandler : public SignalSink {
 public:
  void handle(const SignalEvent& event) final;
  virtual void on(const PulseBatch&) {}
  virtual void on(const SampleBuffer&) {}
  virtual void on(const LevelSpan&) {}
};

// Hands every event to each of a list of sinks, in the order they were
// added; the one way sinks are joined. The sinks must outlive the list.
template <class Event>
class FanOut : public SinkOf<Event> {
 public:
  void add(SinkOf<Event>& sink) { sinks_.push_back(&sink); }
  bool empty() const { return sinks_.empty(); }
  void handle(const Event& event) override {
    for (SinkOf<Event>* sink : sinks_) sink->handle(event);
  }

 private:
  std::vector<SinkOf<Event>*> sinks_;
};
using SinkList = FanOut<TapeEvent>;
using SignalSinkList = FanOut<SignalEvent>;

// Where the signal of a recording goes: its pulses, and its samples with
// their level, each to the sinks that asked for it (none when null). The
// pulses and the level cost a little to find, so only what a sink asks for
// is found.
struct SignalTaps {
  SignalSink* pulses = nullptr;
  SignalSink* samples = nullptr;
};
