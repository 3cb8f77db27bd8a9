#pragma once

#include <iosfwd>

#include "decoder/blocks/tape_events.h"

// The listing on standard output: a header once a recording's leader has
// been measured, then a line per block in hexadecimal,
//
//   name TAB load TAB exec TAB number TAB length TAB flag [marks]
//
// written as far as the reader has come, so that a reader that hands over
// its header field by field has its line follow it. A line that has begun
// always ends: for a block read to its end with its marks and a newline,
// or with " Bad block!" for one that was abandoned or cut off by the end of
// the recording. The marks, each at most once, the header's first:
//
//   " Header CRC error!" | " Header CRC error repaired (1 bit)" | "(2 bits)"
//   " Data CRC error!"   | " Data CRC error repaired (1 bit)"   | "(2 bits)"
//
// The header's only where it was checked (under -r).
class Listing : public TapeSink {
 public:
  // The stream must outlive the listing.
  explicit Listing(std::ostream& out) : out_(out) {}

  void recordingStarted(const RecordingStart& start) override;
  void calibrated(const Calibration& calibration) override;
  void headerRead(const Block& block, HeaderProgress progress) override;
  void attemptFailed(const FailedAttempt& failed) override;
  void blockRead(const Block& block) override;

 private:
  void catchUp(const Block& block, HeaderProgress progress);

  std::ostream& out_;
  HeaderProgress written_;
};
