/*
 * Writes one listing line; begun_ records whether a name character or field was written, so
 * endAsBadBlock ends only a begun line.
 */
#include "decoder/blocks/listing_line.h"

#include <ostream>

void ListingLine::nameCharacter(char c) {
  listing_ << c;
  begun_ = true;
}

void ListingLine::field(uint32_t value) {
  // Hex stays set until end or endAsBadBlock restores decimal.
  listing_ << std::hex << '\t' << value;
  begun_ = true;
}

void ListingLine::dataCrcError() { listing_ << " Data CRC error!"; }

void ListingLine::end() { listing_ << "\n" << std::dec; }

void ListingLine::endAsBadBlock() {
  if (begun_) listing_ << " Bad block!" << std::endl << std::dec;
}
