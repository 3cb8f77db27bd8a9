#pragma once

#include <cstdint>
#include <iosfwd>

#include "decoder/signal/buffer_listener.h"
#include "decoder/signal/ring_buffer.h"

// Everything the sample source, the flank detector, the calibration and the
// bit framing share. One object is created per run and handed down by
// reference; only the input buffer restarts when a new recording is opened.
// The debug stream it refers to must outlive it.
struct SignalState {
  static constexpr int kInputBlockSize = 65536;
  static constexpr unsigned kHistorySize = 128;
  // A sample (-128 to +128) fits in 16 bits. Being narrower than int also
  // tells the compiler that stores into the history never touch the int
  // fields below.
  using HistorySample = int16_t;

  explicit SignalState(std::ostream& debugStream) : debug(debugStream) {}
  SignalState(const SignalState&) = delete;
  SignalState& operator=(const SignalState&) = delete;

  // Sample source. The input stream belongs to the per-file loop and is
  // borrowed for the decoding of one recording.
  std::istream* input = nullptr;
  unsigned char inputBuffer[kInputBlockSize];
  int fill = 0;
  int index = kInputBlockSize;
  int inputError = 0;  // errno of a failed read, 0 when none
  int64_t sampleCount = 0;
  // Sees every buffer as it is read, before the detectors do; may be null.
  // It must outlive the reading of the recording.
  BufferListener* listener = nullptr;
  int polarity = 1;
  RingBuffer<HistorySample, kHistorySize> sampleHistory;

  // Flank detector: the extremes of the latest peak and trough, and where the
  // previous flank was seen.
  int peakMin = 0;
  int peakMax = 0;
  int64_t lastFlankAt = 0;

  // Where the latest start bit began: the flank before its first half-cycle.
  int64_t startBitAt = 0;
  // Where the block reader's current attempt began, or -1 while it searches
  // or calibrates; a reader running beside it waits on this.
  int64_t attemptFrom = -1;

  // Calibration results, in single precision like every decision built on
  // them.
  float avgFlank = 0;
  float bitLength = 0;
  float zeroMin = 0;
  float zeroMax = 0;
  float oneMin = 0;
  float oneMax = 0;

  std::ostream& debug;
};
