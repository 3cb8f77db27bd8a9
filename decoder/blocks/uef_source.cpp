#include "decoder/blocks/uef_source.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include "decoder/blocks/byte_stream.h"
#include "decoder/blocks/frame_finder.h"
#include "decoder/input/image_bytes.h"
#include "decoder/input/little_endian.h"
#include "decoder/input/uef_chunks.h"
#include "decoder/input/uef_format.h"

namespace {

// The largest chunk of information copied through; a larger one is passed
// over, and counted.
constexpr uint32_t kMostCopiedChunk = 1 << 16;
constexpr uint8_t kFullConfidence = 255;
// The most explicit bits framed at once.
constexpr std::size_t kMostBits = std::size_t{1} << 22;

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

UefTape::UefTape(std::istream& image, bool gzip, std::ostream& debug) : image_(image), gzip_(gzip), debug_(debug) {}

UefTape::~UefTape() = default;

// One playing of the image: its chunks, the tape's clock and the pulses of
// its rendering; the framed bytes between carriers go to the byte stream.
class UefTape::Player {
 public:
  Player(const RecordingStart& start, TapeSink& out, const SignalTaps& taps, std::ostream& debug)
      : out_(out), pulseSink_(taps.pulses), debug_(debug), stream_(out, start) {
    origin_ = static_cast<double>(start.firstPosition) + 1;
    pulseEnd_ = position();
    stream_.setTiming(baud_, bitTime());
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
          stream_.setTiming(baud_, bitTime());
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
    stream_.breakStream();
    flushPulses();
    if (skipped_ > 0) debug_ << "u: " << skipped_ << (skipped_ == 1 ? " chunk" : " chunks") << " passed over" << std::endl;
    RecordingEnd end;
    end.end = position();
    end.blocks = stream_.blocks();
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
    stream_.breakStream();
    calibrate();
    int64_t from = position();
    cycles(count, true);
    out_.handle(ToneStretch{from, position(), count});
  }

  void gap(double seconds) {
    stream_.breakStream();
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
    stream_.breakStream(baud != baud_);
    baud_ = baud;
    stream_.setTiming(baud_, bitTime());
    out_.handle(SpeedChange{position(), baud});
  }

  void dummyByte() {
    int64_t from = position();
    frame(tape::kSyncBugFixByte, Framing{});
    out_.handle(DummyByte{from, position(), tape::kSyncBugFixByte, baud_});
  }

  void security(UefChunks& chunks) {
    uint8_t head[5];
    if (chunks.body(head, 5) < 5) return;
    stream_.breakStream();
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
    stream_.setFraming(framing);
    uint8_t buffer[4096];
    for (;;) {
      std::size_t got = chunks.body(buffer, sizeof buffer);
      for (std::size_t i = 0; i < got; ++i) {
        int64_t from = position();
        frame(buffer[i], framing);
        stream_.byte(buffer[i], from, position());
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
    // Bits after the last frame (all of them, where none frames) that are
    // not idle 1s frame as no byte: the image keeps them as they are,
    // explicit bits, after the bytes. (Cells before the first frame are
    // security cycles to the reader of every byte.)
    std::size_t rest = found.bytes.empty() ? 0 : std::min(cells.size(), found.endCell);
    bool restIsBits = std::any_of(cells.begin() + static_cast<std::ptrdiff_t>(rest), cells.end(),
                                  [](const frames::Cell& c) { return c.value == 0; });
    if (!found.bytes.empty()) stream_.setFraming(found.framing);
    for (std::size_t k = 0; k < found.bytes.size(); ++k)
      stream_.byte(found.bytes[k], static_cast<int64_t>(std::llround(cells[found.byteCell[k]].from)), position());
    if (restIsBits) {
      stream_.breakStream();
      out_.handle(explicitBits(cells, rest));
    }
    cells.clear();
  }
  // The cells from `from` on as a chunk of explicit bits.
  static ImageChunk explicitBits(const std::vector<frames::Cell>& cells, std::size_t from) {
    ImageChunk chunk;
    chunk.id = uef::kBitsChunk;
    chunk.body.push_back(static_cast<uint8_t>((8 - (cells.size() - from) % 8) % 8));
    for (std::size_t i = 0; from + i < cells.size(); ++i) {
      if (i % 8 == 0) chunk.body.push_back(0);
      chunk.body.back() = static_cast<uint8_t>(chunk.body.back() | cells[from + i].value << (i % 8));
    }
    return chunk;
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

  TapeSink& out_;
  SignalSink* pulseSink_;
  std::ostream& debug_;
  double origin_ = 0;
  int64_t quarters_ = 0, pulseQuarters_ = 0, pulseEnd_ = 0;
  std::vector<uint64_t> pulses_;
  double baseHz_ = uef::kBaseHz;
  int baud_ = tones::kBaud;
  bool calibrated_ = false;
  double calibratedHz_ = 0;
  std::size_t skipped_ = 0;
  ByteStream stream_;
};

RecordingEnd UefTape::play(const RecordingStart& given, TapeSink& out, const SignalTaps& taps) {
  RecordingStart start = given;
  start.input = InputKind::Uef;
  start.sampleRate = kRate;
  start.format = gzip_ ? "UEF tape image, gzip-compressed" : "UEF tape image";
  out.handle(start);
  ImageBytes bytes(image_, gzip_ ? ImageBytes::Packing::Gzip : ImageBytes::Packing::Plain);
  UefChunks chunks(bytes);
  Player player(start, out, taps, debug_);
  std::string fault;
  if (!chunks.header()) {
    fault = gzip_ && bytes.fault().empty() ? "gzip-compressed, but not a UEF image" : chunks.fault();
  } else {
    UefChunks::Chunk chunk;
    while (chunks.next(chunk)) player.chunk(chunks, chunk);
    fault = chunks.fault();
  }
  RecordingEnd end = player.end();
  end.fault = fault;
  if (bytes.readError()) end.readError = EIO;
  out.handle(end);
  return end;
}
