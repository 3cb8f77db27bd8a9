#include "decoder/blocks/recovery_reader.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <ostream>

#include "decoder/blocks/block_shape.h"
#include "decoder/blocks/checksum_repair.h"
#include "decoder/blocks/crc16.h"

namespace {

// Where the framing is taken for lost: so many bytes in a row whose start
// and stop bits are both clearly wrong.
constexpr int kMostBadFrames = 3;
// Where the signal is taken for gone: so many bits in a row with nothing of
// either tone in them (80 ms at 1200 baud).
constexpr int kMostFaintBits = 96;
// The periods of a leader's high tone its level is measured over (the 40
// bits that make a leader), and the samples of a buffer kept for a leader
// that goes on into the next.
constexpr double kLevelPeriods = 80;
constexpr std::size_t kTailSamples = 8192;
// A carrier of this many bits is enough for the stretches' head to look for
// the next byte on it: protected tapes keep their carriers short.
constexpr int kStretchLeaderBits = 16;
// A frame that goes wrong with so many bits in it and the byte before it
// in which the tones hold less than kDropoutShare of the energy follows a
// dropout: the undecided bits of a dropout under hiss at 14 dB hold 0.1 to
// 0.6 of it, those of a recording under hiss at 10 dB mostly 0.6 to 0.9.
// The bits after one are framed again over so many bits once nine in ten
// of them are clear, or over the latest so many of at most kMostHeldBits.
constexpr float kDropoutShare = 0.7f;
constexpr int kGoneForDropout = 2;
constexpr std::size_t kReframeBits = 80;
constexpr std::size_t kMostHeldBits = 240;
// At most so many bytes are taken for passed over in one dropout.
constexpr std::ptrdiff_t kMostUnreadBytes = 16;
// So many bytes read from the carrier in a row end a block.
constexpr int kCarrierBytes = 2;
// A bit read clearly enough to count against the framing.
constexpr uint8_t kClear = 128;
constexpr float kFaint = 0.08f;
// An attempt of so many bytes or more tells hiss from a block by how
// clearly its bits were read.
constexpr std::size_t kLeastBytesForHiss = 4;

int64_t rounded(double position) { return static_cast<int64_t>(std::llround(position)); }

}  // namespace

RecoveryReader::RecoveryReader(std::ostream& debug, TapeSink& out, Reads reads, const ToneFormat& format)
    : debug_(debug), out_(out), reads_(reads), framing_(format.framing), demodulator_(debug, format) {
  if (reads.blocks) demodulator_.addHead(StartRule{}, *this);
  if (reads.stretches) {
    stretches_ = std::make_unique<StretchReader>(debug, out, reads.blocks && !reads.copies);
    // Any byte after a carrier, however short the carrier; where the block
    // head reads the same cells, its bits.
    demodulator_.addHead(StartRule{StartRule::Kind::AnyByte, kStretchLeaderBits}, *stretches_, true);
  }
}

RecoveryReader::~RecoveryReader() = default;

std::unique_ptr<SampleReader> RecoveryReader::make(std::ostream& debug, TapeSink& out) {
  return std::make_unique<RecoveryReader>(debug, out);
}

std::unique_ptr<SampleReader> RecoveryReader::makeForImages(std::ostream& debug, TapeSink& out) {
  return std::make_unique<RecoveryReader>(debug, out, Reads{false, true});
}

ReaderMaker RecoveryReader::makeForCopies(bool everyByte) {
  return [everyByte](std::ostream& debug, TapeSink& out) {
    return std::make_unique<RecoveryReader>(debug, out, Reads{true, everyByte, true});
  };
}

void RecoveryReader::restart(int64_t first, int fileRate) {
  first_ = first;
  tail_.clear();
  tailEnd_ = first;
  buffer_ = nullptr;
  bufferFirst_ = bufferEnd_ = first;
  reading_ = false;
  demodulator_.restart(first, fileRate);
}

void RecoveryReader::samples(const float* x, int count, int64_t first) {
  buffer_ = x;
  bufferFirst_ = first;
  bufferEnd_ = first + count;
  demodulator_.samples(x, count, first);
  // A leader found in the next buffer may have begun in this one.
  std::size_t kept = std::min<std::size_t>(kTailSamples, static_cast<std::size_t>(count));
  tail_.assign(x + count - kept, x + count);
  tailEnd_ = bufferEnd_;
  buffer_ = nullptr;
}

const float* RecoveryReader::sampleAt(int64_t position) const {
  if (buffer_ && position >= bufferFirst_ && position < bufferEnd_) return buffer_ + (position - bufferFirst_);
  int64_t tailFirst = tailEnd_ - static_cast<int64_t>(tail_.size());
  if (position >= tailFirst && position < tailEnd_) return tail_.data() + (position - tailFirst);
  return nullptr;
}

// The leader's peak-to-peak level, in sample codes, from the high tone's
// part of the samples before `to`: the amplitude of that frequency over
// whole periods, so that noise and hum, which the standard reader's
// extremes would count, do not.
int RecoveryReader::leaderLevel(double to, double period) const {
  auto end = static_cast<int64_t>(to);
  double periods = std::floor(std::min<double>(kLevelPeriods, static_cast<double>(kTailSamples) / period));
  auto n = static_cast<int64_t>(std::lround(periods * period));
  if (n <= 0 || !sampleAt(end - n) || !sampleAt(end - 1)) return 0;
  // Mixed down by a phasor that turns once a period.
  std::complex<double> sum = 0, phasor = 1;
  const std::complex<double> turn = std::polar(1.0, -2 * 3.14159265358979323846 / period);
  for (int64_t k = 0; k < n; ++k) {
    sum += static_cast<double>(*sampleAt(end - n + k)) * phasor;
    phasor *= turn;
  }
  return static_cast<int>(std::lround(2 * 2 * std::abs(sum) / static_cast<double>(n)));
}

void RecoveryReader::finish(int64_t end) {
  if (reading_) fail(Failure::RecordingEnded, "end of file", static_cast<double>(end));
  if (stretches_) stretches_->finish();
}

void RecoveryReader::leaderFound(double at, double to, double period) {
  debug_ << "r: leader at " << rounded(at) << std::endl;
  out_.handle(Calibration{rounded(at), static_cast<float>(period / 2), leaderLevel(to, period), false});
}

void RecoveryReader::startBit(const SoftBit& bit) {
  block_ = Block();
  block_.startBitAt = rounded(bit.from);
  progress_ = {};
  reading_ = true;
  part_ = Part::Sync;
  partBytes_ = 0;
  bitInByte_ = 1;  // the sync byte's start bit is this one
  value_ = 0;
  extraStopBits_ = 0;
  badFrames_ = 0;
  faintBits_ = 0;
  startWasOne_ = false;
  carrierBytes_ = 0;
  goneInByte_ = 0;
  goneBefore_ = 0;
  lastGoodByte_ = -1;
  replaying_ = false;
  reframing_ = false;
  held_.clear();
  debug_ << "r: start bit at " << block_.startBitAt << std::endl;
}

RecoveryReader::Next RecoveryReader::bit(const SoftBit& bit) {
  if (!reading_) return Next::Leader;
  if (!reframing_) return frameBit(bit);
  // After a dropout the clock may have slipped: the bits are held until
  // enough clear frames have come to say where the bytes begin again.
  held_.push_back(bit);
  return frameAgain();
}

RecoveryReader::Next RecoveryReader::frameAgain() {
  auto frame = static_cast<std::size_t>(framing_.bits());
  std::size_t clear = 0;
  // The clear bits at the end, never the byte whose frame went wrong.
  std::size_t window = std::max(frame, held_.size() >= kReframeBits ? held_.size() - kReframeBits : 0);
  for (std::size_t i = window; i < held_.size(); ++i) clear += held_[i].confidence >= kClear;
  if (held_.size() < kReframeBits + 2 * frame ||
      (10 * clear < 9 * (held_.size() - window) && held_.size() < kMostHeldBits))
    return Next::Bit;
  // The phase at which the most frames of the clear bits at the end have a
  // start bit 0 and a stop bit 1.
  int best = -1, bestScore = -1, second = -1;
  for (std::size_t phase = 0; phase < frame; ++phase) {
    int score = 0;
    for (std::size_t i = phase; i + frame <= held_.size(); i += frame)
      if (i >= window) score += held_[i].value == 0 && held_[i + frame - 1].value == 1;
    if (score > bestScore) {
      second = bestScore;
      bestScore = score;
      best = static_cast<int>(phase);
    } else if (score > second) {
      second = score;
    }
  }
  std::size_t frames = kReframeBits / frame;
  std::size_t phase = 0;
  if (bestScore >= static_cast<int>(frames) - 2 && bestScore >= second + 2) phase = static_cast<std::size_t>(best);
  debug_ << "r: bits after a dropout framed again at " << rounded(held_[phase].from) << " (" << phase
         << " bits on, " << bestScore << " of " << frames << " frames)" << std::endl;
  // The bytes are read as ever again from the first frame of the clear
  // bits that is framed well; the bits before it are the dropout's.
  std::size_t sure = phase;
  while (sure + frame <= held_.size() &&
         (sure < window || held_[sure].value != 0 || held_[sure + frame - 1].value != 1))
    sure += frame;
  if (sure + frame > held_.size()) sure = phase;
  std::vector<SoftBit> held;
  held.swap(held_);
  reframing_ = false;
  // Which byte of the block the first frame is is a matter of time: the
  // bytes since the last byte read well before the dropout, at the pace of
  // those before it. Bytes the clock passed over are unread.
  if (lastGoodByte_ >= 0) {
    auto good = static_cast<std::size_t>(lastGoodByte_);
    double perByte = good > 0 ? static_cast<double>(block_.byteAt[good] - block_.byteAt[0]) / static_cast<double>(good)
                              : static_cast<double>(frame) * block_.bitLength;
    auto due = static_cast<std::ptrdiff_t>(good) +
               std::lround((held[phase].from - static_cast<double>(block_.byteAt[good])) / perByte);
    std::ptrdiff_t missing = due - static_cast<std::ptrdiff_t>(block_.byteAt.size());
    for (; missing > 0 && missing <= kMostUnreadBytes; --missing) {
      Next next = pushByte(0, true);
      if (next != Next::Bit || !reading_) return next;
    }
  }
  // The frames of the dropout are its bytes as they were read, on the grid
  // the clear frames after them keep.
  for (std::size_t i = phase; i < sure; i += frame) {
    value_ = 0;
    for (int b = 0; b < framing_.dataBits; ++b) {
      const SoftBit& data = held[i + 1 + static_cast<std::size_t>(b)];
      if (data.value) value_ |= 1u << b;
      confidences_[b] = data.confidence;
    }
    byteStart_ = held[i + 1].from;
    lastBitEnd_ = held[i + frame - 1].to;
    Next next = pushByte(static_cast<uint8_t>(value_), false);
    if (next != Next::Bit || !reading_) return next;
  }
  // The bits held are framed as they come, but none of them is taken for
  // another dropout: that would hold them again.
  goneBefore_ = 0;
  replaying_ = true;
  for (std::size_t i = sure; i < held.size(); ++i) {
    Next next = frameBit(held[i]);
    if (next != Next::Bit || !reading_) {
      replaying_ = false;
      return next;
    }
  }
  replaying_ = false;
  return Next::Bit;
}

RecoveryReader::Next RecoveryReader::frameBit(const SoftBit& bit) {
  lastBitEnd_ = bit.to;
  faintBits_ = bit.share < kFaint ? faintBits_ + 1 : 0;
  if (faintBits_ >= kMostFaintBits) return fail(Failure::StopBitMissing, "signal lost", bit.to);
  bool clearOne = bit.value == 1 && bit.confidence >= kClear;
  bool clearZero = bit.value == 0 && bit.confidence >= kClear;
  goneInByte_ += bit.share < kDropoutShare;
  if (bitInByte_ == 0) {
    // A start bit is due. One clear 1 before it is a surplus stop bit, as
    // the standard reader allows; anything else is taken for the start bit.
    if (clearOne && extraStopBits_ == 0) {
      ++extraStopBits_;
      return Next::Bit;
    }
    frame_[0] = bit;
    frameCells_ = 1;
    badFrames_ = clearOne ? badFrames_ + 1 : badFrames_;
    startWasOne_ = clearOne;
    bitInByte_ = 1;
    value_ = 0;
    return Next::Bit;
  }
  if (frameCells_ < frame_.size()) frame_[frameCells_++] = bit;
  if (bitInByte_ <= framing_.dataBits) {
    if (bitInByte_ == 1) byteStart_ = bit.from;
    block_.bitLength = static_cast<float>(bit.to - bit.from);
    if (bit.value) value_ |= 1u << (bitInByte_ - 1);
    confidences_[bitInByte_ - 1] = bit.confidence;
    ++bitInByte_;
    return Next::Bit;
  }
  // A parity bit decides nothing here: the checksum does.
  if (framing_.parity != Framing::Parity::None && bitInByte_ == framing_.dataBits + 1) {
    ++bitInByte_;
    return Next::Bit;
  }
  // The stop bits: the first counts for the framing, the others come with it.
  int stopBit = bitInByte_ - framing_.dataBits - (framing_.parity != Framing::Parity::None ? 1 : 0);
  if (stopBit < framing_.stopBits) {
    ++bitInByte_;
    return Next::Bit;
  }
  int gone = goneInByte_ + goneBefore_;
  goneBefore_ = goneInByte_;
  goneInByte_ = 0;
  bool slipped = false;
  if (!clearZero) {
    badFrames_ = 0;
  } else if (gone >= kGoneForDropout && !replaying_ && (part_ == Part::Data || part_ == Part::DataCrc)) {
    // A frame gone wrong just after bits the tones had all but left: a
    // dropout, after which the clock may be a bit or more out: this
    // byte's bits and those that follow are framed again.
    slipped = true;
  } else if (++badFrames_ >= kMostBadFrames) {
    return fail(Failure::StopBitMissing, "expected stop bit (1)", bit.from);
  }
  if (slipped) {
    // The byte waits, its bits held with those that follow.
    bitInByte_ = 0;
    extraStopBits_ = 0;
    reframing_ = true;
    held_.assign(frame_.begin(), frame_.begin() + static_cast<std::ptrdiff_t>(frameCells_));
    return Next::Bit;
  }
  // Bytes of nothing but ones whose start bit was one too are the carrier:
  // the block (or what looked like one) has ended.
  carrierBytes_ = startWasOne_ && value_ == 0xFF ? carrierBytes_ + 1 : 0;
  if (carrierBytes_ >= kCarrierBytes) return fail(Failure::StartBitMissing, "the carrier is back", bit.from);
  bitInByte_ = 0;
  extraStopBits_ = 0;
  if (goneBefore_ == 0 && !clearZero && part_ != Part::Sync)
    lastGoodByte_ = static_cast<std::ptrdiff_t>(block_.byteAt.size());
  return pushByte(static_cast<uint8_t>(value_), false);
}

RecoveryReader::Next RecoveryReader::pushByte(uint8_t value, bool unread) {
  block_.tapeBytes.push_back(value);
  if (unread)
    std::fill(confidences_, confidences_ + 8, uint8_t{0});
  else
    std::fill(confidences_ + framing_.dataBits, confidences_ + 8, uint8_t{255});
  block_.confidence.insert(block_.confidence.end(), confidences_, confidences_ + 8);
  block_.byteAt.push_back(rounded(unread ? lastBitEnd_ : byteStart_));
  return byteRead(value);
}

// One byte more of the block.
RecoveryReader::Next RecoveryReader::byteRead(uint8_t value) {
  ++partBytes_;
  switch (part_) {
    case Part::Sync:
      // The demodulator found the start bit by the sync byte's pattern, so
      // a bit of it that noise turned is no reason to give the block up.
      // 0xAA is one bit from it too, and is also the dummy byte before a
      // file's first block: that one the carrier follows.
      afterDummyByte_ = value == tape::kSyncBugFixByte;
      if (shape::nearlySync(value)) {
        value = tape::kSyncByte;
        block_.tapeBytes.back() = value;
      }
      if (value != tape::kSyncByte) {
        debug_ << "r: bad sync byte " << std::hex << static_cast<unsigned>(value) << std::dec << std::endl;
        fail(value == tape::kSyncBugFixByte ? Failure::SyncBugFixByte : Failure::BadSyncByte,
             "bad sync byte", lastBitEnd_);
        // Most likely the leader faltered: the start bit may be still to come.
        return Next::OnTheLeader;
      }
      part_ = Part::Name;
      partBytes_ = 0;
      return Next::Bit;
    case Part::Name:
      if (partBytes_ == 1 && afterDummyByte_ && value == 0xFF) {
        // The carrier after the dummy byte, read as a byte: the start bit
        // is still to come.
        debug_ << "r: dummy byte" << std::endl;
        fail(Failure::SyncBugFixByte, "dummy byte", lastBitEnd_);
        return Next::OnTheLeader;
      }
      if (value == 0) {
        part_ = Part::Header;
        partBytes_ = 0;
        return Next::Bit;
      }
      if (partBytes_ > static_cast<std::size_t>(tape::kMaxNameLength))
        return fail(Failure::NameTooLong, "filename too long", lastBitEnd_);
      block_.name[partBytes_ - 1] = static_cast<char>(value);
      ++progress_.nameCharacters;
      return Next::Bit;
    case Part::Header: {
      if (partBytes_ < tape::kHeaderAfterName) {
        // Each listed field is known once its last byte is in.
        static constexpr std::size_t kFieldEnds[] = {tape::kExecAt, tape::kNumberAt, tape::kLengthAt,
                                                     tape::kFlagAt, tape::kNextAt};
        for (std::size_t end : kFieldEnds)
          if (partBytes_ == end) ++progress_.fields;
        return Next::Bit;
      }
      // The header is whole: its checksum, repaired where it can be, then
      // its fields from the bytes kept.
      block_.dataOffset = static_cast<uint32_t>(block_.tapeBytes.size());
      block_.headerVerdict = Verdict::Holds;
      if (!block_.headerBytesHold()) {
        mend(true, 1, block_.tapeBytes.size() - 1);
        block_.headerVerdict = block_.headerBytesHold() ? Verdict::Repaired : Verdict::Fails;
      }
      block_.fieldsFromHeader();
      partBytes_ = 0;
      if (block_.length == 0) return complete(lastBitEnd_);
      part_ = Part::Data;
      return Next::Bit;
    }
    case Part::Data:
      if (partBytes_ == block_.length) {
        part_ = Part::DataCrc;
        partBytes_ = 0;
      }
      return Next::Bit;
    case Part::DataCrc:
      if (partBytes_ < 2) return Next::Bit;
      block_.dataCrc = tape::storedChecksum(block_.tapeBytes.data() + block_.tapeBytes.size() - tape::kCrcSize);
      return complete(lastBitEnd_);
  }
  return Next::Leader;
}

RecoveryReader::Next RecoveryReader::complete(double at) {
  reading_ = false;
  block_.endAt = rounded(at);
  if (block_.length > 0) {
    uint16_t calculated = crc16(block_.data(), block_.length);
    block_.dataVerdict = Verdict::Holds;
    if (calculated != block_.dataCrc) {
      debug_ << std::hex << "r: data crc failed (read " << block_.dataCrc << ", calculated " << calculated
             << ")" << std::dec << std::endl;
      mend(false, block_.dataOffset, std::size_t{block_.length} + 2);
      std::size_t crcAt = block_.dataOffset + block_.length;
      block_.dataCrc = tape::storedChecksum(block_.tapeBytes.data() + crcAt);
      block_.dataVerdict = crc16(block_.data(), block_.length) == block_.dataCrc ? Verdict::Repaired : Verdict::Fails;
    }
  }
  debug_ << "r: block " << block_.nameText() << " " << std::hex << block_.number << std::dec << " ends at "
         << block_.endAt << std::endl;
  out_.handle(BlockRead{block_});
  return Next::Leader;
}

// Tries the repair on a span of the block's bytes, which ends in its CRC,
// and applies it, writing each bit it changed to the log. The header's bytes
// count from the sync byte, the data's from its first byte.
void RecoveryReader::mend(bool header, std::size_t from, std::size_t count) {
  // A copy for a merge stays as read: what mends it is the vote over the
  // takes, as for the standard reader's copies.
  if (reads_.copies) return;
  std::vector<repair::BitIndex> flips =
      repair::mend(block_.tapeBytes.data() + from, count, block_.confidence.data() + 8 * from);
  for (const repair::BitIndex& flip : flips) {
    std::size_t byte = from + flip.byte;
    block_.tapeBytes[byte] ^= static_cast<uint8_t>(1u << flip.bit);
    uint32_t counted = static_cast<uint32_t>(header ? byte : flip.byte);
    int64_t at = block_.byteAt[byte] + static_cast<int64_t>(std::llround(flip.bit * double{block_.bitLength}));
    block_.repairs.push_back({header, counted, flip.bit, at});
    debug_ << "r: " << (header ? "header" : "data") << " bit repaired: byte " << counted << " bit " << flip.bit
           << " at " << at << std::endl;
  }
}

// Whether what was read since the start bit is hiss where the tape fell
// silent, framed by chance: most of its bits unclear, over enough bytes to
// tell. A damaged block's bits are mostly clear up to the damage.
bool RecoveryReader::hiss() const {
  if (block_.tapeBytes.size() < kLeastBytesForHiss) return false;
  std::size_t clear = 0;
  for (uint8_t c : block_.confidence) clear += c >= kClear;
  return 2 * clear < block_.confidence.size();
}

RecoveryReader::Next RecoveryReader::fail(Failure why, const char* message, double at) {
  reading_ = false;
  debug_ << "r: " << message << " at " << rounded(at) << std::endl;
  if (hiss()) {
    debug_ << "r: hiss, no block, from " << block_.startBitAt << std::endl;
    return Next::Leader;
  }
  out_.handle(FailedAttempt{block_, progress_, why, block_.startBitAt, rounded(at)});
  return Next::Leader;
}
