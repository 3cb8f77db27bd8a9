#pragma once

#include <cstdint>

// What looks at the recording a whole buffer at a time, as the sample source
// reads it and before the detectors take a sample of it: the level meter,
// the pulse extractor, a second reader. Working on a buffer at once keeps
// the detectors' loop as it is, and each listener's own loop tight.
class BufferListener {
 public:
  virtual ~BufferListener() = default;
  // The bytes as recorded (the polarity plays no part), `count` of them,
  // the first at position `first`; they stay valid until the next call.
  virtual void samplesRead(const uint8_t* bytes, int count, int64_t first) = 0;
};
