#pragma once

#include <cstdint>
#include <vector>

#include "decoder/blocks/block.h"

// Guesses about whether bytes are a block of the filing system, or what is
// left of one, all in one place. A reader of every byte cannot know a
// stream from a damaged block by its checksums alone; these say what the
// bytes look like, and the readers and the decoder decide by them what is a
// block's and what is data of its own.
namespace shape {

// A sync byte, or one that a bit of noise turned: the readers that find a
// block by its sync byte forgive one bit of it.
constexpr int kSyncBitsWrong = 1;
inline bool nearlySync(uint8_t byte) { return __builtin_popcount(byte ^ tape::kSyncByte) <= kSyncBitsWrong; }

// A header whose checksum holds, or, damaged, one with a name of printable
// characters and a block's length (the bytes of a stream seldom give both).
bool looksLikeAHeader(const Block& block);

// Whether bytes that begin with a byte in the place of the sync byte are
// the remains of a damaged block rather than data of their own: a header
// whose checksum holds after the first byte; a name of printable characters
// ended by a zero, perhaps after a sync byte or two that noise turned; a
// block's data with its checksum holding at their end, after no more than a
// header's bytes; or a zero among the first bytes that ends a name and is
// followed by a block's length that gives the bytes about their size.
bool damagedBlock(const std::vector<uint8_t>& bytes);

// The most bytes a damaged block can have framed: its own (a sync byte, a
// name of ten characters and its zero, the header, 256 bytes of data and
// their checksum) and a few the damage made.
constexpr std::size_t kLongestRemains =
    1 + tape::kMaxNameLength + 1 + tape::kHeaderAfterName + tape::kMostBlockData + tape::kCrcSize + 16;

// Whether bytes that a stretch begins with are what is left of a block
// rather than data of their own: no more than a block can be, beginning
// with a sync byte (or one a bit off) or shaped like a damaged block.
bool remainsOfABlock(const std::vector<uint8_t>& bytes);

// The four guesses of damagedBlock, one by one.
bool headerAfterFirstByte(const std::vector<uint8_t>& bytes);
bool beginsWithAName(const std::vector<uint8_t>& bytes);
bool endsWithABlocksData(const std::vector<uint8_t>& bytes);
bool shapedLikeABlock(const std::vector<uint8_t>& bytes);

}  // namespace shape
