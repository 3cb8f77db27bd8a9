/*
 * Walks a UEF image as a header, then chunks, each a 6-byte head whose body body() hands out in
 * pieces. left_ counts the body bytes not yet taken, and next() skips them before reading the
 * following head. Call header() once, then next() and body() in turn. Any short read sets fault_,
 * which stops every later next(). cut() names the chunk and its offset unless the byte source has
 * its own fault, which wins.
 */
#include "decoder/input/uef_chunks.h"

#include <cstring>

#include "decoder/input/little_endian.h"
#include "decoder/input/uef_format.h"

bool UefChunks::header() {
  uint8_t head[uef::kHeaderSize];
  // Only the 10 magic bytes, terminating zero included, are compared; the last 2 of the 12 are
  // passed over unchecked.
  std::size_t got = bytes_.read(head, sizeof head);
  if (got < sizeof head || std::memcmp(head, uef::kMagic, sizeof uef::kMagic) != 0) {
    fault_ = !bytes_.fault().empty() ? bytes_.fault() : "no UEF header";
    return false;
  }
  return true;
}

void UefChunks::cut(const char* what) {
  if (!bytes_.fault().empty()) {
    fault_ = bytes_.fault();
    return;
  }
  fault_ = "chunk " + uef::idText(current_.id) + " at byte " + std::to_string(current_.at) + " (uncompressed) " + what;
}

bool UefChunks::next(Chunk& chunk) {
  if (!fault_.empty()) return false;
  if (left_ > 0) {
    uint32_t skip = left_;
    uint64_t skipped = bytes_.skip(skip);
    left_ = 0;
    if (skipped < skip) {
      cut("runs past the end of the image");
      return false;
    }
  }
  current_ = Chunk();
  current_.at = bytes_.offset();
  uint8_t head[uef::kChunkHeadSize];
  std::size_t got = bytes_.read(head, sizeof head);
  // A clean end between chunks is not a fault, though the byte source's own fault still is.
  if (got == 0) {
    if (!bytes_.fault().empty()) fault_ = bytes_.fault();
    return false;  // the end of the image, between chunks
  }
  if (got < 2) {
    // Not even the id was read: name only the place.
    fault_ = !bytes_.fault().empty() ? bytes_.fault()
                                     : "a chunk head at byte " + std::to_string(current_.at) + " (uncompressed) is cut off";
    return false;
  }
  current_.id = static_cast<uint16_t>(readLittle(head, 2));
  if (got < sizeof head) {
    cut("is cut off in its head");
    return false;
  }
  current_.size = readLittle(head + 2, 4);
  left_ = current_.size;
  chunk = current_;
  return true;
}

std::size_t UefChunks::body(uint8_t* out, std::size_t count) {
  if (count > left_) count = left_;
  if (count == 0) return 0;
  std::size_t got = bytes_.read(out, count);
  left_ -= static_cast<uint32_t>(got);
  if (got < count) {
    left_ = 0;
    cut("runs past the end of the image");
  }
  return got;
}
