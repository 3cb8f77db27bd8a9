/*
 * Delivers an image's bytes straight from the stream, or through zlib's inflate fed 64 KiB of
 * input at a time. The constructor sets up the Inflater and the destructor ends it. read()
 * advances offset_ by what it delivers and sets ended_ at the image's end, a cut stream or damage;
 * after that it returns nothing more. skip() discards through read(), so offsets and faults stay
 * the same.
 */
#include "decoder/input/image_bytes.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace {
constexpr std::size_t kInputBuffer = 64 * 1024;
}  // namespace

struct ImageBytes::Inflater {
  z_stream stream{};
  std::vector<uint8_t> input = std::vector<uint8_t>(kInputBuffer);
  bool open = false;
};

ImageBytes::ImageBytes(std::istream& in, Packing packing, uint64_t offset)
    : in_(in), packing_(packing), offset_(offset) {
  if (packing == Packing::Plain) return;
  inflater_ = std::make_unique<Inflater>();
  // 15 bits of window; 16 more for a gzip header and trailer.
  int windowBits = packing == Packing::Gzip ? 15 + 16 : 15;
  inflater_->open = inflateInit2(&inflater_->stream, windowBits) == Z_OK;
  // A failed setup leaves open false, so read() ends at once and the destructor skips inflateEnd.
  if (!inflater_->open) fault_ = "cannot set up zlib to inflate it";
}

ImageBytes::~ImageBytes() {
  if (inflater_ && inflater_->open) inflateEnd(&inflater_->stream);
}

// False only when no byte came; a read that reached the stream's end still hands over what it got.
bool ImageBytes::refill() {
  Inflater& z = *inflater_;
  in_.read(reinterpret_cast<char*>(z.input.data()), static_cast<std::streamsize>(z.input.size()));
  std::streamsize got = in_.gcount();
  if (in_.bad()) readError_ = true;
  z.stream.next_in = z.input.data();
  z.stream.avail_in = static_cast<uInt>(got);
  return got > 0;
}

std::size_t ImageBytes::read(uint8_t* out, std::size_t count) {
  if (ended_ || count == 0) return 0;
  if (packing_ == Packing::Plain) {
    in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
    auto got = static_cast<std::size_t>(in_.gcount());
    if (in_.bad()) readError_ = true;
    // A short plain read marks the end, so later calls return 0 without touching the stream.
    if (got < count) ended_ = true;
    offset_ += got;
    return got;
  }
  Inflater& z = *inflater_;
  if (!z.open) {
    ended_ = true;
    return 0;
  }
  std::size_t done = 0;
  while (done < count) {
    if (z.stream.avail_in == 0 && !refill()) {
      fault_ = "the compressed stream is cut short at byte " + std::to_string(offset_ + done) + " (uncompressed)";
      ended_ = true;
      break;
    }
    z.stream.next_out = out + done;
    // avail_out is a uInt, so one pass asks for at most 1 GiB and the loop asks for the rest.
    z.stream.avail_out = static_cast<uInt>(std::min<std::size_t>(count - done, 1u << 30));
    int result = inflate(&z.stream, Z_NO_FLUSH);
    done = static_cast<std::size_t>(z.stream.next_out - out);
    if (result == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    // Z_BUF_ERROR stops nothing; the next pass refills the input or finds it gone.
    if (result != Z_OK && result != Z_BUF_ERROR) {
      fault_ = "the compressed stream is damaged at byte " + std::to_string(offset_ + done) + " (uncompressed)";
      ended_ = true;
      break;
    }
  }
  offset_ += done;
  return done;
}

uint64_t ImageBytes::skip(uint64_t count) {
  uint8_t buffer[4096];
  uint64_t skipped = 0;
  while (skipped < count) {
    std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(count - skipped, sizeof buffer));
    std::size_t got = read(buffer, want);
    skipped += got;
    // A short read means the end or a fault, so skip returns fewer than asked.
    if (got < want) break;
  }
  return skipped;
}
