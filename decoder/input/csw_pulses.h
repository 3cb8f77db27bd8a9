#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "decoder/input/image_bytes.h"

// The pulses of a CSW image, version 2.0 (RLE or Z-RLE) or 1.01 (RLE), one
// at a time as they are read: the lengths, in samples at the image's rate,
// of the runs between changes of level, the first at the level its flags
// give. A fault ends them and says why and where.
class CswPulses {
 public:
  // Reads the stream, which must outlive this object.
  explicit CswPulses(std::istream& in) : in_(in) {}

  // Reads the header; false (with a fault) when it is not one this reads.
  bool header();
  int rate() const { return rate_; }
  bool firstHigh() const { return firstHigh_; }
  // In words: "CSW 2.0 image, Z-RLE", ...
  const std::string& format() const { return format_; }

  // The next pulse's length in samples; false at the end of the pulses or
  // at a fault.
  bool next(uint32_t& length);

  const std::string& fault() const { return fault_; }
  bool readError() const { return bytes_ && bytes_->readError(); }

 private:
  bool fill();

  std::istream& in_;
  int rate_ = 0;
  bool firstHigh_ = false;
  std::string format_;
  std::string fault_;
  std::unique_ptr<ImageBytes> bytes_;
  uint8_t buffer_[4096];
  std::size_t at_ = 0, size_ = 0;
};
