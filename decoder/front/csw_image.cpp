/*
 * Writes one CSW image per opened recording while enabled. RecordingStart opens the file and
 * writes a header whose rate, count and flags are 0. Each PulseBatch appends run-length bytes to
 * rle_, which compress deflates into the file. RecordingEnd finishes the zlib stream and seeks
 * back to patch those header fields. Any failure goes through stop, which hands the file to
 * ImageFiles as failed and drops it, so later events do nothing for that recording.
 */
#include "decoder/front/csw_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "decoder/blocks/timebase.h"
#include "decoder/front/help.h"

namespace {
constexpr std::size_t kChunk = 1 << 16;
}

CswImages::CswImages(std::ostream& errors, std::filesystem::path folder, TemporaryNamer temporaryName)
    : files_(errors, "CSW image", ".csw", std::move(folder), std::move(temporaryName)) {}

CswImages::~CswImages() {
  if (zlib_) deflateEnd(zlib_.get());
}

void CswImages::on(const RecordingStart& start) {
  file_.reset();
  if (zlib_) deflateEnd(zlib_.get());
  zlib_.reset();
  // Nothing was read of a recording that could not be opened.
  if (!enabled || !start.opened) return;
  fileRate_ = start.sampleRate;
  firstFlankDistance_ = 0;
  count_ = 0;
  firstHigh_ = false;
  file_ = files_.begin(start.name, start.channel);
  if (!file_) return;
  zlib_ = std::make_unique<z_stream>();
  if (deflateInit(zlib_.get(), Z_DEFAULT_COMPRESSION) != Z_OK) {
    zlib_.reset();
    stop("zlib cannot be set up");
    return;
  }
  // The five spare bytes let one long pulse (0 and four bytes) fit when used_ is just below
  // kChunk, since compress runs only after a pulse is stored.
  rle_.resize(kChunk + 5);
  used_ = 0;
  compressed_.resize(kChunk);
  // The header's numbers are known at the end; until then they are 0.
  uint8_t header[csw::kHeaderSize] = {};
  std::memcpy(header, csw::kMagic, sizeof csw::kMagic - 1);
  header[0x16] = csw::kEndOfText;
  header[0x17] = csw::kMajorVersion;
  header[0x18] = csw::kMinorVersion;
  header[0x21] = csw::kZrle;
  std::string application = std::string("wexlor ") + kVersion;
  std::memcpy(header + csw::kApplicationAt, application.data(),
              std::min(application.size(), csw::kApplicationSize));
  file_->write(header, sizeof header);
}

void CswImages::on(const Calibration& calibration) {
  // Only the first calibration flagged first is kept, for timebase::displayRate at the end.
  if (file_ && calibration.first && !(firstFlankDistance_ > 0))
    firstFlankDistance_ = calibration.flankDistance;
}

void CswImages::on(const PulseBatch& batch) {
  if (!file_) return;
  // Taken from the first batch that arrives before any pulse is counted.
  if (count_ == 0) firstHigh_ = batch.firstHigh;
  for (uint64_t length : batch.lengths) {
    if (length == 0) continue;
    // A length of 200 becomes the byte 200. A length of 300 becomes 0, then 2C 01 00 00.
    if (length <= 255) {
      rle_[used_++] = static_cast<uint8_t>(length);
    } else {
      // Longer than four bytes hold (over 12 hours at 96 kHz): the longest.
      rle_[used_] = 0;
      putLittle(&rle_[used_ + 1], std::min<uint64_t>(length, UINT32_MAX), 4);
      used_ += 5;
    }
    ++count_;
    if (used_ >= kChunk) compress(false);
  }
}

// Deflates what has gathered in rle_ into the file.
void CswImages::compress(bool finish) {
  if (!file_ || !zlib_) return;
  z_stream& z = *zlib_;
  z.next_in = rle_.data();
  z.avail_in = static_cast<uInt>(used_);
  int result;
  do {
    z.next_out = compressed_.data();
    z.avail_out = static_cast<uInt>(compressed_.size());
    result = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
    file_->write(compressed_.data(), compressed_.size() - z.avail_out);
  } while (z.avail_out == 0 || (finish && result != Z_STREAM_END && result != Z_STREAM_ERROR));
  used_ = 0;
  if (!file_->good()) stop(file_->writeFailure());
}

void CswImages::stop(const std::string& reason) {
  if (file_) files_.writeFailed(std::move(file_), reason);
  file_.reset();
}

void CswImages::on(const RecordingEnd& end) {
  if (!file_) return;
  compress(true);
  if (zlib_) deflateEnd(zlib_.get());
  zlib_.reset();
  // compress may have called stop.
  if (!file_) return;
  uint8_t number[4];
  int rate = timebase::displayRate(fileRate_, firstFlankDistance_);
  std::FILE* out = file_->stream();
  auto patch = [&](std::size_t at, const uint8_t* bytes, std::size_t size) {
    if (std::fseek(out, static_cast<long>(at), SEEK_SET) == 0) {
      file_->write(bytes, size);
    } else {
      stop(systemReason(errno));
    }
  };
  putLittle(number, static_cast<uint32_t>(rate), 4);
  patch(csw::kRateAt, number, 4);
  // Each patch may stop the image, so every later step checks file_ again.
  if (file_) {
    putLittle(number, std::min<uint64_t>(count_, UINT32_MAX), 4);
    patch(csw::kPulsesAt, number, 4);
  }
  if (file_) {
    uint8_t flags = firstHigh_ ? 1 : 0;
    patch(csw::kFlagsAt, &flags, 1);
  }
  if (file_ && !file_->good()) stop(file_->writeFailure());
  // The image is finished as good only when the recording ended with no read error and no fault.
  if (file_) files_.finish(std::move(file_), end.readError == 0 && end.fault.empty());
}
