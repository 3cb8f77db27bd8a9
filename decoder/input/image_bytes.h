#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

// The bytes of a tape image as they are read: as they stand, or inflated
// from gzip (a whole UEF image) or zlib (a CSW image's pulses) as they are
// read, in a fixed amount of memory whatever they inflate to. Offsets count
// the bytes delivered, as in the uncompressed image.
class ImageBytes {
 public:
  enum class Packing { Plain, Gzip, Zlib };
  // Reads the stream, which must outlive this object; `offset` is where
  // the first byte delivered stands in the uncompressed image.
  ImageBytes(std::istream& in, Packing packing, uint64_t offset = 0);
  ~ImageBytes();
  ImageBytes(const ImageBytes&) = delete;
  ImageBytes& operator=(const ImageBytes&) = delete;

  // Up to `count` bytes into `out`: fewer only where the image ends or a
  // fault stops it.
  std::size_t read(uint8_t* out, std::size_t count);
  // Skips up to `count` bytes; how many it skipped.
  uint64_t skip(uint64_t count);

  // Where the next byte stands in the uncompressed image.
  uint64_t offset() const { return offset_; }
  // Why the bytes ended before the image did (a compressed stream cut short
  // or damaged), with where; empty while they have not, or where the image
  // simply ended.
  const std::string& fault() const { return fault_; }
  // Whether an input stream failed to read (not its end).
  bool readError() const { return readError_; }

 private:
  bool refill();

  std::istream& in_;
  Packing packing_;
  uint64_t offset_;
  std::string fault_;
  bool readError_ = false;
  bool ended_ = false;
  struct Inflater;
  std::unique_ptr<Inflater> inflater_;
};
