#include "decoder/blocks/tape_order.h"

#include <algorithm>
#include <optional>
#include <type_traits>

void TapeOrder::restart(TapeSink& out, bool listsStretches, bool readers) {
  out_ = &out;
  listsStretches_ = listsStretches;
  blocks_ = 0;
  held_.clear();
  pending_.clear();
  lastListed_ = {};
  attempts_.clear();
  emitted_.clear();
  framings_.clear();
  dummies_.clear();
  wholes_.clear();
  blocksFrontier_ = readersFrontier_ = readers ? -kEverywhere : kEverywhere;
}

void TapeOrder::found(Found event) {
  if (const auto* dummy = std::get_if<DummyByte>(&event)) {
    dummies_.push_back(dummy->from);
    if (dummies_.size() > kFramingsKept) dummies_.pop_front();
  }
  const auto* bytes = std::get_if<ByteStretch>(&event);
  if (bytes && bytes->listed && !(bytes->framing == Framing{})) {
    framings_.push_back(*bytes);
    if (framings_.size() > kFramingsKept) framings_.pop_front();
  }
  if (bytes && !bytes->listed) {
    // A stretch read whole: its span and first bytes tell false starts in
    // it from a block it began with.
    ByteStretch head = *bytes;
    const std::size_t kept = std::min<std::size_t>(head.bytes.size(), 2 * static_cast<std::size_t>(claims::kBytesAhead));
    head.bytes.resize(kept);
    head.byteAt.resize(kept);
    wholes_.push_back(std::move(head));
    if (wholes_.size() > kAttemptsKept) wholes_.pop_front();
  }
  std::optional<ByteStretch> listing;
  if (bytes && bytes->listed) listing = *bytes;
  const bool whole = bytes && !bytes->listed;
  Pending p{std::move(event), 0, 0, {}};
  std::visit(
      [&p](const auto& e) {
        p.from = e.from;
        p.to = e.to;
      },
      p.event);
  if (listing) {
    place(*listing, pending_, 0);
  } else {
    auto at = std::upper_bound(pending_.begin(), pending_.end(), p.from,
                               [](int64_t from, const Pending& q) { return from < q.from; });
    pending_.insert(at, p);
  }
  // Bytes a block already handed over holds are its own, and those a block
  // attempt already seen began with are that block's.
  for (claims::Span extent : emitted_) cutPending(extent);
  if (listing)
    for (const claims::AttemptClaim& attempt : attempts_)
      if (claims::begins(attempt, *listing, between_.bitLength())) cutPending({attempt.from, attempt.to}, false);
  // The pieces of a stretch read whole come straight after it, and join it
  // before it goes.
  if (whole) return;
  release();
}

void TapeOrder::place(ByteStretch piece, std::vector<Pending>& into, std::size_t from) {
  int64_t first = piece.byteAt.empty() ? piece.from : piece.byteAt.front();
  for (std::size_t k = from; k < into.size(); ++k) {
    auto* image = std::get_if<ByteStretch>(&into[k].event);
    if (image && !image->byteAt.empty() && image->byteAt.front() <= first && first <= image->byteAt.back()) {
      into[k].listing.push_back(std::move(piece));
      return;
    }
  }
  // None holds it (a reader that hands over no stretch whole): it is the
  // image's piece too.
  Pending own{piece, piece.from, piece.to, {piece}};
  std::get<ByteStretch>(own.event).listed = false;
  auto at = std::upper_bound(into.begin() + static_cast<std::ptrdiff_t>(from), into.end(), own.from,
                             [](int64_t f, const Pending& q) { return f < q.from; });
  into.insert(at, std::move(own));
}

template <class E>
void TapeOrder::arrive(const E& event, int64_t at) {
  // Failed attempts wait as blocks do where the listing lists stretches:
  // one that lies inside a stretch of data is one of its bytes.
  const bool block = std::is_same_v<E, BlockRead> || (listsStretches_ && std::is_same_v<E, FailedAttempt>);
  // Mostly nothing waits: what comes goes on at once, without a copy. A
  // reader's frontier is where its own start bit lies, which may be a
  // little after the standard reader's.
  double slack = 2 * between_.bitLength();
  if (held_.empty() && (!block || (static_cast<double>(at) + slack < readersFrontier_ && pending_.empty()))) {
    emitEvent(event);
    return;
  }
  held_.push_back(hold(event, at));
  release();
}

void TapeOrder::on(const HeaderSoFar& header) { arrive(header, header.block.startBitAt); }
void TapeOrder::on(const FailedAttempt& failed) { arrive(failed, failed.from); }
void TapeOrder::on(const BlockRead& read) { arrive(read, read.block.startBitAt); }

void TapeOrder::release(double blocks, double readers) {
  blocksFrontier_ = blocks;
  readersFrontier_ = readers;
  release();
}

void TapeOrder::release() {
  for (;;) {
    if (!held_.empty()) {
      Held& h = held_.front();
      bool block = h.kind == Held::Kind::Block;
      bool waits = block || (listsStretches_ && h.kind == Held::Kind::Failure);
      if (waits && static_cast<double>(h.at) + 2 * between_.bitLength() >= readersFrontier_) break;
      if (waits && !block) {
        // Stretches that end before it, and that no block can cut any
        // more, go first.
        while (!pending_.empty() && pending_.front().to <= h.at &&
               static_cast<double>(pending_.front().to) <= blocksFrontier_) {
          Pending p = std::move(pending_.front());
          pending_.erase(pending_.begin());
          emitPending(p);
        }
      }
      ByteStretch claimed;
      if (block) {
        claimed = claimedBytes({h.block.startBitAt, h.block.endAt});
        cutPending({h.block.startBitAt, h.block.endAt});
        emitStretchesBefore(h.at);
      }
      switch (h.kind) {
        case Held::Kind::Header: emitEvent(HeaderSoFar{h.block, h.progress}); break;
        case Held::Kind::Failure: emitEvent(h.failed); break;
        case Held::Kind::Block: emitEvent(BlockRead{h.block}, &claimed); break;
      }
      held_.pop_front();
      continue;
    }
    if (!pending_.empty() && static_cast<double>(pending_.front().to) <= blocksFrontier_) {
      Pending p = std::move(pending_.front());
      pending_.erase(pending_.begin());
      emitPending(p);
      continue;
    }
    break;
  }
}

// The parts of pending stretches that lie before a block at `at`.
void TapeOrder::emitStretchesBefore(int64_t at) {
  while (!pending_.empty() && pending_.front().from < at) {
    Pending p = std::move(pending_.front());
    pending_.erase(pending_.begin());
    emitPending(p);
  }
}

void TapeOrder::attempted(const FailedAttempt& failed) {
  claims::AttemptClaim attempt = claims::attemptOf(failed, between_.bitLength());
  attempts_.push_back(attempt);
  if (attempts_.size() > kAttemptsKept) attempts_.pop_front();
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    const auto* bytes = std::get_if<ByteStretch>(&pending_[i].event);
    if (bytes && claims::begins(attempt, *bytes, between_.bitLength())) {
      cutPending({attempt.from, attempt.to}, false);
      break;
    }
  }
}

bool TapeOrder::insideListed(int64_t at) const {
  if (at >= lastListed_.from && at < lastListed_.to) return true;
  for (const Pending& p : pending_)
    for (const ByteStretch& piece : p.listing)
      if (auto owned = claims::ownsAttempts(piece, between_.bitLength()); owned && at >= owned->from && at < owned->to)
        return true;
  return false;
}

bool TapeOrder::falseStart(const FailedAttempt& failed) const {
  return std::any_of(wholes_.begin(), wholes_.end(), [&](const ByteStretch& head) {
    return claims::falseStart(failed, head, between_.bitLength());
  });
}

void TapeOrder::emitEvent(const FailedAttempt& failed) {
  if (failed.reached.begun()) attempted(failed);
  if (listsStretches_ && claims::atDummyByte(failed, dummies_, between_.bitLength())) return;
  // Inside a stretch of data the listing lists, or among the bytes the
  // reader of every byte read as one stretch, a start bit that failed is
  // one of its bytes.
  if (listsStretches_ && (insideListed(failed.from) || falseStart(failed))) return;
  out_->handle(failed);
}

ByteStretch TapeOrder::claimedBytes(claims::Span claimed) const {
  ByteStretch all;
  all.listed = false;
  for (const Pending& p : pending_) {
    const auto* image = std::get_if<ByteStretch>(&p.event);
    if (!image) continue;
    ByteStretch in = claims::claimedBytes(*image, claimed);
    if (in.bytes.empty()) continue;
    if (all.bytes.empty()) {
      all = in;
      continue;
    }
    all.bytes.insert(all.bytes.end(), in.bytes.begin(), in.bytes.end());
    all.byteAt.insert(all.byteAt.end(), in.byteAt.begin(), in.byteAt.end());
    all.to = in.to;
  }
  return all;
}

void TapeOrder::emitEvent(const BlockRead& read, const ByteStretch* claimed) {
  const Block& b = read.block;
  if (b.framing == Framing{}) {
    if (std::optional<Framing> framing = claims::framedAs(b, framings_, between_.bitLength())) {
      Block copy = b;
      copy.framing = *framing;
      emitEvent(BlockRead{copy}, claimed);
      return;
    }
  }
  bool seen = claimed && !claimed->bytes.empty();
  if (seen && claims::imageTakesBlock(b, *claimed) && !(b.framing == claimed->framing && b.baud == claimed->baud)) {
    // The image takes the block's bytes in the framing and at the speed the
    // reader of every byte read them in.
    Block copy = b;
    copy.framing = claimed->framing;
    copy.baud = claimed->baud;
    emitEvent(BlockRead{copy}, claimed);
    return;
  }
  cutPending({b.startBitAt, b.endAt});
  emitted_.push_back({b.startBitAt, b.endAt});
  if (emitted_.size() > kAttemptsKept) emitted_.pop_front();
  ++blocks_;
  if (seen && !claims::imageTakesBlock(b, *claimed)) {
    // The image keeps what the reader of every byte read of it.
    emitPiece(*claimed);
    out_->handle(BlockRead{b, false});
    if (b.endAt + 1 > between_.from()) between_.endedAt(b.endAt);
    return;
  }
  between_.handOver(b.startBitAt + 1, out_);
  out_->handle(BlockRead{b, true});
  between_.endedAt(b.endAt);
}

void TapeOrder::cutPending(claims::Span claimed, bool complete) {
  std::vector<Pending> kept;
  for (Pending& p : pending_) {
    const auto* bytes = std::get_if<ByteStretch>(&p.event);
    if (!bytes) {
      if (claims::staysBeside({p.from, p.to}, claimed, complete)) kept.push_back(std::move(p));
      continue;
    }
    std::size_t first = kept.size();
    for (ByteStretch& piece : claims::cut(*bytes, claimed, complete).image) {
      int64_t from = piece.from, to = piece.to;
      kept.push_back({std::move(piece), from, to, {}});
    }
    for (const ByteStretch& listed : p.listing)
      for (ByteStretch& piece : claims::cut(listed, claimed, complete).listing) place(std::move(piece), kept, first);
  }
  pending_ = std::move(kept);
  std::stable_sort(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) { return a.from < b.from; });
}

void TapeOrder::emitPending(const Pending& p) {
  if (!std::holds_alternative<ByteStretch>(p.event)) {
    between_.handOver(p.from, out_);
    std::visit([this](const auto& e) { out_->handle(e); }, p.event);
    between_.endedAt(p.to - 1);
    return;
  }
  std::vector<const ByteStretch*> listing;
  for (const ByteStretch& piece : p.listing) listing.push_back(&piece);
  ByteStretch image = std::get<ByteStretch>(p.event);
  image.from = p.from;
  image.to = p.to;
  for (const ByteStretch& piece : claims::partition(image, std::move(listing))) emitPiece(piece);
}

void TapeOrder::emitPiece(const ByteStretch& piece) {
  // What follows a block within a bit follows it at once: the ends of
  // both are only known to a fraction of a bit.
  if (piece.afterBlock && static_cast<double>(piece.from - between_.from()) < between_.bitLength())
    between_.endedAt(piece.from - 1);
  between_.handOver(piece.from, out_);
  out_->handle(piece);
  between_.endedAt(piece.to - 1);
  if (piece.listed)
    if (auto owned = claims::ownsAttempts(piece, between_.bitLength())) lastListed_ = *owned;
}
