/*
 * Reads a CSW image's header, then its pulses one at a time. header() reads the 32 bytes both
 * versions share, then the rest of a version 2.0 header and its extension. It checks the rate and
 * the compression, then hands the stream, from the first pulse on, to an ImageBytes that inflates
 * Z-RLE or passes RLE through. next() takes pulse bytes from a 4096-byte buffer that fill() tops
 * up from those bytes. A zero byte means the length follows in four little-endian bytes. fault_
 * keeps the first fault found.
 */
#include "decoder/input/csw_pulses.h"

#include <cstring>

#include "decoder/input/csw_format.h"
#include "decoder/input/little_endian.h"

namespace {
// The rates a CSW image of a cassette can have been made at.
constexpr int kLowestRate = 4000, kHighestRate = 1'000'000;
}  // namespace

bool CswPulses::header() {
  // Sized for the 2.0 header and zeroed, so version 1.01's 32 bytes fit and the rest stays zero.
  uint8_t head[csw::kHeaderSize] = {};
  in_.read(reinterpret_cast<char*>(head), csw::kVersion1HeaderSize);
  std::size_t got = static_cast<std::size_t>(in_.gcount());
  // A wrong magic or end-of-text byte gets the same message as a short read.
  if (got < csw::kVersion1HeaderSize || std::memcmp(head, csw::kMagic, csw::kMagicSize) != 0 ||
      head[csw::kMagicSize] != csw::kEndOfText) {
    fault_ = "the CSW header is cut short";
    return false;
  }
  int major = head[0x17], minor = head[0x18];
  uint64_t offset = csw::kVersion1HeaderSize;
  int compression = 0;
  if (major == 1) {
    // Version 1.01's rate is two bytes; for example, 0x44 0xAC give 44100 Hz.
    rate_ = static_cast<int>(readLittle(head + csw::kVersion1RateAt, 2));
    compression = head[csw::kVersion1CompressionAt];
    firstHigh_ = head[csw::kVersion1FlagsAt] & 1;
  } else if (major == 2) {
    in_.read(reinterpret_cast<char*>(head + csw::kVersion1HeaderSize),
             static_cast<std::streamsize>(csw::kHeaderSize - csw::kVersion1HeaderSize));
    if (static_cast<std::size_t>(in_.gcount()) < csw::kHeaderSize - csw::kVersion1HeaderSize) {
      fault_ = "the CSW header is cut short";
      return false;
    }
    rate_ = static_cast<int>(readLittle(head + csw::kRateAt, 4));
    compression = head[csw::kCompressionAt];
    firstHigh_ = head[csw::kFlagsAt] & 1;
    // The extension, which nothing here needs, passed over; an image that
    // ends inside it lies about its size.
    unsigned extension = head[csw::kExtensionAt];
    // gcount() after ignore() shows how much of the extension the stream really held.
    in_.ignore(extension);
    if (static_cast<unsigned>(in_.gcount()) < extension) {
      fault_ = "the CSW header claims an extension of " + std::to_string(extension) +
               " bytes that the image does not hold";
      return false;
    }
    // Pulses start after the 52-byte header and the extension, so an extension of 8 puts the first
    // pulse at byte 60.
    offset = csw::kHeaderSize + extension;
  } else {
    fault_ = "CSW version " + std::to_string(major) + "." + std::to_string(minor) + " is not one this reads";
    return false;
  }
  if (rate_ < kLowestRate || rate_ > kHighestRate) {
    fault_ = "the CSW header gives a sample rate of " + std::to_string(rate_) + " Hz";
    return false;
  }
  // Z-RLE is accepted only from a 2.0 header; 1.01 allows RLE alone.
  if (compression != csw::kRle && !(major == 2 && compression == csw::kZrle)) {
    fault_ = "the CSW header gives an unknown compression, " + std::to_string(compression);
    return false;
  }
  format_ = std::string("CSW ") + (major == 1 ? "1.01" : "2.0") + " image, " +
            (compression == csw::kZrle ? "Z-RLE" : "RLE") + ", " + std::to_string(rate_) + " Hz";
  // The offset lets ImageBytes report faults at their place in the image.
  bytes_ = std::make_unique<ImageBytes>(
      in_, compression == csw::kZrle ? ImageBytes::Packing::Zlib : ImageBytes::Packing::Plain, offset);
  return true;
}

// An empty read that set no fault of its own takes the ImageBytes fault, which is empty where the
// image simply ended, so a clean end returns false with no fault.
bool CswPulses::fill() {
  if (at_ < size_) return true;
  if (!bytes_) return false;
  size_ = bytes_->read(buffer_, sizeof buffer_);
  at_ = 0;
  if (size_ == 0 && fault_.empty()) fault_ = bytes_->fault();
  return size_ > 0;
}

bool CswPulses::next(uint32_t& length) {
  if (!fill()) return false;
  uint8_t first = buffer_[at_++];
  if (first != 0) {
    length = first;
    return true;
  }
  // The zero byte's place: offset() is past the whole buffer, so the unread bytes and the zero
  // itself come off; offset 5000, size 4096, at 100 gives 1003.
  uint64_t where = bytes_->offset() - (size_ - at_) - 1;
  uint8_t wide[4];
  // The four length bytes may straddle a refill, so each is fetched through fill().
  for (uint8_t& b : wide) {
    if (!fill()) {
      if (fault_.empty())
        fault_ = "the pulse at byte " + std::to_string(where) + " (uncompressed) runs past the end of the image";
      return false;
    }
    b = buffer_[at_++];
  }
  // For example, a zero, then 0x10 0x27 0 0, is a pulse of 10000 samples.
  length = readLittle(wide, 4);
  return true;
}
