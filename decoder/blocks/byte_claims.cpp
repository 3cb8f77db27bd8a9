/*
 * Applies the claim rules to positions measured in samples, with `bit` the bit length in samples
 * and a byte counted as ten bits. attemptOf turns a failed attempt into a span, and begins decides
 * whether that span starts a stretch. cut and claimedBytes split a stretch's bytes around a span,
 * and partition lays the listing's pieces back over the image's reading. split and apart share
 * kSlack, so a byte falls in a span when it begins at or after from minus kSlack and before to
 * minus kSlack.
 */
#include "decoder/blocks/byte_claims.h"

#include <algorithm>
#include <cstdlib>

#include "decoder/blocks/block_shape.h"
#include "decoder/blocks/frame_finder.h"

namespace claims {

AttemptClaim attemptOf(const FailedAttempt& failed, double bit) {
  const Block& b = failed.block;
  // By default an attempt claims kBitsPastFailure bits past where it failed: with a bit of 20
  // samples, 400 samples.
  int64_t to = failed.at + static_cast<int64_t>(kBitsPastFailure * bit);
  // With four fields read the length is known, so the claim reaches the whole block's end: sync,
  // name, zero, header, and data plus two checksum bytes when there is any data.
  if (failed.reached.fields >= 4) {
    std::size_t bytes = 1 + b.nameText().size() + 1 + tape::kHeaderAfterName + (b.length > 0 ? b.length + 2u : 0u);
    to = std::max(to, failed.from + static_cast<int64_t>(10.0 * static_cast<double>(bytes) * bit));
  }
  return {failed.from, to, failed.reached.fields >= HeaderProgress::kListedFields && shape::looksLikeAHeader(b)};
}

bool begins(const AttemptClaim& attempt, const ByteStretch& bytes, double bit) {
  // Requires overlap, and an attempt starting no later than kBytesAhead bytes into the stretch:
  // with a bit of 20 samples, 1600 samples.
  if (!(attempt.from < bytes.to && attempt.to > bytes.from &&
        attempt.from <= bytes.from + static_cast<int64_t>(kBytesAhead * 10 * bit)))
    return false;
  // The block reader read on into the slower bytes after them.
  if (bytes.beforeSpeedChange) return false;
  if (attempt.header) return true;
  auto halfByte = static_cast<int64_t>(5 * bit);
  // Without a good header, the first byte within half a byte of the attempt's start decides, by
  // whether it is nearly a sync byte.
  for (std::size_t i = 0; i < bytes.bytes.size() && bytes.byteAt[i] <= attempt.from + halfByte; ++i)
    if (std::llabs(bytes.byteAt[i] - attempt.from) <= halfByte) return shape::nearlySync(bytes.bytes[i]);
  return false;
}

namespace {

bool apart(Span found, Span claimed) {
  return found.to <= claimed.from - kSlack || found.from >= claimed.to - kSlack;
}

}  // namespace

namespace {

// The bytes of a stretch before, in and after what a block or attempt
// claims.
struct Split {
  ByteStretch before, in, after;
};
Split split(const ByteStretch& bytes, Span claimed) {
  // Each part keeps the stretch's other fields; only its bytes and positions are refilled.
  Split parts{bytes, bytes, bytes};
  for (ByteStretch* part : {&parts.before, &parts.in, &parts.after}) part->bytes.clear(), part->byteAt.clear();
  parts.after.afterBlock = true;
  for (std::size_t i = 0; i < bytes.bytes.size(); ++i) {
    int64_t at = bytes.byteAt[i];
    ByteStretch& part = at < claimed.from - kSlack ? parts.before : at >= claimed.to - kSlack ? parts.after : parts.in;
    part.bytes.push_back(bytes.bytes[i]);
    part.byteAt.push_back(at);
  }
  return parts;
}

}  // namespace

Pieces cut(const ByteStretch& bytes, Span claimed, bool complete) {
  Pieces pieces;
  // Such a stretch stays whole in both the listing and the image.
  if (apart({bytes.from, bytes.to}, claimed) || bytes.beforeSpeedChange) {
    pieces.listing.push_back(bytes);
    pieces.image = pieces.listing;
    return pieces;
  }
  Split parts = split(bytes, claimed);
  // An attempt takes nothing out of the image; a block its own bytes.
  if (!complete) pieces.image.push_back(bytes);
  if (complete && !parts.before.bytes.empty()) {
    ByteStretch before = parts.before;
    // The piece before a block ends where the next kept byte begins: the first claimed byte, else
    // the first byte after, else the stretch's end.
    before.to = parts.in.bytes.empty() ? (parts.after.bytes.empty() ? bytes.to : parts.after.byteAt.front())
                                       : parts.in.byteAt.front();
    pieces.image.push_back(std::move(before));
  }
  if (complete && !parts.after.bytes.empty()) {
    ByteStretch after = parts.after;
    after.from = after.byteAt.front();
    pieces.image.push_back(std::move(after));
  }
  // A piece before a block is data of its own only when it is long enough
  // to be; one after it is the block's stray bytes.
  if (parts.before.bytes.size() >= frames::kShortestStretch) {
    parts.before.to = claimed.from;
    pieces.listing.push_back(std::move(parts.before));
  }
  // After a complete block the trailing bytes are listed whatever their number.
  if (!parts.after.bytes.empty() && (complete || parts.after.bytes.size() >= frames::kShortestStretch)) {
    parts.after.from = parts.after.byteAt.front();
    pieces.listing.push_back(std::move(parts.after));
  }
  return pieces;
}

ByteStretch claimedBytes(const ByteStretch& bytes, Span claimed) {
  if (apart({bytes.from, bytes.to}, claimed) || bytes.beforeSpeedChange) {
    ByteStretch none = bytes;
    none.bytes.clear(), none.byteAt.clear();
    return none;
  }
  ByteStretch in = split(bytes, claimed).in;
  if (in.bytes.empty()) return in;
  in.from = in.byteAt.front();
  std::size_t last = 0;
  while (last < bytes.byteAt.size() && bytes.byteAt[last] <= in.byteAt.back()) ++last;
  // The claimed piece ends where the stretch's next byte begins, or at the stretch's end.
  in.to = last < bytes.byteAt.size() ? bytes.byteAt[last] : bytes.to;
  in.afterBlock = false;
  in.listed = false;
  return in;
}

// Only the checksums decide; the stretch is not consulted.
bool imageTakesBlock(const Block& block, const ByteStretch&) { return block.headerHolds() && block.dataHolds(); }

bool falseStart(const FailedAttempt& failed, const ByteStretch& head, double bit) {
  if (failed.from < head.from || failed.from >= head.to) return false;
  return !begins(attemptOf(failed, bit), head, bit);
}

std::vector<ByteStretch> partition(const ByteStretch& image, std::vector<const ByteStretch*> listing) {
  // Pieces are ordered by first byte, keeping equal ones in order; each must hold at least one
  // byte, since front and back are read.
  std::stable_sort(listing.begin(), listing.end(),
                   [](const ByteStretch* a, const ByteStretch* b) { return a->byteAt.front() < b->byteAt.front(); });
  std::vector<ByteStretch> pieces;
  std::size_t next = 0;
  auto between = [&](std::size_t to, int64_t end) {
    if (to <= next) return;
    ByteStretch gap = image;
    gap.bytes.assign(image.bytes.begin() + static_cast<std::ptrdiff_t>(next),
                     image.bytes.begin() + static_cast<std::ptrdiff_t>(to));
    gap.byteAt.assign(image.byteAt.begin() + static_cast<std::ptrdiff_t>(next),
                      image.byteAt.begin() + static_cast<std::ptrdiff_t>(to));
    // Only the first gap keeps the image's start and its afterBlock flag.
    gap.from = next == 0 ? image.from : gap.byteAt.front();
    gap.to = end;
    gap.afterBlock = image.afterBlock && next == 0;
    gap.listed = false;
    pieces.push_back(std::move(gap));
  };
  for (const ByteStretch* piece : listing) {
    std::size_t start = next;
    while (start < image.byteAt.size() && image.byteAt[start] < piece->byteAt.front()) ++start;
    between(start, piece->from);
    pieces.push_back(*piece);
    next = start;
    while (next < image.byteAt.size() && image.byteAt[next] <= piece->byteAt.back()) ++next;
  }
  between(image.bytes.size(), image.to);
  return pieces;
}

bool staysBeside(Span found, Span claimed, bool complete) {
  // A thing found ending no later than kSlack samples into a complete block's start still stays,
  // leading into it.
  return apart(found, claimed) || (complete && found.to <= claimed.from + kSlack);
}

std::optional<Span> ownsAttempts(const ByteStretch& bytes, double bit) {
  // Before a change of speed the span starts half a bit early, where a block reader's attempt
  // begins.
  if (bytes.beforeSpeedChange) return Span{bytes.from - static_cast<int64_t>(bit / 2), bytes.to};
  if (bytes.bytes.size() >= frames::kShortestStretch) return Span{bytes.from, bytes.to};
  return std::nullopt;
}

bool atDummyByte(const FailedAttempt& failed, const std::deque<int64_t>& dummyBytes, double bit) {
  return std::any_of(dummyBytes.begin(), dummyBytes.end(), [&](int64_t at) {
    // Within five bits, half a byte, of a dummy byte's position.
    return static_cast<double>(std::llabs(at - failed.from)) <= 5 * bit;
  });
}

std::optional<Framing> framedAs(const Block& b, const std::deque<ByteStretch>& framed, double bit) {
  for (const ByteStretch& stretch : framed)
    if (static_cast<double>(std::llabs(stretch.from - b.startBitAt)) <= 2 * bit && stretch.bytes == b.tapeBytes)
      return stretch.framing;
  return std::nullopt;
}

// Any position but the first byte counts as a false start.
bool attemptInStretch(std::size_t at) { return at > 0; }

}  // namespace claims
