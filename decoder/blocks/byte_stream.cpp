#include "decoder/blocks/byte_stream.h"

#include <algorithm>
#include <cmath>

#include "decoder/blocks/block_shape.h"
#include "decoder/blocks/byte_claims.h"
#include "decoder/blocks/frame_finder.h"

namespace {

// The most bytes of a stream held before a part of it is read: a chunk may
// claim gigabytes.
constexpr std::size_t kMostStreamBytes = 1 << 20;
// The most bytes a block can have: a sync byte, a name and its zero, the
// header, 256 bytes of data (a few more, as a damaged length claims) and
// the checksum.
constexpr std::size_t kLongestBlock =
    1 + tape::kMaxNameLength + 1 + tape::kHeaderAfterName + 2 * tape::kMostBlockData + tape::kCrcSize;
constexpr uint8_t kFullConfidence = 255;

}  // namespace

ByteStream::ByteStream(TapeSink& out, const RecordingStart& start)
    : out_(out), recovery_(start.recovery), listsStretches_(start.listsStretches()) {}

void ByteStream::setTiming(int baud, double bitLength) {
  baud_ = baud;
  bitLength_ = bitLength;
}

void ByteStream::setFraming(const Framing& framing) {
  if (!(framing == framing_)) breakStream();
  framing_ = framing;
}

void ByteStream::byte(uint8_t value, int64_t from, int64_t end) {
  bytes_.push_back(value);
  byteAt_.push_back(from);
  end_ = end;
  if (bytes_.size() >= kMostStreamBytes) read(false);
}

void ByteStream::breakStream(bool speedChanges) {
  speedChanges_ = speedChanges;
  read(true);
  speedChanges_ = false;
}

// Where the byte after `i` of the stream begins.
int64_t ByteStream::endOf(std::size_t i) const { return i + 1 < byteAt_.size() ? byteAt_[i + 1] : end_; }

// A block at byte `from` of the stream: Whole (its bytes run to `end`),
// NameTooLong, or Cut (the stream ends inside it).
tape::Extent::Kind ByteStream::blockAt(std::size_t from, std::size_t& end) const {
  tape::Extent extent = tape::extentAt(bytes_, from);
  // A block with an empty name is read as a recording's is: first after a
  // carrier, where a block reader finds its sync byte, or anywhere its
  // header's checksum holds. Elsewhere "2A 00" is as likely a stream's bytes.
  bool emptyName = extent.nameEnd == from + 1 && extent.nameEnd < bytes_.size();
  if (emptyName && from > 0 &&
      !(extent.kind == tape::Extent::Kind::Whole && tape::checksumHolds(bytes_.data() + from + 1, extent.header - from - 1))) {
    end = from + 2;
    return tape::Extent::Kind::NameTooLong;
  }
  end = extent.end;
  return extent.kind;
}

// Reads the stream held into blocks, failed attempts and the bytes in no
// block.
void ByteStream::read(bool whole) {
  using Attempt = tape::Extent::Kind;
  std::size_t keep = whole ? 0 : std::min(bytes_.size(), kLongestBlock);
  std::size_t last = bytes_.size() - keep;
  std::size_t i = 0, loose = 0;
  while (i < last) {
    if (skipping_ || bytes_[i] != tape::kSyncByte) {
      ++i;
      continue;
    }
    std::size_t end = 0;
    Attempt attempt = blockAt(i, end);
    if (attempt == Attempt::Cut && (!whole || speedChanges_)) break;  // it may yet be whole, or is none
    if (attempt == Attempt::Whole) {
      handLoose(loose, i, false);
      emitBlock(i, end);
      loose = i = end;
      afterBlock_ = true;
      continue;
    }
    if (listsStretches_ && (begun_ || claims::attemptInStretch(i))) {
      ++i;
      continue;
    }
    // The attempt's bytes and the rest are kept with the bytes before
    // them, as one stretch, the listing's pieces of it cut around the
    // attempt.
    emitFailure(i, attempt == Attempt::Cut ? Failure::StartBitMissing : Failure::NameTooLong,
                attempt == Attempt::Cut ? bytes_.size() : std::min(end, bytes_.size()));
    skipping_ = true;
    i = last;
  }
  std::size_t upTo = whole ? bytes_.size() : std::max(loose, std::min(i, last));
  handLoose(loose, upTo, whole);
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(upTo));
  byteAt_.erase(byteAt_.begin(), byteAt_.begin() + static_cast<std::ptrdiff_t>(upTo));
  if (whole) {
    skipping_ = afterBlock_ = begun_ = false;
    attempt_.reset();
    bytes_.clear();
    byteAt_.clear();
  }
}

void ByteStream::emitBlock(std::size_t from, std::size_t end) {
  Block b;
  b.readWhole(bytes_, from, tape::extentAt(bytes_, from));
  if (recovery_) b.headerVerdict = b.headerBytesHold() ? Verdict::Holds : Verdict::Fails;
  b.framing = framing_;
  b.baud = baud_;
  b.startBitAt = byteAt_[from];
  b.endAt = endOf(end - 1) - 1;
  b.bitLength = static_cast<float>(bitLength_);
  auto bit = static_cast<int64_t>(std::llround(bitLength_));
  for (std::size_t k = from; k < end; ++k) b.byteAt.push_back(byteAt_[k] + bit);
  b.confidence.assign(b.tapeBytes.size() * 8, kFullConfidence);
  ++blocks_;
  begun_ = true;
  out_.handle(BlockRead{b});
}

void ByteStream::emitFailure(std::size_t from, Failure reason, std::size_t end) {
  FailedAttempt failed;
  Block& b = failed.block;
  b.tapeBytes.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(from), bytes_.begin() + static_cast<std::ptrdiff_t>(end));
  b.framing = framing_;
  b.startBitAt = byteAt_[from];
  failed.reached = b.fieldsSoFar();
  failed.reason = reason;
  failed.from = b.startBitAt;
  failed.at = endOf(end - 1);
  attempt_ = claims::attemptOf(failed, bitLength_);
  out_.handle(failed);
}

// Bytes `from` to `to` of the stream, in no block, handed on: the dummy
// byte where it stands alone between carriers, else a stretch, as the
// pieces the listing reads of it and those it does not (a failed attempt's,
// or what a stream begins with that is left of a block), as the decoder
// cuts a reader's.
void ByteStream::handLoose(std::size_t from, std::size_t to, bool streamEnds) {
  if (to <= from) return;
  bool alone = streamEnds && from == 0 && to == 1 && !afterBlock_ && !begun_ && !attempt_;
  if (alone && bytes_[0] == tape::kSyncBugFixByte && framing_ == Framing{}) {
    out_.handle(DummyByte{byteAt_[0], endOf(0), bytes_[0], baud_});
    return;
  }
  ByteStretch s;
  s.bytes.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(from), bytes_.begin() + static_cast<std::ptrdiff_t>(to));
  s.byteAt.assign(byteAt_.begin() + static_cast<std::ptrdiff_t>(from), byteAt_.begin() + static_cast<std::ptrdiff_t>(to));
  s.from = byteAt_[from];
  s.to = endOf(to - 1);
  s.framing = framing_;
  s.framingName = frames::nameOf(framing_, s.bytes);
  s.baud = baud_;
  s.afterBlock = afterBlock_ && from == 0;
  s.beforeSpeedChange = streamEnds && speedChanges_;
  // What a stream begins with that is left of a block is no data of its
  // own, whether or not its attempt was read, as in a recording's reading.
  std::vector<ByteStretch> listing;
  if (from == 0 && !afterBlock_ && !begun_ && shape::remainsOfABlock(s.bytes))
    ;
  else if (attempt_)
    listing = claims::cut(s, {attempt_->from, attempt_->to}, false).listing;
  else
    listing.push_back(s);
  std::vector<const ByteStretch*> pieces;
  for (const ByteStretch& piece : listing) pieces.push_back(&piece);
  for (const ByteStretch& piece : claims::partition(s, std::move(pieces))) out_.handle(piece);
  afterBlock_ = false;
  begun_ = true;
}
