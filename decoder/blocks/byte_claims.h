#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "decoder/blocks/tape_events.h"

// Which bytes of a stretch of framed bytes are a block's, which a failed
// block attempt's, and which remain the stretch's own; and which failed
// attempts are no block at all but a stretch's bytes or the dummy byte.
// The reader of every byte reads a block's bytes too, so every stretch it
// hands over is cut around the blocks and attempts that lie in it. These
// are the rules, as pure functions of positions and bytes; the decoder's
// tape order (tape_order.h) and the byte stream of a tape image
// (byte_stream.h) apply them.
//
// A cut gives two answers: the pieces the listing reads as data of their
// own, and the pieces the tape image holds beside the blocks. The image is
// the reader of every byte's reading of the tape: a block never takes a
// byte out of it (where the block's checksums hold, its bytes stand for
// that reader's), and a failed attempt takes none; the listing's pieces are
// cut around blocks and attempts both, and those too short to be data of
// their own are left to the image alone.
namespace claims {

// A part of the tape, from its first position to the first after it.
struct Span {
  int64_t from = 0, to = 0;
};

// Bytes within this many samples of a block's ends are the block's: the
// ends of both are known only to a fraction of a bit.
constexpr int64_t kSlack = 16;
// A failed attempt without a length claims this many bits past where it
// failed: the bytes of its header that its reader gave up in.
constexpr double kBitsPastFailure = 20;
// An attempt begins a stretch when it lies within this many bytes of where
// the stretch's first byte was seen.
constexpr double kBytesAhead = 8;

// What a failed attempt claims: from where it began to where its header
// says the block ends (or kBitsPastFailure bits past where it failed,
// without a length), and whether it read a whole header that looks like
// one.
struct AttemptClaim {
  int64_t from = 0, to = 0;
  bool header = false;
};
AttemptClaim attemptOf(const FailedAttempt& failed, double bitLength);

// Whether an attempt is the block a stretch began with (the stretch is a
// damaged block's bytes), not a start bit inside a stream that resembled
// one: a block begins as its carrier ends, within a few bytes of where the
// stretch's bytes begin, and either its header looks like one or the
// stretch has a sync byte there (or one a bit of noise turned). Bytes
// before a change of speed are a loader's, whatever they begin with.
bool begins(const AttemptClaim& attempt, const ByteStretch& stretch, double bitLength);

// The pieces of a stretch left once a block (`complete`) or a failed
// attempt claims `claimed`. For the listing: the bytes before it, where
// they are enough to be data of their own (kShortestStretch), and those
// after it, which follow a block (after an attempt only where they are
// enough). For the image: after a block every byte before it and after it,
// and after an attempt the stretch whole. Bytes before a change of speed
// are never claimed, nor a stretch that lies apart.
struct Pieces {
  std::vector<ByteStretch> listing, image;
};
Pieces cut(const ByteStretch& stretch, Span claimed, bool complete);

// The bytes of a stretch that a block claiming `claimed` holds: those the
// image cut leaves out. Empty when none lie there.
ByteStretch claimedBytes(const ByteStretch& stretch, Span claimed);

// Whether the image takes a block's bytes for the frames of the reader of
// every byte that it claims: where its checksums hold. They then prove its
// frames, so where that reader framed more or fewer of them (a dropout, a
// burst of noise in the block), its frames there were the damage's.
bool imageTakesBlock(const Block& block, const ByteStretch& claimed);

// A piece of the image's reading as the pieces the listing reads in it
// (each one whole) and the bytes between them, which it does not read, in
// tape order: together every byte of the piece, once. `from` and `to` are
// where the piece begins and ends.
std::vector<ByteStretch> partition(const ByteStretch& image, std::vector<const ByteStretch*> listing);

// Whether something found beside the blocks (a dummy byte, security
// cycles) stays when a block or attempt claims `claimed`: what lies in a
// block is its bits, but what ends where a block read whole begins leads
// into it.
bool staysBeside(Span found, Span claimed, bool complete);

// Where a stretch owns the failed attempts that lie in it: inside a
// stretch of data the listing lists, and in the bytes a loader writes
// before it changes speed (from half a bit before them, where a block
// reader's attempt begins: it reads on into the slower bytes).
std::optional<Span> ownsAttempts(const ByteStretch& stretch, double bitLength);

// Whether a failed attempt lies among the bytes of a stretch the reader of
// every byte read as one, and does not begin it: a false start, one of its
// bytes. `head` is the stretch's span with its first bytes.
bool falseStart(const FailedAttempt& failed, const ByteStretch& head, double bitLength);

// Whether a failed attempt is the dummy byte before a file's first block,
// found at one of the positions given: it differs from the sync byte in
// one bit, and a reader that forgives one takes it for one.
bool atDummyByte(const FailedAttempt& failed, const std::deque<int64_t>& dummyBytes, double bitLength);

// The framing of a block read in the filing system's, taken from a stretch
// of the same bytes read where it lies: a second stop bit reads as idle to
// a block reader, so the stretch says how the tape framed it. None when no
// stretch of the list is it.
std::optional<Framing> framedAs(const Block& block, const std::deque<ByteStretch>& framed, double bitLength);

// In a stream of bytes between two breaks (a tape image's), whether a
// block attempt at byte `at` is a false start among its bytes: anywhere but
// at its first byte, as in the stretch a recording's reader of every byte
// reads of the same bytes.
bool attemptInStretch(std::size_t at);

}  // namespace claims
