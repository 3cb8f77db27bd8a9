#pragma once

// The one contract between the readers and the outputs: what a reader finds
// on a recording, handed over as it finds it to every output (a sink). A
// sink sees only these events, never a reader's state, so adding an output
// is one new sink and one line of wiring.
//
// Every position is a count of samples through the whole run, as the log
// gives them: a recording opened when the count stood at P has its first
// sample at P + 1. A stretch runs from its first position to the first
// position after it.
//
// Order, for each recording: recordingStarted; then, in tape order, each
// calibration, each failed attempt, and before each block the stretches of
// tone and silence since the previous block (or the recording's start),
// then the block; the stretches after the last block; recordingEnded.
// Stretches are handed over only once the block that ends them is reached,
// so a failed attempt comes before the stretch of tone it lies in. Pulses
// come a buffer at a time, as the recording is read, to the sinks that want
// them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder/blocks/block.h"
#include "decoder/signal/errors.h"

struct RecordingStart {
  std::string name;    // as given; "-" for standard input
  std::string format;  // its container and encoding in words
  int sampleRate = 0;  // the file's own; 0 when it gives none (raw samples)
  int channel = 1;     // the channel read, counting from 1
  int channels = 1;
  int64_t firstPosition = 0;  // P: the count before its first sample
  bool opened = true;         // false: it could not be opened, and reads as empty
};

// The leader measured: by the flank detector's mean distance, half a cycle
// of the high tone, and its peak-to-peak level in sample codes.
struct Calibration {
  int64_t at = 0;
  float flankDistance = 0;
  int peakToPeak = 0;
  bool first = false;  // the first of its recording
};

// The failure in words, for people: "start bit not found", ...
const char* failureWords(Failure failure);

struct FailedAttempt {
  const Block& block;       // what was read of it
  HeaderProgress reached;   // how far its header was read
  Failure reason;
  std::string message;      // the log's words for it
  int64_t from = 0;         // where its start bit began (where the search began, without one)
  int64_t at = 0;           // where it failed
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

// The pulses that ended in the latest buffer read, in samples; see
// PulseExtractor.
struct PulseBatch {
  const std::vector<uint64_t>& lengths;
  bool firstHigh;  // whether the recording's first pulse is a high one
};

// How loud a stretch of the recording is: the peak-to-peak of its samples
// and their mean, in sample codes (the byte minus 127, so 0 is centred).
struct LevelSpan {
  int64_t from = 0, to = 0;
  int peakToPeak = 0;
  int lowestPeakToPeak = 0;  // of the level meter's windows in it: a dropout
  float mean = 0;
};

// The samples of the latest buffer read, as recorded (not inverted), the
// first at position `first`.
struct SampleBuffer {
  const uint8_t* bytes;
  int count;
  int64_t first;
};

struct RecordingEnd {
  int64_t end = 0;          // the position after its last sample
  int readError = 0;        // errno of a read that failed before the end, or 0
  std::size_t blocks = 0;   // blocks read to their end
};

class TapeSink {
 public:
  virtual ~TapeSink() = default;
  virtual void recordingStarted(const RecordingStart&) {}
  virtual void calibrated(const Calibration&) {}
  // The header of the block being read, as far as it has come; a reader that
  // hands its blocks over whole never calls this.
  virtual void headerRead(const Block&, HeaderProgress) {}
  virtual void attemptFailed(const FailedAttempt&) {}
  virtual void tone(const ToneStretch&) {}
  virtual void silence(const SilenceStretch&) {}
  // A block read to its end.
  virtual void blockRead(const Block&) {}
  // Whether this sink wants the pulses of the recording being started.
  virtual bool wantsPulses() const { return false; }
  virtual void pulses(const PulseBatch&) {}
  // Whether this sink wants the samples and the level, a buffer at a time.
  virtual bool wantsSamples() const { return false; }
  virtual void samples(const SampleBuffer&) {}
  virtual void level(const LevelSpan&) {}
  virtual void recordingEnded(const RecordingEnd&) {}
};

// Hands every event on to another sink, which can change between
// recordings.
class Outlet : public TapeSink {
 public:
  void setTarget(TapeSink* target) { target_ = target; }
  void recordingStarted(const RecordingStart& e) override { target_->recordingStarted(e); }
  void calibrated(const Calibration& e) override { target_->calibrated(e); }
  void headerRead(const Block& block, HeaderProgress progress) override { target_->headerRead(block, progress); }
  void attemptFailed(const FailedAttempt& e) override { target_->attemptFailed(e); }
  void tone(const ToneStretch& e) override { target_->tone(e); }
  void silence(const SilenceStretch& e) override { target_->silence(e); }
  void blockRead(const Block& e) override { target_->blockRead(e); }
  bool wantsPulses() const override { return target_->wantsPulses(); }
  void pulses(const PulseBatch& e) override { target_->pulses(e); }
  bool wantsSamples() const override { return target_->wantsSamples(); }
  void samples(const SampleBuffer& e) override { target_->samples(e); }
  void level(const LevelSpan& e) override { target_->level(e); }
  void recordingEnded(const RecordingEnd& e) override { target_->recordingEnded(e); }

 private:
  TapeSink* target_ = nullptr;
};

// Hands every event to each of a list of sinks, in the order they were
// added. The sinks must outlive the list.
class SinkList : public TapeSink {
 public:
  void add(TapeSink& sink) { sinks_.push_back(&sink); }

  void recordingStarted(const RecordingStart& e) override { each(&TapeSink::recordingStarted, e); }
  void calibrated(const Calibration& e) override { each(&TapeSink::calibrated, e); }
  void headerRead(const Block& block, HeaderProgress progress) override {
    for (TapeSink* sink : sinks_) sink->headerRead(block, progress);
  }
  void attemptFailed(const FailedAttempt& e) override { each(&TapeSink::attemptFailed, e); }
  void tone(const ToneStretch& e) override { each(&TapeSink::tone, e); }
  void silence(const SilenceStretch& e) override { each(&TapeSink::silence, e); }
  void blockRead(const Block& e) override { each(&TapeSink::blockRead, e); }
  bool wantsPulses() const override {
    for (const TapeSink* sink : sinks_)
      if (sink->wantsPulses()) return true;
    return false;
  }
  void pulses(const PulseBatch& e) override { each(&TapeSink::pulses, e); }
  bool wantsSamples() const override {
    for (const TapeSink* sink : sinks_)
      if (sink->wantsSamples()) return true;
    return false;
  }
  void samples(const SampleBuffer& e) override { each(&TapeSink::samples, e); }
  void level(const LevelSpan& e) override { each(&TapeSink::level, e); }
  void recordingEnded(const RecordingEnd& e) override { each(&TapeSink::recordingEnded, e); }

 private:
  template <typename Event>
  void each(void (TapeSink::*handler)(const Event&), const Event& event) {
    for (TapeSink* sink : sinks_) (sink->*handler)(event);
  }
  std::vector<TapeSink*> sinks_;
};
