#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <vector>

#include "decoder/blocks/sample_reader.h"
#include "decoder/blocks/tape_events.h"

struct SignalState;
class TapeOrder;
class ToneAndSilence;

// The readers of a recording's samples beside the standard one.
struct SampleReaders {
  // The readers that read it beside the standard one (under -r the recovery
  // reader), in the order their reads are preferred after the standard
  // reader's.
  std::vector<ReaderMaker> readers;
  // The samples of the latest buffer read, at full resolution, one for each
  // byte, when the recording has more than its bytes (see Recording).
  std::function<const float*(int count)> fullResolution;
};

// The decoder of one run, the source of tape events that reads samples: it
// reads recordings one after another with the standard reader and the
// readers beside it, and hands what they find to the sink. Its
// signal state lives as long as it does, so positions, the detectors and
// the polarity carry from one recording to the next. The debug stream must
// outlive it.
class TapeDecoder {
 public:
  explicit TapeDecoder(std::ostream& debug);
  ~TapeDecoder();
  TapeDecoder(const TapeDecoder&) = delete;
  TapeDecoder& operator=(const TapeDecoder&) = delete;

  // The position counter now: the next recording's P.
  int64_t position() const;
  // Moves the counter on to `end` (the position after the last sample of a
  // recording another source read, such as a tape image), where it is
  // behind it.
  void moveTo(int64_t end);

  // Decodes a recording from its samples (the recording's, or an empty
  // stream for one that could not be opened) to their end, with the readers
  // beside the standard one, handing the tape events to `out` and the
  // signal to the taps; all must outlive the call.
  RecordingEnd decode(RecordingStart start, std::istream& samples, const SampleReaders& readers, TapeSink& out,
                      const SignalTaps& taps = {});

 private:
  class Listener;

  std::unique_ptr<SignalState> state_;
  std::unique_ptr<ToneAndSilence> between_;
  std::unique_ptr<TapeOrder> order_;
  std::unique_ptr<Listener> listener_;
};
