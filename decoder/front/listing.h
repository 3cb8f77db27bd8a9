#pragma once

#include <iosfwd>
#include <string>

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
//
// Under -r, a stretch of data that is not a block (at least 16 well-framed
// bytes: a protected loader's stream, another framing) has a line of its
// own in tape order, its count of bytes in decimal:
//
//   (data) TAB 13041 bytes, 8N1, 1200 baud
class Listing : public TapeHandler {
 public:
  // The stream must outlive the listing; the help text follows the words
  // for a recording that cannot be opened.
  Listing(std::ostream& out, std::string help) : out_(out), help_(std::move(help)) {}

  void on(const RecordingStart& start) override;
  void on(const Calibration& calibration) override;
  void on(const HeaderSoFar& header) override;
  void on(const FailedAttempt& failed) override;
  void on(const BlockRead& read) override;
  void on(const ByteStretch& bytes) override;

 private:
  void catchUp(const Block& block, HeaderProgress progress);

  std::ostream& out_;
  std::string help_;
  HeaderProgress written_;
  bool stretchesListed_ = false;
};
