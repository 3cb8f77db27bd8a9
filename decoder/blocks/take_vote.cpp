#include "decoder/blocks/take_vote.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <ostream>
#include <tuple>

#include "decoder/blocks/checksum_repair.h"
#include "decoder/blocks/crc16.h"

namespace {

// Bits on which the copies of a block may disagree and all their
// combinations still be tried (64 at most).
constexpr std::size_t kMostDisagreeing = 6;

double meanConfidence(const Block& b) {
  if (b.confidence.empty()) return 0;
  return std::accumulate(b.confidence.begin(), b.confidence.end(), 0.0) / static_cast<double>(b.confidence.size());
}

// A vote over the copies of a span of bytes (data or header, ending in its
// CRC): each bit by the weight of the copies that read it so, with the
// voted confidence of each bit.
struct Vote {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> confidence;
  std::vector<std::size_t> disagreeing;  // bit indices
};

Vote vote(const std::vector<const Block*>& copies, std::size_t from, std::size_t count, bool weighed) {
  Vote v;
  v.bytes.assign(count, 0);
  v.confidence.assign(count * 8, 0);
  for (std::size_t bit = 0; bit < count * 8; ++bit) {
    double sum = 0, total = 0;
    bool first = copies[0]->tapeBytes[from + bit / 8] >> (bit % 8) & 1, differ = false;
    for (const Block* c : copies) {
      bool one = c->tapeBytes[from + bit / 8] >> (bit % 8) & 1;
      differ |= one != first;
      double w = weighed && !c->confidence.empty() ? c->confidence[(from + bit / 8) * 8 + bit % 8] : 1;
      sum += one ? w : -w;
      total += w;
    }
    bool one = sum > 0 || (sum == 0 && first);
    if (one) v.bytes[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    v.confidence[bit] = static_cast<uint8_t>(total > 0 ? 255 * std::fabs(sum) / total : 0);
    if (differ) v.disagreeing.push_back(bit);
  }
  return v;
}

bool crcHolds(const std::vector<uint8_t>& span) { return tape::checksumHolds(span.data(), span.size()); }

// Mends a voted span: as voted, then the one combination of the
// disagreeing bits that holds, then the repair's trials. Returns how many
// flips beyond the vote were needed, or -1 when nothing mends it.
int mendVote(Vote& v) {
  if (crcHolds(v.bytes)) return 0;
  if (!v.disagreeing.empty() && v.disagreeing.size() <= kMostDisagreeing) {
    std::vector<uint8_t> found;
    int holding = 0;
    for (unsigned mask = 1; mask < (1u << v.disagreeing.size()); ++mask) {
      std::vector<uint8_t> trial = v.bytes;
      for (std::size_t i = 0; i < v.disagreeing.size(); ++i)
        if (mask >> i & 1) trial[v.disagreeing[i] / 8] ^= static_cast<uint8_t>(1u << (v.disagreeing[i] % 8));
      if (crcHolds(trial) && ++holding == 1) found = trial;
    }
    if (holding == 1) {
      v.bytes = found;
      return 0;
    }
  }
  std::vector<repair::BitIndex> flips = repair::mend(v.bytes.data(), v.bytes.size(), v.confidence.data());
  for (const repair::BitIndex& f : flips) v.bytes[f.byte] ^= static_cast<uint8_t>(1u << f.bit);
  return flips.empty() ? -1 : static_cast<int>(flips.size());
}

}  // namespace

Block choose(const Slot& slot, const std::vector<const TakeRecord*>& takes, bool recovery, std::ostream& debug,
             std::size_t& takeOfChoice) {
  auto blockOf = [&takes](const Slot::Copy& c) -> const Block& { return takes[c.take]->blocks[c.block]; };
  // The best copy: checksums that hold first, a copy read clean before one
  // a repair mended, a block a reader read whole before a copy read through
  // a failed attempt, then (with -r) confidence.
  const Slot::Copy* best = &slot.copies[0];
  auto score = [&](const Slot::Copy& c) {
    const Block& b = blockOf(c);
    bool clean = b.headerVerdict != Verdict::Repaired && b.dataVerdict != Verdict::Repaired;
    bool whole = takes[c.take]->failureOf[c.block] < 0;
    return std::make_tuple(b.dataHolds() && b.headerHolds(), b.dataHolds(), clean, whole,
                           recovery ? meanConfidence(b) : 0.0);
  };
  for (const Slot::Copy& c : slot.copies)
    if (score(c) > score(*best)) best = &c;
  takeOfChoice = best->take;
  Block chosen = blockOf(*best);
  chosen.take = static_cast<int>(best->take);
  if (slot.copies.size() < 2) return chosen;

  // A header that fails where another copy's holds, over the same data:
  // each part from the copy whose own checksum proves it.
  if (!chosen.headerHolds()) {
    for (const Slot::Copy& c : slot.copies) {
      const Block& other = blockOf(c);
      if (!other.headerHolds() || other.dataOffset != chosen.dataOffset || other.length != chosen.length ||
          other.tapeBytes.size() < chosen.dataOffset)
        continue;
      std::copy(other.tapeBytes.begin(), other.tapeBytes.begin() + chosen.dataOffset, chosen.tapeBytes.begin());
      chosen.fieldsFromHeader();
      chosen.headerVerdict = other.headerVerdict;
      debug << "header from take " << c.take + 1 << ", data from take " << best->take + 1 << std::endl;
      break;
    }
  }

  // With -r, a header that fails in every copy is voted too.
  if (recovery && !chosen.headerHolds()) {
    std::vector<const Block*> copies;
    for (const Slot::Copy& c : slot.copies)
      if (blockOf(c).dataOffset == chosen.dataOffset && !blockOf(c).headerHolds()) copies.push_back(&blockOf(c));
    bool anyHolds = std::any_of(slot.copies.begin(), slot.copies.end(),
                                [&](const Slot::Copy& c) { return blockOf(c).headerHolds(); });
    if (!anyHolds && copies.size() >= 2) {
      Vote v = vote(copies, 1, chosen.dataOffset - 1, true);
      int flips = mendVote(v);
      // The length stays what the data was read with. It lies before the
      // flag (1), the next file (4) and the CRC (2), in bytes of v, which
      // start after the sync byte.
      std::size_t lengthAt = chosen.dataOffset - 1 - (tape::kHeaderAfterName - tape::kLengthAt);
      if (flips >= 0 && (v.bytes[lengthAt] | v.bytes[lengthAt + 1] << 8) != chosen.length) flips = -1;
      if (flips >= 0) {
        std::copy(v.bytes.begin(), v.bytes.end(), chosen.tapeBytes.begin() + 1);
        chosen.fieldsFromHeader();
        chosen.headerVerdict = Verdict::Combined;
        chosen.headerCombinedFrom = static_cast<int>(copies.size());
        chosen.headerCombinedBits = flips;
      }
      if (!v.disagreeing.empty()) {
        debug << "header voted over " << copies.size() << " takes; they disagree on";
        for (std::size_t bit : v.disagreeing) debug << " byte " << 1 + bit / 8 << " bit " << bit % 8;
        debug << std::endl;
      }
    }
  }
  // Data damaged in every copy: the vote.
  if (!chosen.dataHolds() &&
      std::none_of(slot.copies.begin(), slot.copies.end(), [&](const Slot::Copy& c) { return blockOf(c).dataHolds(); })) {
    std::vector<const Block*> copies;
    for (const Slot::Copy& c : slot.copies)
      if (blockOf(c).length == chosen.length && blockOf(c).tapeBytes.size() == chosen.tapeBytes.size())
        copies.push_back(&blockOf(c));
    if (copies.size() >= 2) {
      std::size_t from = chosen.dataOffset, count = std::size_t{chosen.length} + 2;
      Vote v = vote(copies, from, count, recovery);
      int flips = mendVote(v);
      // What no vote mends keeps the vote's bytes where the vote says more
      // than one copy: a majority of three or more, or with -r the more
      // confident of two at each bit; two plain copies tie at every bit they
      // disagree on, and the higher-ranked copy stands.
      bool votedBytes = flips >= 0 || copies.size() >= 3 || recovery;
      if (votedBytes) {
        std::copy(v.bytes.begin(), v.bytes.end(), chosen.tapeBytes.begin() + static_cast<std::ptrdiff_t>(from));
        chosen.dataCrc = tape::storedChecksum(chosen.tapeBytes.data() + from + chosen.length);
        chosen.repairs.erase(std::remove_if(chosen.repairs.begin(), chosen.repairs.end(),
                                            [](const Block::RepairedBit& r) { return !r.header; }),
                             chosen.repairs.end());
      }
      if (flips >= 0) {
        chosen.dataVerdict = Verdict::Combined;
        chosen.dataCombinedFrom = static_cast<int>(copies.size());
        chosen.dataCombinedBits = flips;
      }
      debug << "block voted over " << copies.size() << " takes; they disagree on";
      for (std::size_t bit : v.disagreeing) debug << " byte " << bit / 8 << " bit " << bit % 8;
      if (flips < 0)
        debug << "; not mended, " << (votedBytes ? "the vote's bytes" : "the copy of take " + std::to_string(best->take + 1))
              << " kept";
      debug << std::endl;
    }
  }
  return chosen;
}

