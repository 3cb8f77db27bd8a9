#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <vector>

#include "decoder/blocks/block.h"
#include "decoder/blocks/tape_events.h"

struct SignalState;

// How a recording is read.
struct Reading {
  // Whether the recovery reader reads it too (-r).
  bool recovery = false;
  // The samples of the latest buffer read, at full resolution, one for each
  // byte, when the recording has more than its bytes (see Recording).
  std::function<const float*(int count)> fullResolution;
};

// The decoder of one run: reads recordings one after another and hands what
// it finds to its sinks (see tape_events.h). Its signal state lives as long
// as it does, so positions, the detectors and the polarity carry from one
// recording to the next. The debug stream and the sinks must outlive it.
class TapeDecoder {
 public:
  explicit TapeDecoder(std::ostream& debug);
  ~TapeDecoder();
  TapeDecoder(const TapeDecoder&) = delete;
  TapeDecoder& operator=(const TapeDecoder&) = delete;

  // Sinks are handed each event in the order they were added.
  void addSink(TapeSink& sink);

  // The position counter now: the next recording's P.
  int64_t position() const;

  // Decodes a recording from its samples (the recording's, or an empty
  // stream for one that could not be opened) to their end, handing what it
  // finds to the sinks added, or to `out` when one is given.
  RecordingEnd decode(RecordingStart start, std::istream& samples, const Reading& reading = {},
                      TapeSink* out = nullptr);

 private:
  class Listener;
  class Stretches;
  class Emitter;

  std::unique_ptr<SignalState> state_;
  SinkList sinks_;
  Outlet outlet_;
  std::unique_ptr<Stretches> stretches_;
  std::unique_ptr<Emitter> emitter_;
  std::unique_ptr<Listener> listener_;
};
