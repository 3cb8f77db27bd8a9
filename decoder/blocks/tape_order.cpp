#include "decoder/blocks/tape_order.h"

#include <algorithm>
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
  blocksFrontier_ = readersFrontier_ = readers ? -kEverywhere : kEverywhere;
}

void TapeOrder::found(Found event) {
  if (const auto* dummy = std::get_if<DummyByte>(&event)) {
    dummies_.push_back(dummy->from);
    if (dummies_.size() > kFramingsKept) dummies_.pop_front();
  }
  if (const auto* bytes = std::get_if<ByteStretch>(&event); bytes && !(bytes->framing == Framing{})) {
    framings_.push_back(*bytes);
    if (framings_.size() > kFramingsKept) framings_.pop_front();
  }
  Pending p{std::move(event), 0, 0};
  std::visit(
      [&p](const auto& e) {
        p.from = e.from;
        p.to = e.to;
      },
      p.event);
  auto at = std::upper_bound(pending_.begin(), pending_.end(), p.from,
                             [](int64_t from, const Pending& q) { return from < q.from; });
  pending_.insert(at, p);
  // Bytes a block already handed over holds are its own, and those a block
  // attempt already seen began with are that block's.
  for (claims::Span extent : emitted_) cutPending(extent);
  if (const auto* bytes = std::get_if<ByteStretch>(&p.event))
    for (const claims::AttemptClaim& attempt : attempts_)
      if (claims::begins(attempt, *bytes, between_.bitLength())) cutPending({attempt.from, attempt.to}, false);
  release();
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
      if (block) {
        cutPending({h.block.startBitAt, h.block.endAt});
        emitStretchesBefore(h.at);
      }
      switch (h.kind) {
        case Held::Kind::Header: emitEvent(HeaderSoFar{h.block, h.progress}); break;
        case Held::Kind::Failure: emitEvent(h.failed); break;
        case Held::Kind::Block: emitEvent(BlockRead{h.block}); break;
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
  for (const Pending& p : pending_) {
    const auto* bytes = std::get_if<ByteStretch>(&p.event);
    if (!bytes) continue;
    if (auto owned = claims::ownsAttempts(*bytes, between_.bitLength()); owned && at >= owned->from && at < owned->to)
      return true;
  }
  return false;
}

void TapeOrder::emitEvent(const FailedAttempt& failed) {
  if (failed.reached.begun()) attempted(failed);
  if (listsStretches_ && claims::atDummyByte(failed, dummies_, between_.bitLength())) return;
  // Inside a stretch of data the listing lists, a start bit that failed
  // is one of its bytes.
  if (listsStretches_ && insideListed(failed.from)) return;
  out_->handle(failed);
}

void TapeOrder::emitEvent(const BlockRead& read) {
  const Block& b = read.block;
  if (b.framing == Framing{}) {
    if (std::optional<Framing> framing = claims::framedAs(b, framings_, between_.bitLength())) {
      Block copy = b;
      copy.framing = *framing;
      emitEvent(BlockRead{copy});
      return;
    }
  }
  cutPending({b.startBitAt, b.endAt});
  emitted_.push_back({b.startBitAt, b.endAt});
  if (emitted_.size() > kAttemptsKept) emitted_.pop_front();
  ++blocks_;
  between_.handOver(b.startBitAt + 1, out_);
  out_->handle(read);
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
    for (ByteStretch& piece : claims::cut(*bytes, claimed, complete).listing) {
      int64_t from = piece.from, to = piece.to;
      kept.push_back({std::move(piece), from, to});
    }
  }
  pending_ = std::move(kept);
  std::stable_sort(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) { return a.from < b.from; });
}

void TapeOrder::emitPending(const Pending& p) {
  // What follows a block within a bit follows it at once: the ends of
  // both are only known to a fraction of a bit.
  const auto* stray = std::get_if<ByteStretch>(&p.event);
  if (stray && stray->afterBlock && static_cast<double>(p.from - between_.from()) < between_.bitLength())
    between_.endedAt(p.from - 1);
  between_.handOver(p.from, out_);
  std::visit([this](const auto& e) { out_->handle(e); }, p.event);
  between_.endedAt(p.to - 1);
  if (stray)
    if (auto owned = claims::ownsAttempts(*stray, between_.bitLength())) lastListed_ = *owned;
}
