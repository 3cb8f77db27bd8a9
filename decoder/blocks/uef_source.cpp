#include "decoder/blocks/uef_source.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include "decoder/blocks/crc16.h"
#include "decoder/blocks/frame_finder.h"
#include "decoder/input/image_bytes.h"
#include "decoder/input/little_endian.h"
#include "decoder/input/uef_chunks.h"
#include "decoder/input/uef_format.h"

namespace {

// The most bytes of a stretch of data held before a part of it is handed
// on: a chunk may claim gigabytes.
constexpr std::size_t kMostStretchBytes = 1 << 20;
// The largest chunk of information copied through; a larger one is passed
// over, and counted.
constexpr uint32_t kMostCopiedChunk = 1 << 16;
constexpr uint8_t kFullConfidence = 255;
// The most explicit bits framed at once.
constexpr std::size_t kMostBits = std::size_t{1} << 22;
// The most bytes a block can have: a sync byte, a name and its zero, the
// header, 256 bytes of data (a few more, as a damaged length claims) and
// the checksum.
constexpr std::size_t kLongestBlock = 1 + tape::kMaxNameLength + 1 + tape::kHeaderAfterName + 2 * tape::kMostBlockData + tape::kCrcSize;

bool informationChunk(uint16_t id) {
  return id <= uef::kLastInformationChunk || id == uef::kPositionMarkerChunk || id == uef::kTapeSetChunk ||
         id == uef::kTapeSideChunk;
}

}  // namespace

bool UefTape::plainImage(const std::string& firstBytes) {
  return firstBytes.size() >= sizeof uef::kMagic && std::memcmp(firstBytes.data(), uef::kMagic, sizeof uef::kMagic) == 0;
}

bool UefTape::gzipImage(const std::string& firstBytes) {
  return firstBytes.size() >= 2 && static_cast<uint8_t>(firstBytes[0]) == 0x1F &&
         static_cast<uint8_t>(firstBytes[1]) == 0x8B;
}

UefTape::UefTape(std::istream& image, bool gzip, bool recovery, std::ostream& debug)
    : image_(image), gzip_(gzip), recovery_(recovery), debug_(debug) {}

UefTape::~UefTape() = default;

// One reading of the image: the tape's clock, the pulses of its rendering,
// and the stream of framed bytes between carriers read into blocks.
class UefTape::Reading {
 public:
  Reading(const RecordingStart& start, TapeSink& out, const SignalTaps& taps, bool recovery, std::ostream& debug)
      : out_(out), pulseSink_(taps.pulses), recovery_(recovery), debug_(debug) {
    origin_ = static_cast<double>(start.firstPosition) + 1;
    pulseEnd_ = position();
  }

  void chunk(UefChunks& chunks, const UefChunks::Chunk& c) {
    uint8_t small[8] = {};
    auto smallBody = [&](std::size_t need) {
      std::size_t got = chunks.body(small, std::min<std::size_t>(need, sizeof small));
      return got == need;
    };
    switch (c.id) {
      case uef::kDataChunk:
        bytes(chunks, Framing{});
        return;
      case uef::kFramedDataChunk: {
        if (!smallBody(3)) return;
        Framing framing;
        framing.dataBits = small[0] == 7 ? 7 : 8;
        framing.parity = small[1] == 'E' ? Framing::Parity::Even : small[1] == 'O' ? Framing::Parity::Odd : Framing::Parity::None;
        int stops = static_cast<int8_t>(small[2]);
        framing.stopBits = std::max(1, std::abs(stops));
        bytes(chunks, framing);
        return;
      }
      case uef::kBitsChunk:
        bits(chunks);
        return;
      case uef::kCarrierChunk:
        if (!smallBody(2)) return;
        carrier(readLittle(small, 2));
        return;
      case uef::kDummyByteCarrierChunk:
        if (!smallBody(4)) return;
        carrier(readLittle(small, 2));
        dummyByte();
        carrier(readLittle(small + 2, 2));
        return;
      case uef::kIntegerGapChunk:
        if (!smallBody(2)) return;
        gap(readLittle(small, 2) / (2 * baseHz_));
        return;
      case uef::kGapChunk: {
        if (!smallBody(4)) return;
        uint32_t bits = readLittle(small, 4);
        float seconds;
        std::memcpy(&seconds, &bits, sizeof seconds);
        if (std::isfinite(seconds) && seconds > 0) gap(std::min<double>(seconds, 24 * 3600.0));
        return;
      }
      case uef::kBaseFrequencyChunk: {
        if (!smallBody(4)) return;
        uint32_t bits = readLittle(small, 4);
        float hz;
        std::memcpy(&hz, &bits, sizeof hz);
        if (std::isfinite(hz) && hz >= 100 && hz <= 10000) {
          fold();
          baseHz_ = hz;
        }
        return;
      }
      case uef::kSecurityChunk:
        security(chunks);
        return;
      case uef::kBaudChunk:
        if (!smallBody(2)) return;
        speed(static_cast<int>(readLittle(small, 2)));
        return;
      case uef::kPhaseChunk:
        return;  // the rendering's phase: nothing on the tape changes
      default:
        break;
    }
    if (informationChunk(c.id) && c.size <= kMostCopiedChunk) {
      ImageChunk copy;
      copy.id = c.id;
      copy.body.resize(c.size);
      copy.body.resize(chunks.body(copy.body.data(), c.size));
      if (copy.body.size() == c.size) out_.handle(copy);
      return;
    }
    ++skipped_;
    debug_ << "u: chunk " << uef::idText(c.id) << " at byte " << c.at << " passed over" << std::endl;
  }

  // The image has ended (or a fault ended it) at the current position.
  RecordingEnd end() {
    breakStream();
    flushPulses();
    if (skipped_ > 0) debug_ << "u: " << skipped_ << (skipped_ == 1 ? " chunk" : " chunks") << " passed over" << std::endl;
    RecordingEnd end;
    end.end = position();
    end.blocks = blocks_;
    return end;
  }

 private:
  // The clock: every length on the tape but a gap's is a whole number of
  // quarter cycles of the base frequency (half a cycle of the high tone),
  // so positions count them from the latest gap or change of frequency,
  // and come out the same whether pulses are made or not.
  double quarter() const { return UefTape::kRate / baseHz_ / 4; }
  double exact() const { return origin_ + static_cast<double>(quarters_) * quarter(); }
  int64_t position() const { return static_cast<int64_t>(std::llround(exact())); }
  // A new origin for the clock, where it stands.
  void fold() {
    origin_ = exact();
    quarters_ = 0;
    pulseQuarters_ = 0;
  }
  // Samples of the rendering a cycle of the base frequency lasts, and a bit.
  double cycle() const { return 4 * quarter(); }
  int quartersPerBit() const { return 4 * static_cast<int>(uef::kBaseHz) / baud_; }
  double bitTime() const { return quartersPerBit() * quarter(); }

  // The rendering's pulses: each half cycle is one, of so many quarters.
  void pulse(int quarters) {
    pulseQuarters_ += quarters;
    if (!pulseSink_) return;
    auto end = static_cast<int64_t>(std::llround(origin_ + static_cast<double>(pulseQuarters_) * quarter()));
    if (end > pulseEnd_) pulses_.push_back(static_cast<uint64_t>(end - pulseEnd_));
    pulseEnd_ = std::max(pulseEnd_, end);
    if (pulses_.size() >= 4096) flushPulses();
  }
  // A silence is one pulse.
  void silentPulse(int64_t end) {
    if (pulseSink_ && end > pulseEnd_) pulses_.push_back(static_cast<uint64_t>(end - pulseEnd_));
    pulseEnd_ = std::max(pulseEnd_, end);
  }
  void flushPulses() {
    if (pulseSink_ && !pulses_.empty()) pulseSink_->handle(PulseBatch{pulses_, true});
    pulses_.clear();
  }
  // Cycles of the high tone (two quarters each) or the low (four).
  void cycles(int64_t count, bool high) {
    int half = high ? 1 : 2;
    if (pulseSink_)
      for (int64_t i = 0; i < 2 * count; ++i) pulse(half);
    else
      pulseQuarters_ += 2 * count * half;
    quarters_ += 2 * count * half;
  }
  void bit(int value) {
    int perBit = static_cast<int>(uef::kBaseHz) / baud_;  // cycles of the base frequency
    cycles(value ? 2 * perBit : perBit, value != 0);
  }

  void calibrate() {
    if (calibrated_ && calibratedHz_ == baseHz_) return;
    Calibration calibration;
    calibration.at = position();
    calibration.flankDistance = static_cast<float>(cycle() / 4);  // half a cycle of the high tone
    calibration.first = !calibrated_;
    calibrated_ = true;
    calibratedHz_ = baseHz_;
    out_.handle(calibration);
  }

  void carrier(uint32_t count) {
    breakStream();
    calibrate();
    int64_t from = position();
    cycles(count, true);
    out_.handle(ToneStretch{from, position(), count});
  }

  void gap(double seconds) {
    breakStream();
    int64_t from = position();
    origin_ = exact() + seconds * UefTape::kRate;
    quarters_ = pulseQuarters_ = 0;
    silentPulse(position());
    out_.handle(SilenceStretch{from, position(), seconds});
  }

  void speed(int baud) {
    if (baud != 1200 && baud != 300) return;
    // Bytes that run into a change of speed with no carrier between are a
    // loader's ("2A 2A" before its stream at 300 baud): a block the stream
    // was cut in by the change is no block.
    speedChanges_ = baud != baud_;
    breakStream();
    speedChanges_ = false;
    baud_ = baud;
    out_.handle(SpeedChange{position(), baud});
  }

  void dummyByte() {
    int64_t from = position();
    frame(tape::kSyncBugFixByte, Framing{});
    out_.handle(DummyByte{from, position(), tape::kSyncBugFixByte});
  }

  void security(UefChunks& chunks) {
    uint8_t head[5];
    if (chunks.body(head, 5) < 5) return;
    breakStream();
    uint32_t count = readLittle(head, 3);
    SecurityCycles cycles;
    cycles.from = position();
    cycles.firstIsHalf = head[3] == 'P';
    cycles.lastIsHalf = head[4] == 'P';
    uint8_t byte = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (i % 8 == 0 && chunks.body(&byte, 1) < 1) break;
      bool high = byte >> (7 - i % 8) & 1;
      cycles.cycles += high ? '1' : '0';
      int halfCycle = high ? 1 : 2;  // in quarters
      bool half = (i == 0 && cycles.firstIsHalf) || (i + 1 == count && cycles.lastIsHalf);
      pulse(halfCycle);
      if (!half) pulse(halfCycle);
      quarters_ += half ? halfCycle : 2 * halfCycle;
    }
    cycles.to = position();
    if (!cycles.cycles.empty()) out_.handle(cycles);
  }

  // Bytes of a data chunk, framed so, into the stream.
  void bytes(UefChunks& chunks, const Framing& framing) {
    if (!(framing == streamFraming_)) breakStream();
    streamFraming_ = framing;
    uint8_t buffer[4096];
    for (;;) {
      std::size_t got = chunks.body(buffer, sizeof buffer);
      for (std::size_t i = 0; i < got; ++i) {
        int64_t from = position();
        frame(buffer[i], framing);
        byte(buffer[i], from);
      }
      if (got < sizeof buffer) return;
    }
  }

  // Explicit bits: framed here as the reader of every framed byte frames
  // the cells it reads, in whichever of the serial chip's framings fits.
  void bits(UefChunks& chunks) {
    uint8_t unused = 0;
    if (chunks.body(&unused, 1) < 1) return;
    std::vector<frames::Cell> cells;
    uint8_t buffer[4096];
    std::size_t got = chunks.body(buffer, sizeof buffer);
    while (got > 0) {
      uint8_t next[4096];
      std::size_t more = chunks.body(next, sizeof next);
      for (std::size_t i = 0; i < got; ++i) {
        int count = more == 0 && i + 1 == got ? 8 - std::min<int>(unused, 8) : 8;
        for (int b = 0; b < count; ++b) {
          if (cells.size() >= kMostBits) frameBits(cells);
          int value = buffer[i] >> b & 1;
          cells.push_back({static_cast<uint8_t>(value), kFullConfidence, exact()});
          bit(value);
        }
      }
      std::memcpy(buffer, next, more);
      got = more;
    }
    frameBits(cells);
  }
  void frameBits(std::vector<frames::Cell>& cells) {
    frames::Found found = frames::find(cells);
    if (!found.bytes.empty() && !(found.framing == streamFraming_)) breakStream();
    if (!found.bytes.empty()) streamFraming_ = found.framing;
    for (std::size_t k = 0; k < found.bytes.size(); ++k)
      byte(found.bytes[k], static_cast<int64_t>(std::llround(cells[found.byteCell[k]].from)));
    cells.clear();
  }

  void frame(uint8_t value, const Framing& framing) {
    if (!pulseSink_) {
      // Only the clock moves: a frame's bits all last as long.
      quarters_ += framing.bits() * quartersPerBit();
      pulseQuarters_ = quarters_;
      return;
    }
    bit(0);
    int ones = 0;
    for (int b = 0; b < framing.dataBits; ++b) {
      int v = value >> b & 1;
      ones += v;
      bit(v);
    }
    if (framing.parity != Framing::Parity::None)
      bit((ones % 2 == 1) == (framing.parity == Framing::Parity::Even) ? 1 : 0);
    for (int s = 0; s < framing.stopBits; ++s) bit(1);
  }

  // The stream: the bytes between two carriers, gaps or other breaks, each
  // with where its frame began, read into blocks once it is whole (or too
  // long to hold, less a block's worth at its end).
  void byte(uint8_t value, int64_t from) {
    stream_.push_back(value);
    streamAt_.push_back(from);
    streamEnd_ = position();
    if (stream_.size() >= kMostStretchBytes) readStream(false);
  }

  // Where the byte after `i` of the stream begins.
  int64_t endOf(std::size_t i) const { return i + 1 < streamAt_.size() ? streamAt_[i + 1] : streamEnd_; }

  // A block at byte `from` of the stream: Whole (its bytes run to `end`),
  // NameTooLong, or Cut (the stream ends inside it).
  using Attempt = tape::Extent::Kind;
  Attempt blockAt(std::size_t from, std::size_t& end) const {
    tape::Extent extent = tape::extentAt(stream_, from);
    // An empty name is none, as the block readers have it.
    if (extent.nameEnd == from + 1 && extent.nameEnd < stream_.size()) {
      end = from + 2;
      return Attempt::NameTooLong;
    }
    end = extent.end;
    return extent.kind;
  }

  // Reads the stream held into blocks, failed attempts and the bytes in no
  // block. Under -r, as the recovery reader lists a long stretch of data
  // as one, an attempt that fails inside such a stretch is one of its
  // bytes; else it fails as the block reader's would, and the rest of the
  // stream is not looked at for blocks (a recording would need a carrier
  // to calibrate again).
  void readStream(bool whole) {
    std::size_t keep = whole ? 0 : std::min(stream_.size(), kLongestBlock);
    std::size_t last = stream_.size() - keep;
    std::size_t i = 0, loose = 0;
    while (i < last) {
      if (skipping_ || stream_[i] != tape::kSyncByte) {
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
      bool insideData = recovery_ && (i - loose >= frames::kShortestStretch || stream_.size() - loose >= 2 * frames::kShortestStretch);
      if (insideData && i > loose) {
        ++i;
        continue;
      }
      // The attempt's bytes and the rest are kept with the bytes before
      // them, as one stretch (no data of its own where the attempt begins
      // it).
      emitFailure(i, attempt == Attempt::Cut ? Failure::StartBitMissing : Failure::NameTooLong,
                  attempt == Attempt::Cut ? stream_.size() : std::min(end, stream_.size()));
      skipping_ = true;
      attemptBytes_ = i == loose;
      i = last;
    }
    std::size_t upTo = whole ? stream_.size() : std::max(loose, std::min(i, last));
    handLoose(loose, upTo, whole);
    stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(upTo));
    streamAt_.erase(streamAt_.begin(), streamAt_.begin() + static_cast<std::ptrdiff_t>(upTo));
    if (whole) {
      skipping_ = attemptBytes_ = afterBlock_ = false;
      stream_.clear();
      streamAt_.clear();
    }
  }

  void emitBlock(std::size_t from, std::size_t end) {
    Block b;
    b.readWhole(stream_, from, tape::extentAt(stream_, from));
    if (recovery_) b.headerVerdict = b.headerBytesHold() ? Verdict::Holds : Verdict::Fails;
    b.framing = streamFraming_;
    b.baud = baud_;
    b.startBitAt = streamAt_[from];
    b.endAt = endOf(end - 1) - 1;
    b.bitLength = static_cast<float>(bitTime());
    auto bit = static_cast<int64_t>(std::llround(bitTime()));
    for (std::size_t k = from; k < end; ++k) b.byteAt.push_back(streamAt_[k] + bit);
    b.confidence.assign(b.tapeBytes.size() * 8, kFullConfidence);
    ++blocks_;
    out_.handle(BlockRead{b});
  }

  void emitFailure(std::size_t from, Failure reason, std::size_t end) {
    FailedAttempt failed;
    Block& b = failed.block;
    b.tapeBytes.assign(stream_.begin() + static_cast<std::ptrdiff_t>(from), stream_.begin() + static_cast<std::ptrdiff_t>(end));
    b.framing = streamFraming_;
    b.startBitAt = streamAt_[from];
    // The fields of the header as far as its bytes go.
    const std::vector<uint8_t>& t = b.tapeBytes;
    std::size_t name = 1;
    while (name < t.size() && name <= static_cast<std::size_t>(tape::kMaxNameLength) && t[name] != 0) ++name;
    std::size_t chars = std::min<std::size_t>(name - 1, tape::kMaxNameLength);
    for (std::size_t k = 0; k < chars; ++k) b.name[k] = static_cast<char>(t[1 + k]);
    failed.reached.nameCharacters = static_cast<int>(chars);
    if (name < t.size() && t[name] == 0) {
      std::size_t after = t.size() - name - 1;
      const uint8_t* h = t.data() + name + 1;
      if (after >= 4) b.load = readLittle(h + tape::kLoadAt, 4), failed.reached.fields = 1;
      if (after >= 8) b.exec = readLittle(h + tape::kExecAt, 4), failed.reached.fields = 2;
      if (after >= 10) b.number = static_cast<uint16_t>(readLittle(h + tape::kNumberAt, 2)), failed.reached.fields = 3;
      if (after >= 12) b.length = static_cast<uint16_t>(readLittle(h + tape::kLengthAt, 2)), failed.reached.fields = 4;
      if (after >= 13) b.flag = h[tape::kFlagAt], failed.reached.fields = 5;
    }
    failed.reason = reason;
    failed.from = b.startBitAt;
    failed.at = endOf(end - 1);
    out_.handle(failed);
  }

  // Bytes `from` to `to` of the stream, in no block, handed on: the dummy
  // byte where it stands alone between carriers, else a stretch.
  void handLoose(std::size_t from, std::size_t to, bool streamEnds) {
    if (to <= from) return;
    bool alone = streamEnds && from == 0 && to == 1 && !afterBlock_ && !attemptBytes_;
    if (alone && stream_[0] == tape::kSyncBugFixByte && streamFraming_ == Framing{}) {
      out_.handle(DummyByte{streamAt_[0], endOf(0), stream_[0]});
      return;
    }
    ByteStretch s;
    s.bytes.assign(stream_.begin() + static_cast<std::ptrdiff_t>(from), stream_.begin() + static_cast<std::ptrdiff_t>(to));
    s.byteAt.assign(streamAt_.begin() + static_cast<std::ptrdiff_t>(from), streamAt_.begin() + static_cast<std::ptrdiff_t>(to));
    s.from = streamAt_[from];
    s.to = endOf(to - 1);
    s.framing = streamFraming_;
    s.framingName = frames::nameOf(streamFraming_, s.bytes);
    s.baud = baud_;
    s.afterBlock = afterBlock_ && from == 0;
    s.ofAttempt = attemptBytes_;
    s.beforeSpeedChange = streamEnds && speedChanges_;
    out_.handle(s);
    afterBlock_ = false;
  }

  // A carrier, a gap, cycles or a change of speed: the stream is whole.
  void breakStream() {
    readStream(true);
  }

  TapeSink& out_;
  SignalSink* pulseSink_;
  bool recovery_;
  std::ostream& debug_;
  double origin_ = 0;
  int64_t quarters_ = 0, pulseQuarters_ = 0, pulseEnd_ = 0;
  std::vector<uint64_t> pulses_;
  double baseHz_ = uef::kBaseHz;
  int baud_ = tones::kBaud;
  bool speedChanges_ = false;  // the stream being read ends at a change of speed
  bool calibrated_ = false;
  double calibratedHz_ = 0;
  std::size_t skipped_ = 0, blocks_ = 0;
  // The stream.
  Framing streamFraming_;
  std::vector<uint8_t> stream_;
  std::vector<int64_t> streamAt_;
  int64_t streamEnd_ = 0;
  bool skipping_ = false, afterBlock_ = false, attemptBytes_ = false;
};

RecordingEnd UefTape::play(const RecordingStart& given, TapeSink& out, const SignalTaps& taps) {
  RecordingStart start = given;
  start.input = "uef";
  start.sampleRate = kRate;
  start.format = gzip_ ? "UEF tape image, gzip-compressed" : "UEF tape image";
  out.handle(start);
  ImageBytes bytes(image_, gzip_ ? ImageBytes::Packing::Gzip : ImageBytes::Packing::Plain);
  UefChunks chunks(bytes);
  Reading reading(start, out, taps, recovery_, debug_);
  std::string fault;
  if (!chunks.header()) {
    fault = gzip_ && bytes.fault().empty() ? "gzip-compressed, but not a UEF image" : chunks.fault();
  } else {
    UefChunks::Chunk chunk;
    while (chunks.next(chunk)) reading.chunk(chunks, chunk);
    fault = chunks.fault();
  }
  RecordingEnd end = reading.end();
  end.fault = fault;
  if (bytes.readError()) end.readError = EIO;
  out.handle(end);
  return end;
}
