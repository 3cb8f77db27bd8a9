#include "decoder/blocks/stretch_reader.h"

#include <cmath>
#include <limits>
#include <ostream>

#include "decoder/blocks/block_shape.h"

namespace {

// The carrier is back after this many 1 cells in a row: two frames of
// them; at 300 baud more than the longest run of ones a frame can give
// (0xFF framed 8N2: ten bits of four cells).
constexpr int kCarrierCells = 24;
constexpr int kSlowCarrierCells = 48;
// So many ones in a row among frames at 1200 baud are the line idling: no
// frame of the serial chip holds more than ten (0xFF framed 8N2 or 8O1).
constexpr std::size_t kIdleCells = 11;
// At 300 baud a bit lasts four cells of 1200 baud.
constexpr std::size_t kCellsPerSlowBit = 4;
// The most cells of a frame (8O1, 8E1, 8N2), all of which may be 1 but
// its start bit.
constexpr std::size_t kLongestFrame = 12;
// The signal is gone after this many faint cells in a row (as for blocks).
constexpr int kMostFaintCells = 96;
constexpr float kFaint = 0.08f;
// The tape has fallen silent, all but its hiss, where two thirds of the
// last kHissCells cells hold the tones as hiss does, neither faint nor
// mostly tone: a stretch's cells, however noisy, hold them at this share
// and more but in a dropout (half of such a window at most in the recovery
// benchmark's worst damage), and where the clock is out of step after one
// they are unclear but all tone.
constexpr float kToneShare = 0.8f;
// The most cells between a carrier and its data that are security cycles.
constexpr std::size_t kMostSecurityCells = 8;
// A cell read clearly.
constexpr uint8_t kClear = 128;
// The most cells one stretch holds (about an hour at 1200 baud); a longer
// one is handed over in parts.
constexpr std::size_t kMostCells = std::size_t{1} << 22;

int64_t rounded(double position) { return static_cast<int64_t>(std::llround(position)); }

// Whether a run of equal cells is as long as a whole number of 300-baud
// bits, give or take a cell as the clock wanders.
bool inFour(std::size_t length) {
  std::size_t rest = length % kCellsPerSlowBit;
  return length >= kCellsPerSlowBit - 1 && (rest <= 1 || rest == kCellsPerSlowBit - 1);
}

// Whether byte `k + 1` of the frames follows byte `k` on the tape, with at
// most two idle cells between.
bool follows(const frames::Found& found, std::size_t k) {
  return found.byteCell[k + 1] <= found.byteCell[k] + static_cast<std::size_t>(found.framing.bits()) + 2;
}

// The first 0 cell from `from` on (before `to`): where a start bit is.
std::size_t firstZero(const std::vector<frames::Cell>& cells, std::size_t from, std::size_t to) {
  while (from < to && cells[from].value) ++from;
  return from;
}

}  // namespace

StretchReader::StretchReader(std::ostream& debug, TapeSink& out, bool blocks)
    : debug_(debug), out_(out), blocks_(blocks) {}

void StretchReader::leaderFound(double, double, double) {}

void StretchReader::dummyByteBefore(double from, double to, int baud) {
  debug_ << "s: dummy byte before the leader at " << rounded(from) << ", " << baud << " baud" << std::endl;
  out_.handle(DummyByte{rounded(from), rounded(to), tape::kSyncBugFixByte, baud});
}

void StretchReader::startBit(const SoftBit& bit) {
  cells_.clear();
  cellEnd_.clear();
  reading_ = true;
  ones_ = 0;
  slow_ = false;
  faint_ = 0;
  hissy_.fill(false);
  hissyCount_ = 0;
  hissyAt_ = 0;
  // The start bit's share is of the low tone alone, and it follows a
  // leader: never faint.
  cells_.push_back({static_cast<uint8_t>(bit.value), bit.confidence, bit.from, false});
  cellEnd_.push_back(bit.to);
}

BitListener::Next StretchReader::bit(const SoftBit& bit) {
  if (!reading_) return Next::Leader;
  cells_.push_back({static_cast<uint8_t>(bit.value), bit.confidence, bit.from, bit.share < kFaint});
  cellEnd_.push_back(bit.to);
  ones_ = bit.value ? ones_ + 1 : 0;
  faint_ = bit.share < kFaint ? faint_ + 1 : 0;
  // The last kHissCells cells' marks, in a ring.
  bool& mark = hissy_[hissyAt_];
  hissyAt_ = hissyAt_ + 1 == kHissCells ? 0 : hissyAt_ + 1;
  hissyCount_ -= mark;
  mark = bit.share >= kFaint && bit.share < kToneShare;
  hissyCount_ += mark;
  bool hiss = 3 * hissyCount_ > 2 * kHissCells;
  if (ones_ < kCarrierCells && faint_ < kMostFaintCells && !hiss && cells_.size() < kMostCells) return Next::Bit;
  if (ones_ >= kCarrierCells) {
    // Silence reads as ones too, faint ones, and noise as ones now and
    // then, unclear ones: a carrier's are clear.
    std::size_t clear = 0;
    for (std::size_t c = cells_.size() - static_cast<std::size_t>(ones_); c < cells_.size(); ++c)
      clear += cells_[c].confidence >= kClear && !cells_[c].faint;
    bool carrier = 2 * clear > static_cast<std::size_t>(ones_);
    if (carrierIsBack()) {
      fadedOut_ = !carrier;
      handOver();
      return Next::Carrier;
    }
  }
  if (faint_ >= kMostFaintCells || hiss || cells_.size() >= kMostCells) {
    // Silence, or hiss where the tape fell silent: the head looks for the
    // next leader, and the frames the hiss made are none of the stretch's.
    fadedOut_ = faint_ >= kMostFaintCells || hiss;
    cells_.resize(cells_.size() - static_cast<std::size_t>(std::min<int>(faint_, static_cast<int>(cells_.size()))));
    cellEnd_.resize(cells_.size());
    handOver();
    return Next::Leader;
  }
  return Next::Bit;
}

// Whether the run of ones that has reached kCarrierCells is the carrier,
// and if so the cells without it. After cells that came in fours, it is
// not yet: they are 300 baud's, whose frames hold longer runs of ones.
bool StretchReader::carrierIsBack() {
  if (ones_ == kCarrierCells) slow_ = endsInFours(cells_.size() - static_cast<std::size_t>(ones_));
  if (slow_ && ones_ < kSlowCarrierCells) return false;
  // The carrier is not the stretch's, but the last frame's bits are.
  std::size_t lastFrame = slow_ ? kLongestFrame * kCellsPerSlowBit : kLongestFrame;
  cells_.resize(cells_.size() - static_cast<std::size_t>(ones_) + lastFrame);
  cellEnd_.resize(cells_.size());
  return true;
}

void StretchReader::finish() {
  fadedOut_ = true;
  if (reading_) handOver();
}

int64_t StretchReader::endOfCell(std::size_t cell) const { return rounded(cellEnd_[cell]); }

ByteStretch StretchReader::stretchOf(const frames::Found& found, std::size_t from, std::size_t to) const {
  ByteStretch s;
  s.framing = found.framing;
  s.framingName = found.name;
  s.bytes.assign(found.bytes.begin() + static_cast<std::ptrdiff_t>(from), found.bytes.begin() + static_cast<std::ptrdiff_t>(to));
  for (std::size_t b = from; b < to; ++b) s.byteAt.push_back(rounded(cells_[found.byteCell[b]].from));
  s.from = s.byteAt.front();
  s.to = endOfCell(found.byteCell[to - 1] + static_cast<std::size_t>(found.framing.bits()) - 1) + 1;
  return s;
}

std::size_t StretchReader::blockAt(const frames::Found& found, std::size_t from, Block& block) const {
  const std::vector<uint8_t>& bytes = found.bytes;
  if (from >= bytes.size() || bytes[from] != tape::kSyncByte) return 0;
  tape::Extent extent = tape::extentAt(bytes, from);
  if (extent.kind != tape::Extent::Kind::Whole ||
      !tape::checksumHolds(bytes.data() + from + 1, extent.header - from - 1))
    return 0;
  const std::size_t end = extent.end;
  block = Block();
  block.readWhole(bytes, from, extent);
  block.headerVerdict = Verdict::Holds;
  block.framing = found.framing;
  block.startBitAt = rounded(cells_[found.byteCell[from]].from);
  std::size_t lastCell = found.byteCell[end - 1] + static_cast<std::size_t>(found.framing.bits()) - 1;
  block.endAt = endOfCell(lastCell);
  block.bitLength = static_cast<float>(cellEnd_[lastCell] - cells_[lastCell].from);
  for (std::size_t b = from; b < end; ++b) {
    std::size_t cell = found.byteCell[b];
    block.byteAt.push_back(rounded(cells_[cell + 1].from));
    for (int bit = 0; bit < 8; ++bit)
      block.confidence.push_back(bit < found.framing.dataBits ? cells_[cell + 1 + static_cast<std::size_t>(bit)].confidence
                                                              : uint8_t{255});
  }
  return end - from;
}

StretchReader::Frames StretchReader::wholeFrames(const frames::Found& found) const {
  Frames kept{0, found.bytes.size()};
  // Frames of faint cells are silence or noise framed by chance, not bytes:
  // none begins or ends a stretch; nor does a frame that follows silence
  // (the tone coming back after a pause frames as 0xFF), as no carrier
  // leads into it.
  auto afterSilence = [&](std::size_t byte) {
    std::size_t cell = found.byteCell[byte];
    return cell > 0 && cells_[cell - 1].faint;
  };
  while (kept.first < kept.end && (faintFrame(found, kept.first) || afterSilence(kept.first))) ++kept.first;
  while (kept.end > kept.first && faintFrame(found, kept.end - 1)) --kept.end;
  // The signal's fall into silence frames as a byte now and then, and
  // noise after the tape's last bytes as many: frames at the end of a
  // stretch that ends in silence or noise, not in a carrier, are the tape's
  // only where they are clear.
  if (!fadedOut_) return kept;
  while (kept.end > kept.first && !clearFrame(found, kept.end - 1)) --kept.end;
  return kept;
}

bool StretchReader::fewUnclear(const frames::Found& found, Frames frames) const {
  std::size_t clear = 0;
  for (std::size_t k = frames.first; k < frames.end; ++k) clear += clearFrame(found, k);
  return 2 * clear > frames.end - frames.first;
}

bool StretchReader::faintFrame(const frames::Found& found, std::size_t byte) const {
  std::size_t cell = found.byteCell[byte], end = std::min(cells_.size(), cell + static_cast<std::size_t>(found.framing.bits()));
  std::size_t faint = 0;
  for (std::size_t c = cell; c < end; ++c) faint += cells_[c].faint;
  return 2 * faint > end - cell;
}

bool StretchReader::clearFrame(const frames::Found& found, std::size_t byte) const {
  std::size_t cell = found.byteCell[byte], end = std::min(cells_.size(), cell + static_cast<std::size_t>(found.framing.bits()));
  for (std::size_t c = cell; c < end; ++c)
    if (cells_[c].confidence < kClear) return false;
  return true;
}

void StretchReader::handOver() {
  reading_ = false;
  if (readsSlowThenFast()) return;
  frames::Found found = frames::find(cells_);
  if (readsSlowly(found)) return;
  readBetweenIdles(found);
}

// Reads the stretch at 1200 baud, each part between two idle runs framed
// on its own: a loader that writes blocks in other framings by turns, with
// carriers too short to be one between them, frames each block its own
// way. No frame holds more ones in a row than kIdleCells less one.
void StretchReader::readBetweenIdles(const frames::Found& found) {
  std::vector<std::size_t> starts;  // of the parts, at their first start bit
  std::size_t ones = 0;
  for (std::size_t c = firstZero(cells_, 0, cells_.size()); c < cells_.size(); ++c) {
    if (cells_[c].value) {
      ++ones;
      continue;
    }
    if (starts.empty() || ones >= kIdleCells) starts.push_back(c);
    ones = 0;
  }
  if (starts.size() <= 1) {
    read(found, Part{});
    return;
  }
  for (std::size_t k = 0; k < starts.size(); ++k) {
    // A part runs to the next one's start bit, less the idle cells but
    // the last frame's stop bits.
    std::size_t end = cells_.size();
    if (k + 1 < starts.size()) {
      end = starts[k + 1];
      while (end > starts[k] && cells_[end - 1].value) --end;
      end = std::min(starts[k + 1], end + kLongestFrame);
    }
    OtherCells part;
    part.cells.assign(cells_.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                      cells_.begin() + static_cast<std::ptrdiff_t>(end));
    part.ends.assign(cellEnd_.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                     cellEnd_.begin() + static_cast<std::ptrdiff_t>(end));
    part.found = frames::find(part.cells);
    readOther(part, Part{});
  }
}

// Reads a stretch that changes from 300 baud back to 1200 with no carrier
// between: the cells frame at 1200 baud only from some way in, and those
// before come in fours. Returns whether it did.
bool StretchReader::readsSlowThenFast() {
  // Enough cells for a stretch of data at each speed, the first in fours:
  // most stretches are settled here, by their first few cells.
  const std::size_t slowest = frames::kShortestStretch * 10 * kCellsPerSlowBit;
  std::size_t start = firstZero(cells_, 0, cells_.size());
  if (cells_.size() < start + slowest + frames::kShortestStretch * 10 || !startsInFours(start) ||
      !inFours(start, start + slowest))
    return false;
  // Where the first run of well-framed bytes at 1200 baud begins.
  frames::Found fast = frames::frame(cells_, start, Framing{});
  std::size_t cut = 0;
  for (std::size_t k = 0, run = 1; k + 1 < fast.bytes.size(); ++k) {
    run = follows(fast, k) ? run + 1 : 1;
    if (run == frames::kShortestStretch) {
      cut = fast.byteCell[k + 2 - frames::kShortestStretch];
      break;
    }
  }
  if (cut < start + slowest || !inFours(start, cut)) return false;
  OtherCells slow = slowReading(start, cut);
  if (slow.found.longestRun < frames::kShortestStretch) return false;
  readOther(slow, Part{tones::kSlowBaud, true, true});
  // The rest at 1200 baud, from where it frames. No block reader has read
  // its blocks: they need a carrier before them.
  OtherCells rest;
  rest.cells.assign(cells_.begin() + static_cast<std::ptrdiff_t>(cut), cells_.end());
  rest.ends.assign(cellEnd_.begin() + static_cast<std::ptrdiff_t>(cut), cellEnd_.end());
  rest.found = frames::find(rest.cells);
  readOther(rest, Part{tones::kBaud, false, false});
  return true;
}

void StretchReader::readOther(OtherCells& other, const Part& part) {
  std::swap(cells_, other.cells);
  std::swap(cellEnd_, other.ends);
  read(other.found, part);
  std::swap(cells_, other.cells);
  std::swap(cellEnd_, other.ends);
}

// The bytes that frame well at 1200 baud before framing fails: where the
// frames stop following one another.
std::size_t StretchReader::leadingRun(const frames::Found& found) const {
  std::size_t k = 0;
  while (k + 1 < found.bytes.size() && follows(found, k)) ++k;
  return found.bytes.empty() ? 0 : k + 1;
}

// The runs of equal cells from `from` to `to`, at most `most` of them, and
// how many are not in fours; it stops once more than `misses` are not.
StretchReader::Runs StretchReader::runs(std::size_t from, std::size_t to, std::size_t most, std::size_t misses) const {
  Runs counted;
  to = std::min(to, cells_.size());
  for (std::size_t c = from; c < to && counted.runs < most;) {
    std::size_t end = c;
    while (end < to && cells_[end].value == cells_[c].value) ++end;
    ++counted.runs;
    if (!inFour(end - c) && ++counted.misses > misses) break;
    c = end;
  }
  return counted;
}

// Whether the runs of equal cells from `from` to `to` come in fours (give or
// take one, as the clock wanders): bits of 300 baud, as a reader of 1200
// baud sees them. Noise and 1200-baud data have runs of one and two. A run
// in fours is three cells or more, so where more than one in 57 cells
// begins a run that is not, the runs cannot come in fours 19 times in 20.
bool StretchReader::inFours(std::size_t from, std::size_t to) const {
  to = std::min(to, cells_.size());
  const std::size_t mostMisses = (to - std::min(from, to)) / 57;
  Runs counted = runs(from, to, std::numeric_limits<std::size_t>::max(), mostMisses);
  std::size_t fours = counted.runs - counted.misses;
  return counted.misses <= mostMisses && counted.runs >= 2 * frames::kShortestStretch &&
         fours * 20 >= counted.runs * 19;
}

// Whether the runs of cells before `end` come in fours, four in five of
// the last 64 (every one, in a stretch of fewer than 8): looked at where
// ones begin that may be the carrier. Lenient, as hiss splits runs: runs
// of 1200-baud data are mostly one or two cells long.
bool StretchReader::endsInFours(std::size_t end) const {
  const std::size_t start = firstZero(cells_, 0, end);
  const std::size_t most = 4 * frames::kShortestStretch;
  std::size_t runs = 0, misses = 0;
  for (std::size_t c = end; c > start && runs < most;) {
    std::size_t from = c - 1;
    while (from > start && cells_[from - 1].value == cells_[c - 1].value) --from;
    ++runs;
    if (!inFour(c - from) && ++misses > most / 5) return false;
    c = from;
  }
  return runs >= 8 ? misses * 5 <= runs : runs > 0 && misses == 0;
}

// Whether the first runs of cells from `from` come in fours, all but one:
// a first look that settles a stretch at 1200 baud in a few cells.
bool StretchReader::startsInFours(std::size_t from) const {
  Runs counted = runs(from, cells_.size(), 2 * frames::kShortestStretch, 1);
  return counted.misses <= 1 && counted.runs >= 2 * frames::kShortestStretch;
}

// The cells from `from` to `to`, four at a time, as the cells of 300 baud: each
// the value most of its four hold, as sure as the least sure of them.
void StretchReader::slowCells(std::size_t from, std::size_t to, std::vector<frames::Cell>& cells,
                              std::vector<double>& ends) const {
  cells.clear();
  ends.clear();
  to = std::min(to, cells_.size());
  for (std::size_t c = from; c + kCellsPerSlowBit <= to; c += kCellsPerSlowBit) {
    int ones = 0, faint = 0;
    uint8_t sure = 255;
    for (std::size_t k = c; k < c + kCellsPerSlowBit; ++k) {
      ones += cells_[k].value;
      faint += cells_[k].faint;
      sure = std::min(sure, cells_[k].confidence);
    }
    cells.push_back({static_cast<uint8_t>(2 * ones > static_cast<int>(kCellsPerSlowBit)), sure, cells_[c].from,
                     2 * faint > static_cast<int>(kCellsPerSlowBit)});
    ends.push_back(cellEnd_[c + kCellsPerSlowBit - 1]);
  }
}

// Reads the cells at 300 baud where they do not frame at 1200 (from the
// start, or from where framing fails after a few bytes, as a loader that
// writes "2A 2A" and then its stream at 300 baud does) and come in fours.
// Returns whether it did.
bool StretchReader::readsSlowly(const frames::Found& fast) {
  // Framed bytes in a row at 1200 baud settle the speed, unless the cells
  // come in fours and are explained better at 300 baud: a 300-baud 0xFF is,
  // cell for cell, 0xF8 at 1200 baud and thirty cells of carrier, which no
  // stream of data has.
  if (fast.longestRun >= frames::kShortestStretch && !betterSlowly(fast)) return false;
  // The lead: bytes framed as the filing system's from the stretch's own
  // start bit, one after another, before framing fails.
  const std::size_t start = firstZero(cells_, 0, cells_.size());
  frames::Found lead = frames::frame(cells_, start, Framing{});
  std::size_t leadBytes = !lead.bytes.empty() && lead.byteCell[0] == start ? leadingRun(lead) : 0;
  if (leadBytes >= frames::kShortestStretch) return false;
  auto after = [&lead, start](std::size_t k) {
    return k == 0 ? start : lead.byteCell[k - 1] + static_cast<std::size_t>(Framing{}.bits());
  };
  // A few bytes (down to one) are read at 300 baud where every run of
  // their cells comes in fours, as the image needs each byte at its speed.
  const bool few = runs(after(leadBytes), cells_.size(), 2 * frames::kShortestStretch, cells_.size()).runs <
                   2 * frames::kShortestStretch;
  auto fewInFours = [&] {
    for (std::size_t k = 0; k <= leadBytes; ++k)
      if (allInFours(after(k))) return true;
    return false;
  };
  if (few ? !fewInFours() : !inFours(after(leadBytes), cells_.size())) return false;
  // A 300-baud byte may frame at 1200 baud by chance (0x2A does, as 0x80),
  // so the lead may end in a few such bytes: the cells are read slowly from
  // the start and after each of the lead's bytes, and the reading that
  // frames most bytes in a row is kept. Real bytes of the lead only spoil
  // the first slow bits when read slowly, so of readings that frame as many
  // the one after most of the lead is right; reading after a byte that is
  // not real loses the first slow byte.
  OtherCells best = slowReading(0, cells_.size());
  std::size_t realLead = 0;
  for (std::size_t k = 1; k <= leadBytes; ++k) {
    OtherCells reading = slowReading(after(k), cells_.size());
    if (reading.found.longestRun >= best.found.longestRun) {
      best = std::move(reading);
      realLead = k;
    }
  }
  if (few ? !betterSlowlyFrom(best, after(realLead)) : best.found.longestRun < frames::kShortestStretch) return false;
  if (realLead > 0) {
    // What came at 1200 baud first is the tape's too, and no block: a block
    // does not change its speed.
    ByteStretch before = stretchOf(lead, 0, realLead);
    before.framingName = frames::nameOf(lead.framing, before.bytes);
    before.beforeSpeedChange = true;
    ByteStretch whole = before;
    whole.listed = false;
    out_.handle(whole);
    out_.handle(before);
  }
  readOther(best, Part{tones::kSlowBaud, false, true});
  return true;
}

// Whether the runs of cells from `from` come in fours, every one but one
// that runs into the carrier after them, and there are two at least: a
// lone 0xF8 at 1200 baud (four cells of 0, then ones into the carrier) is
// no 300-baud byte.
bool StretchReader::allInFours(std::size_t from) const {
  std::size_t complete = 0;
  for (std::size_t c = from; c < cells_.size();) {
    std::size_t end = c;
    while (end < cells_.size() && cells_[end].value == cells_[c].value) ++end;
    if (end == cells_.size() && cells_[c].value) break;
    if (!inFour(end - c)) return false;
    ++complete;
    c = end;
  }
  return complete >= 2;
}

// Whether a few bytes' cells from `from`, read at 300 baud, are held by
// the slow frames better than by those at 1200 baud, clearly read: ties,
// and what noise makes, go to 1200 baud.
bool StretchReader::betterSlowlyFrom(const OtherCells& slow, std::size_t from) const {
  if (slow.found.bytes.empty() || slow.found.badFrames > 0) return false;
  std::vector<frames::Cell> rest(cells_.begin() + static_cast<std::ptrdiff_t>(from), cells_.end());
  frames::Found fast = frames::find(rest);
  std::size_t fastCells = fast.bytes.size() * static_cast<std::size_t>(fast.framing.bits());
  std::size_t slowCells =
      slow.found.bytes.size() * static_cast<std::size_t>(slow.found.framing.bits()) * kCellsPerSlowBit;
  if (slowCells <= fastCells) return false;
  for (std::size_t c = from; c < cells_.size(); ++c)
    if (cells_[c].confidence < kClear) return false;
  return true;
}

// Whether the cells, which frame at 1200 baud, are read better at 300: they
// come in fours, and the frames of the 300-baud reading hold more of them
// than those of the 1200-baud one. Ties go to 1200 baud.
bool StretchReader::betterSlowly(const frames::Found& fast) const {
  const std::size_t start = firstZero(cells_, 0, cells_.size());
  if (!inFours(start, cells_.size())) return false;
  OtherCells slow = slowReading(start, cells_.size());
  std::size_t fastCells = fast.bytes.size() * static_cast<std::size_t>(fast.framing.bits());
  std::size_t slowCells =
      slow.found.bytes.size() * static_cast<std::size_t>(slow.found.framing.bits()) * kCellsPerSlowBit;
  return slowCells > fastCells;
}

StretchReader::OtherCells StretchReader::slowReading(std::size_t from, std::size_t to) const {
  OtherCells slow;
  // The phase of the groups: where the first run of zeros, a start bit, begins.
  from = firstZero(cells_, from, cells_.size());
  slowCells(from, to, slow.cells, slow.ends);
  slow.found = frames::find(slow.cells);
  return slow;
}

void StretchReader::read(const frames::Found& all, const Part& part) {
  if (all.bytes.empty()) return;
  // What follows is read from the frames the image holds: none of silence
  // or noise at the ends.
  Frames kept = wholeFrames(all);
  frames::Found found = all;
  found.bytes.assign(all.bytes.begin() + static_cast<std::ptrdiff_t>(kept.first),
                     all.bytes.begin() + static_cast<std::ptrdiff_t>(kept.end));
  found.byteCell.assign(all.byteCell.begin() + static_cast<std::ptrdiff_t>(kept.first),
                        all.byteCell.begin() + static_cast<std::ptrdiff_t>(kept.end));
  found.longestRun = std::min(found.longestRun, found.bytes.size());
  // With no frames left there are no cells before the first either.
  if (found.bytes.empty()) return;
  found.firstCell = found.byteCell.front();
  kept = {0, found.bytes.size()};
  // Cells before the first frame that are no carrier: security cycles, a
  // cycle of the low tone for each 0, two of the high one for each 1.
  auto securityCycles = [&] {
    std::size_t first = firstZero(cells_, 0, found.firstCell);
    // Only a few odd cycles: more cells before the first frame are bits
    // that frame as nothing (a dropout in a block), not a carrier's.
    if (first >= found.firstCell || found.firstCell - first > kMostSecurityCells) return;
    SecurityCycles cycles;
    cycles.from = rounded(cells_[first].from);
    cycles.to = rounded(cells_[found.firstCell].from);
    for (std::size_t c = first; c < found.firstCell; ++c) cycles.cycles += cells_[c].value ? "11" : "0";
    out_.handle(cycles);
  };
  if (found.bytes.size() == 1 && found.badFrames == 0 && found.bytes[0] == tape::kSyncBugFixByte) {
    // The dummy byte, clearly read: noise on a carrier seldom frames at all.
    if (!clearFrame(found, 0)) return;
    securityCycles();
    ByteStretch one = stretchOf(found, 0, 1);
    out_.handle(DummyByte{one.from, one.to, one.bytes[0], part.baud});
    return;
  }
  // The image holds every frame read, whatever the listing makes of them.
  securityCycles();
  // A few frames in a carrier where noise turned a cell or two are no
  // bytes of the tape: noise is seldom framed clearly.
  if (kept.end - kept.first < frames::kShortestStretch && !fewUnclear(found, kept)) return;
  ByteStretch whole = stretchOf(found, kept.first, kept.end);
  whole.baud = part.baud;
  whole.beforeSpeedChange = part.speedChangesAfter;
  whole.listed = false;
  debug_ << "s: stretch of " << whole.bytes.size() << " bytes, " << whole.framingName << ", " << part.baud
         << " baud, at " << whole.from << std::endl;
  out_.handle(whole);
  Block block;
  std::size_t size = blockAt(found, 0, block);
  // For the listing, no data of its own: a block attempt, not whole, at its
  // sync byte, perhaps with a bit that noise turned, as the recovery reader
  // takes it; or one whose sync byte or header was lost (no longer than a
  // block can be); or too few frames.
  if (size == 0 && shape::remainsOfABlock(found.bytes)) return;
  if (size == 0 && found.longestRun < frames::kShortestStretch) return;
  std::size_t at = 0;
  bool afterBlock = false;
  while (size > 0) {
    // Blocks of the filing system's own framing are the block readers' (the
    // standard reader's, which an image keeps as they are; under -r the
    // recovery reader's, which repairs them); this reader gives those of
    // other framings. Their bytes go as a stretch too: the decoder cuts
    // stretches around the blocks it hands over, and a block another reader
    // read (8N2 reads as 8N1) takes its framing from the stretch.
    block.baud = part.baud;
    bool own = block.framing == Framing{} && part.baud == tones::kBaud && part.seen;
    if (!own) {
      debug_ << "s: block " << block.nameText() << " " << std::hex << block.number << std::dec << ", "
             << frames::nameOf(block.framing) << ", " << part.baud << " baud, at " << block.startBitAt << std::endl;
      if (blocks_) out_.handle(BlockRead{block});
      ByteStretch bytes = stretchOf(found, at, at + size);
      bytes.framingName = frames::nameOf(found.framing);
      bytes.baud = part.baud;
      out_.handle(bytes);
    }
    at += size;
    afterBlock = true;
    size = blockAt(found, at, block);
  }
  if (at >= found.bytes.size()) return;
  // What is left: stray bytes after a block, or a stream of its own.
  if (!afterBlock && found.longestRun < frames::kShortestStretch) return;
  std::size_t end = found.bytes.size();
  if (afterBlock && end - at < frames::kShortestStretch) {
    // A few bytes after a block are stray bytes only where they are clear:
    // the signal's fall into silence after a block frames as a byte now
    // and then.
    end = at;
    while (end < found.bytes.size() && clearFrame(found, end)) ++end;
    if (end == at) return;
  }
  ByteStretch rest = stretchOf(found, at, end);
  rest.afterBlock = afterBlock;
  rest.baud = part.baud;
  rest.beforeSpeedChange = part.speedChangesAfter;
  debug_ << "s: " << rest.bytes.size() << " bytes, " << rest.framingName << ", " << part.baud << " baud, at " << rest.from
         << std::endl;
  out_.handle(rest);
}
