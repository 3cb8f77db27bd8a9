#pragma once

#include <cstdint>
#include <iosfwd>

// The listing line of one attempt at a block, written field by field as the
// block is read: the name's characters as they arrive, then the header
// fields in hexadecimal, each after a tab. A line that has begun always
// ends: with a newline when the block is complete, or with " Bad block!"
// when it is abandoned or the recording ends inside it.
class ListingLine {
 public:
  // The stream must outlive the line.
  explicit ListingLine(std::ostream& listing) : listing_(listing) {}

  void nameCharacter(char c);
  void field(uint32_t value);
  void dataCrcError();
  // The block is complete.
  void end();
  // The block is abandoned: ends the line when anything of it was written.
  void endAsBadBlock();

 private:
  std::ostream& listing_;
  bool begun_ = false;
};
