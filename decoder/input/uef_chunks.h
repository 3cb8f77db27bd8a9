#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "decoder/input/image_bytes.h"

// The chunks of a UEF image, one after another, their bodies read in pieces
// as they are wanted: a chunk that claims more than the image holds costs
// nothing before its end is met. A fault ends the chunks and says where:
//
//   chunk 0x0100 at byte 4512 (uncompressed) runs past the end of the image
class UefChunks {
 public:
  // Reads the bytes, which must outlive this object.
  explicit UefChunks(ImageBytes& bytes) : bytes_(bytes) {}

  // Reads the header; false (with a fault) when the image has none.
  bool header();

  struct Chunk {
    uint16_t id = 0;
    uint32_t size = 0;
    uint64_t at = 0;  // where its head stands in the uncompressed image
  };
  // The next chunk's head, the rest of the current body passed over; false
  // at the image's end, or at a fault.
  bool next(Chunk& chunk);

  // Up to `count` more bytes of the current chunk's body; fewer at its end,
  // or where the image ends inside it (a fault).
  std::size_t body(uint8_t* out, std::size_t count);
  // What is left of the current chunk's body.
  uint32_t left() const { return left_; }

  const std::string& fault() const { return fault_; }

 private:
  void cut(const char* what);

  ImageBytes& bytes_;
  Chunk current_;
  uint32_t left_ = 0;
  std::string fault_;
};
