#include "decoder/blocks/tape_decoder.h"

#include <algorithm>
#include <deque>
#include <istream>
#include <optional>
#include <type_traits>
#include <variant>

#include "decoder/blocks/block_reader.h"
#include "decoder/blocks/frame_finder.h"
#include "decoder/blocks/read_arbiter.h"
#include "decoder/blocks/timebase.h"
#include "decoder/signal/errors.h"
#include "decoder/signal/level_meter.h"
#include "decoder/signal/pulse_extractor.h"
#include "decoder/signal/sample_source.h"
#include "decoder/signal/signal_state.h"

// The stretches between blocks. The level meter reports quiet runs as it
// reads ahead of the readers; they wait here until the block after them is
// read (or the recording ends), and are then handed over as silences where
// they last a tenth of a second, with the tone between them, all measured
// with the calibration the block was read with.
class TapeDecoder::Stretches : public LevelMeter::Runs {
 public:
  void restart(int64_t firstPosition) {
    pending_.clear();
    from_ = firstPosition + 1;
    flankDistance_ = 0;  // until the recording's own leader is measured
  }

  void quietRun(LevelMeter::Run run) override {
    if (flankDistance_ > 0 && run.to - run.from < timebase::shortestSilence(flankDistance_)) return;
    pending_.push_back(run);
    // A recording of nothing but short quiet runs, before any leader gave
    // them a length in seconds, must not fill the memory: past this many,
    // the oldest go out with the calibration there is, or the standard
    // rate's without one.
    if (pending_.size() > kMostPending) handOver(pending_[kMostPending / 2].from, sinkForEarly_);
  }

  void calibrated(float flankDistance) { flankDistance_ = flankDistance; }

  // Hands over what lies before `to`: the silences among the quiet runs and
  // the tone around them. A stretch after a block starts at its end.
  void handOver(int64_t to, TapeSink* sink) {
    if (!sink) return;
    float distance = flankDistance_ > 0 ? flankDistance_ : kStandardFlankDistance;
    int64_t shortest = std::max<int64_t>(timebase::shortestSilence(distance), 1);
    std::size_t kept = 0;
    for (LevelMeter::Run run : pending_) {
      if (run.from >= to) {
        pending_[kept++] = run;  // after this stretch: for the next one
        continue;
      }
      int64_t start = std::max(run.from, from_), stop = std::min(run.to, to);
      if (stop - start < shortest) continue;
      tone(start, distance, *sink);
      sink->handle(SilenceStretch{start, stop, timebase::seconds(stop - start, distance)});
      from_ = stop;
    }
    pending_.resize(kept);
    tone(to, distance, *sink);
  }

  void blockEnded(int64_t endAt) { from_ = endAt + 1; }
  // Where the stretch being measured began.
  int64_t from() const { return from_; }
  void setSink(TapeSink* sink) { sinkForEarly_ = sink; }
  // A bit's length at the calibration in force, in samples.
  double bitLength() const {
    return tones::bitLength(flankDistance_ > 0 ? flankDistance_ : kStandardFlankDistance);
  }

 private:
  void tone(int64_t to, float distance, TapeSink& sink) {
    if (to > from_) sink.handle(ToneStretch{from_, to, timebase::cycles(to - from_, distance)});
    from_ = std::max(from_, to);
  }

  static constexpr std::size_t kMostPending = 1024;
  static constexpr float kStandardFlankDistance = 44100 / (2 * tones::kHighHz);
  std::vector<LevelMeter::Run> pending_;
  int64_t from_ = 1;  // where the stretch being measured began
  float flankDistance_ = 0;
  TapeSink* sinkForEarly_ = nullptr;
};

// Where what is read goes, in tape order: the blocks chosen (the standard
// reader's, or the arbiter's choice) and their failed attempts, with the
// stretches of tone and silence before each block, and what readers found
// beside the blocks (stretches of bytes, dummy bytes, security cycles). Those
// come from readers a buffer ahead and wait here, held until no block can
// come that lies in them: bytes a block holds are the block's, so a
// stretch is cut around every block. A block waits in turn while a reader
// is still reading bytes that may lie before it.
class TapeDecoder::Emitter : public TapeHandler {
 public:
  explicit Emitter(Stretches& stretches) : stretches_(stretches) {}

  // `listed`: the listing lists stretches of data, so the failed attempts
  // each byte of one makes are not listed. With `readers` beside the
  // standard one, nothing goes on until the first buffer has been read by
  // all.
  void restart(TapeSink& out, bool listed, bool readers) {
    out_ = &out;
    listed_ = listed;
    blocks = 0;
    held_.clear();
    pending_.clear();
    lastListed_ = {0, 0};
    attempts_.clear();
    emitted_.clear();
    framings_.clear();
    dummies_.clear();
    blocksFrontier_ = readersFrontier_ = readers ? -kEverywhere : kEverywhere;
  }

  // The standard reader's events, or the arbiter's.
  void on(const HeaderSoFar& header) override { arrive(header, header.block.startBitAt); }
  void on(const FailedAttempt& failed) override { arrive(failed, failed.from); }
  void on(const BlockRead& read) override { arrive(read, read.block.startBitAt); }

  // What a reader found beside the blocks.
  using Found = std::variant<ByteStretch, DummyByte, SecurityCycles>;
  void found(Found event) {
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
    for (auto extent : emitted_) cutPending(extent.first, extent.second);
    for (const Attempt& attempt : attempts_)
      if (std::holds_alternative<ByteStretch>(p.event) && begins(attempt, p)) cutPending(attempt.from, attempt.to, false);
    release();
  }

  // No block or failed attempt can come from before `blocks` any more, no
  // stretch from before `readers`.
  void release(double blocks, double readers) {
    blocksFrontier_ = blocks;
    readersFrontier_ = readers;
    release();
  }
  void finish() { release(kEverywhere, kEverywhere); }

  std::size_t blocks = 0;

 private:
  static constexpr double kEverywhere = 1e300;
  // Bytes within this many samples of a block's ends are the block's.
  static constexpr int64_t kSlack = 16;

  struct Held {
    enum class Kind { Header, Failure, Block } kind;
    Block block;  // a copy: the standard reader reuses its record
    HeaderProgress progress;
    FailedAttempt failed;
    int64_t at;
  };
  struct Pending {
    Found event;
    int64_t from, to;
  };

  template <class E>
  void arrive(const E& event, int64_t at) {
    // Failed attempts wait as blocks do where the listing lists stretches:
    // one that lies inside a stretch of data is one of its bytes.
    const bool block = std::is_same_v<E, BlockRead> || (listed_ && std::is_same_v<E, FailedAttempt>);
    // Mostly nothing waits: what comes goes on at once, without a copy. A
    // reader's frontier is where its own start bit lies, which may be a
    // little after the standard reader's.
    double slack = 2 * stretches_.bitLength();
    if (held_.empty() && (!block || (static_cast<double>(at) + slack < readersFrontier_ && pending_.empty()))) {
      emitEvent(event);
      return;
    }
    held_.push_back(hold(event, at));
    release();
  }
  static Held hold(const HeaderSoFar& e, int64_t at) { return {Held::Kind::Header, e.block, e.progress, {}, at}; }
  static Held hold(const BlockRead& e, int64_t at) { return {Held::Kind::Block, e.block, {}, {}, at}; }
  static Held hold(const FailedAttempt& e, int64_t at) { return {Held::Kind::Failure, Block(), {}, e, at}; }

  void release() {
    for (;;) {
      if (!held_.empty()) {
        Held& h = held_.front();
        bool block = h.kind == Held::Kind::Block;
        bool waits = block || (listed_ && h.kind == Held::Kind::Failure);
        if (waits && static_cast<double>(h.at) + 2 * stretches_.bitLength() >= readersFrontier_) break;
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
          cutPending(h.block.startBitAt, h.block.endAt);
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
  void emitStretchesBefore(int64_t at) {
    while (!pending_.empty() && pending_.front().from < at) {
      Pending p = std::move(pending_.front());
      pending_.erase(pending_.begin());
      emitPending(p);
    }
  }

  void emitEvent(const HeaderSoFar& header) { out_->handle(header); }
  // A block attempt's bytes, from where it began to where its header says
  // the block ends (or a few bytes past where it failed, without a length).
  // A block attempt's bytes, from where it began to where its header says
  // the block ends (or a few bytes past where it failed, without a length),
  // and whether it read a whole header that is one.
  struct Attempt {
    int64_t from, to;
    bool header;
  };
  Attempt attemptOf(const FailedAttempt& failed) const {
    const Block& b = failed.block;
    double bit = stretches_.bitLength();
    int64_t to = failed.at + static_cast<int64_t>(20 * bit);
    if (failed.reached.fields >= 4) {
      std::size_t bytes = 1 + b.nameText().size() + 1 + tape::kHeaderAfterName + (b.length > 0 ? b.length + 2u : 0u);
      to = std::max(to, failed.from + static_cast<int64_t>(10.0 * static_cast<double>(bytes) * bit));
    }
    return {failed.from, to, failed.reached.fields >= HeaderProgress::kListedFields && looksLikeAHeader(b)};
  }
  // A header whose checksum holds, or, damaged, one with a name of printable
  // characters and a block's length (the bytes of a stream seldom give
  // both).
  static bool looksLikeAHeader(const Block& b) {
    if (b.headerHolds()) return true;
    std::string name = b.nameText();
    return b.length <= tape::kMostBlockData && !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  }
  // Whether an attempt is the block a stretch began with (the stretch is a
  // damaged block's bytes), or a start bit inside a stream that resembled
  // one: a block begins as its carrier ends, within a few bytes of where a
  // reader saw its bytes begin, and either its header holds or the stretch
  // has a sync byte there (or one a bit of noise turned).
  bool begins(const Attempt& attempt, const Pending& p) const {
    if (!(attempt.from < p.to && attempt.to > p.from &&
          attempt.from <= p.from + static_cast<int64_t>(kBytesAhead * 10 * stretches_.bitLength())))
      return false;
    // Bytes before a change of speed are a loader's, whatever they begin
    // with: the block reader read on into the slower bytes after them.
    const auto& bytes = std::get<ByteStretch>(p.event);
    if (bytes.beforeSpeedChange) return false;
    if (attempt.header) return true;
    auto halfByte = static_cast<int64_t>(5 * stretches_.bitLength());
    for (std::size_t i = 0; i < bytes.bytes.size() && bytes.byteAt[i] <= attempt.from + halfByte; ++i)
      if (std::llabs(bytes.byteAt[i] - attempt.from) <= halfByte)
        return __builtin_popcount(bytes.bytes[i] ^ tape::kSyncByte) <= 1;
    return false;
  }
  void attempted(const FailedAttempt& failed) {
    Attempt attempt = attemptOf(failed);
    attempts_.push_back(attempt);
    if (attempts_.size() > kAttemptsKept) attempts_.pop_front();
    for (std::size_t i = 0; i < pending_.size(); ++i)
      if (std::holds_alternative<ByteStretch>(pending_[i].event) && begins(attempt, pending_[i])) {
        cutPending(attempt.from, attempt.to, false);
        break;
      }
  }
  // Where failed attempts are a stretch's own bytes: inside a stretch of
  // data the listing lists, or in the bytes a loader writes before it
  // changes speed (from half a bit before them, where the block reader's
  // attempt begins: it reads on into the slower bytes). None elsewhere.
  std::optional<std::pair<int64_t, int64_t>> ownsAttempts(const Pending& p) const {
    const auto* bytes = std::get_if<ByteStretch>(&p.event);
    if (bytes && bytes->beforeSpeedChange)
      return std::make_pair(p.from - static_cast<int64_t>(stretches_.bitLength() / 2), p.to);
    if (bytes && bytes->bytes.size() >= frames::kShortestStretch) return std::make_pair(p.from, p.to);
    return std::nullopt;
  }
  // Whether an attempt lies where a stretch owns it.
  bool insideListed(int64_t at) const {
    if (at >= lastListed_.first && at < lastListed_.second) return true;
    for (const Pending& p : pending_)
      if (auto owned = ownsAttempts(p); owned && at >= owned->first && at < owned->second) return true;
    return false;
  }

  void emitEvent(const FailedAttempt& failed) {
    if (failed.reached.begun()) attempted(failed);
    // The dummy byte before a file's first block differs from the sync byte
    // in one bit, and a reader that forgives one takes it for one; it is
    // part of its carrier.
    if (listed_ && std::any_of(dummies_.begin(), dummies_.end(), [&](int64_t at) {
          return static_cast<double>(std::llabs(at - failed.from)) <= 5 * stretches_.bitLength();
        }))
      return;
    // Inside a stretch of data the listing lists, a start bit that failed
    // is one of its bytes.
    if (listed_ && insideListed(failed.from)) return;
    out_->handle(failed);
  }
  void emitEvent(const BlockRead& read) {
    const Block& b = read.block;
    // A block read in the filing system's framing may have been framed
    // otherwise on the tape (a second stop bit reads as idle): the stretch
    // of the same bytes says how.
    if (b.framing == Framing{}) {
      for (const ByteStretch& framed : framings_) {
        if (static_cast<double>(std::llabs(framed.from - b.startBitAt)) > 2 * stretches_.bitLength() ||
            framed.bytes != b.tapeBytes)
          continue;
        Block copy = b;
        copy.framing = framed.framing;
        emitEvent(BlockRead{copy});
        return;
      }
    }
    cutPending(b.startBitAt, b.endAt);
    emitted_.push_back({b.startBitAt, b.endAt});
    if (emitted_.size() > kAttemptsKept) emitted_.pop_front();
    ++blocks;
    stretches_.handOver(b.startBitAt + 1, out_);
    out_->handle(read);
    stretches_.blockEnded(b.endAt);
  }

  // Bytes of pending stretches that lie in a block are the block's: the
  // stretches are cut around it, and what lies after it follows a block.
  void cutPending(int64_t from, int64_t to, bool complete = true) {
    std::vector<Pending> kept;
    for (Pending& p : pending_) {
      auto* bytes = std::get_if<ByteStretch>(&p.event);
      bool apart = p.to <= from - kSlack || p.from >= to - kSlack;
      if (!bytes) {
        // Cycles or a byte that lie in a block are the block's bits; those
        // that end where a block read whole begins lead into it.
        if (apart || (complete && p.to <= from + kSlack)) kept.push_back(std::move(p));
        continue;
      }
      if (apart || bytes->beforeSpeedChange) {
        kept.push_back(std::move(p));
        continue;
      }
      ByteStretch before = *bytes, after = *bytes;
      before.bytes.clear(), before.byteAt.clear(), after.bytes.clear(), after.byteAt.clear();
      after.afterBlock = true;
      for (std::size_t i = 0; i < bytes->bytes.size(); ++i) {
        int64_t at = bytes->byteAt[i];
        ByteStretch* part = at < from - kSlack ? &before : at >= to - kSlack ? &after : nullptr;
        if (!part) continue;
        part->bytes.push_back(bytes->bytes[i]);
        part->byteAt.push_back(at);
      }
      // A piece before a block is data of its own only when it is long
      // enough to be; one after it is the block's stray bytes.
      if (before.bytes.size() >= frames::kShortestStretch) {
        before.to = from;
        kept.push_back({before, before.from, before.to});
      }
      if (!after.bytes.empty() && (complete || after.bytes.size() >= frames::kShortestStretch)) {
        after.from = after.byteAt.front();
        kept.push_back({after, after.from, after.to});
      }
    }
    pending_ = std::move(kept);
    std::stable_sort(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) { return a.from < b.from; });
  }

  void emitPending(const Pending& p) {
    // What follows a block within a bit follows it at once: the ends of
    // both are only known to a fraction of a bit.
    const auto* stray = std::get_if<ByteStretch>(&p.event);
    if (stray && stray->afterBlock && static_cast<double>(p.from - stretches_.from()) < stretches_.bitLength())
      stretches_.blockEnded(p.from - 1);
    stretches_.handOver(p.from, out_);
    std::visit([this](const auto& e) { out_->handle(e); }, p.event);
    stretches_.blockEnded(p.to - 1);
    if (auto owned = ownsAttempts(p)) lastListed_ = *owned;
  }

  TapeSink* out_ = nullptr;
  Stretches& stretches_;
  bool listed_ = false;
  std::deque<Held> held_;
  std::vector<Pending> pending_;  // in the order of where they begin
  std::pair<int64_t, int64_t> lastListed_{0, 0};
  static constexpr std::size_t kAttemptsKept = 64;
  static constexpr double kBytesAhead = 8;
  std::deque<Attempt> attempts_;  // the latest failed attempts
  std::deque<std::pair<int64_t, int64_t>> emitted_;   // and blocks' handed over
  // The latest stretches found in other framings than the filing system's,
  // which a block of the same bytes takes its framing from.
  static constexpr std::size_t kFramingsKept = 8;
  std::deque<ByteStretch> framings_;
  std::deque<int64_t> dummies_;  // where the latest dummy bytes began
  double blocksFrontier_ = kEverywhere, readersFrontier_ = kEverywhere;
};

// What sees every buffer as it is read, and every event of the readers
// before the sinks do: it measures the level and the pulses, sets their
// bounds by each leader measured, and with readers beside the standard one
// runs each of them on each buffer and lets the arbiter choose among their
// blocks.
class TapeDecoder::Listener : public BufferListener, public TapeHandler {
 public:
  Listener(SignalState& state, Stretches& stretches, Emitter& emitter)
      : state_(state), stretches_(stretches), emitter_(emitter), arbiter_(state.debug, emitter) {}

  void restart(int64_t firstPosition, const RecordingStart& start, const Reading& reading, TapeSink& out,
               const SignalTaps& taps) {
    out_ = &out;
    taps_ = taps;
    meter_.restart();
    pulses_.restart(firstPosition + 1);
    fullResolution_ = reading.fullResolution;
    calibrated_ = false;
    standardCalibrated_ = false;
    readers_.clear();
    fromReaders_.clear();
    std::vector<ReadArbiter::Name> names{{"", "standard reader"}};
    arbitrated_ = false;
    for (const ReaderMaker& make : reading.readers) {
      fromReaders_.push_back(std::make_unique<FromReader>(*this, fromReaders_.size() + 1));
      readers_.push_back(make(state_.debug, *fromReaders_.back()));
      readers_.back()->restart(firstPosition + 1, start.sampleRate);
      names.push_back({readers_.back()->logPrefix(), readers_.back()->description()});
      arbitrated_ |= readers_.back()->readsBlocks();
    }
    arbiter_.restart(std::move(names));
    if (!readers_.empty()) floats_.reserve(SignalState::kInputBlockSize);
  }

  void samplesRead(const uint8_t* bytes, int count, int64_t first) override {
    meter_.scan(bytes, count, first, stretches_);
    if (taps_.pulses) {
      pulses_.scan(bytes, count, first, meter_);
      handPulses();
    }
    if (taps_.samples) {
      taps_.samples->handle(SampleBuffer{bytes, count, first});
      // The level in stretches of kLevelSpan samples.
      for (int from = 0; from < count; from += kLevelSpan) {
        int to = std::min(count, from + kLevelSpan);
        LevelMeter::Range range = LevelMeter::rangeOf(bytes + from, to - from);
        const uint8_t* windows = meter_.windowLevels();
        int lowest = 255;
        for (int w = from / LevelMeter::kWindow; w < (to + LevelMeter::kWindow - 1) / LevelMeter::kWindow; ++w)
          lowest = std::min<int>(lowest, windows[w]);
        taps_.samples->handle(LevelSpan{first + from, first + to, range.high - range.low, lowest,
                                        static_cast<float>(static_cast<double>(range.sum) / (to - from) - 127)});
      }
    }
    if (readers_.empty()) return;
    const float* wide = fullResolution_ ? fullResolution_(count) : nullptr;
    if (!wide) {
      floats_.resize(static_cast<std::size_t>(count));
      float* __restrict out = floats_.data();
      const uint8_t* __restrict in = bytes;
      // In runs of a fixed length, which the compiler vectorises.
      int i = 0;
      for (; i + 16 <= count; i += 16)
        for (int j = 0; j < 16; ++j) out[i + j] = static_cast<float>(in[i + j]) - 127;
      for (; i < count; ++i) out[i] = static_cast<float>(in[i]) - 127;
      wide = floats_.data();
    }
    for (auto& reader : readers_) reader->samples(wide, count, first);
    settle();
  }

  // Whether readers beside the standard one read blocks, so that the arbiter
  // chooses among them.
  bool arbitrated() const { return arbitrated_; }

  void finish(int64_t end) {
    meter_.finish(end, stretches_);
    if (taps_.pulses) {
      pulses_.finish(end);
      handPulses();
    }
    if (readers_.empty()) return;
    for (auto& reader : readers_) reader->finish(end);
    arbiter_.flush();
    emitter_.finish();
  }

  // A block the standard reader read to its end.
  void standardBlock(const Block& block) {
    if (!arbitrated_) {
      emitter_.handle(BlockRead{block});
      settle();
      return;
    }
    arbiter_.block(0, block);
    settle();
  }

  // The standard reader's events.
  void on(const Calibration& calibration) override {
    standardCalibrated_ = true;
    meter_.setLeaderLevel(calibration.peakToPeak);
    pulses_.setLeaderLevel(calibration.peakToPeak);
    stretches_.calibrated(calibration.flankDistance);
    arbiter_.setBitLength(tones::bitLength(calibration.flankDistance));
    tell(calibration);
  }
  void on(const HeaderSoFar& header) override {
    // Other readers' lines are written whole, and so then are all.
    if (!arbitrated_) emitter_.handle(header);
  }
  void on(const FailedAttempt& failed) override {
    if (!arbitrated_) {
      emitter_.handle(failed);
      return;
    }
    arbiter_.failed(0, failed);
    settle();
  }

 private:
  // What a reader beside the standard one hands over goes to the arbiter.
  class FromReader : public TapeHandler {
   public:
    FromReader(Listener& listener, std::size_t index) : listener_(listener), index_(index) {}
    void on(const Calibration& calibration) override {
      Calibration measured = calibration;
      measured.reader = index_;
      listener_.readerCalibrated(measured);
    }
    void on(const BlockRead& read) override { listener_.arbiter_.block(index_, read.block); }
    void on(const FailedAttempt& failed) override { listener_.arbiter_.failed(index_, failed); }
    void on(const ByteStretch& bytes) override { listener_.emitter_.found(bytes); }
    void on(const DummyByte& dummy) override { listener_.emitter_.found(dummy); }
    void on(const SecurityCycles& cycles) override { listener_.emitter_.found(cycles); }

   private:
    Listener& listener_;
    std::size_t index_;
  };

  void readerCalibrated(Calibration calibration) {
    // The standard reader's calibration measures the stretches when it has
    // one; another reader's serves until then.
    if (!standardCalibrated_) {
      stretches_.calibrated(calibration.flankDistance);
      arbiter_.setBitLength(tones::bitLength(calibration.flankDistance));
    }
    tell(calibration);
  }

  // The sinks hear of the recording's first calibration as its first,
  // whichever reader made it.
  void tell(Calibration calibration) {
    calibration.first = !calibrated_;
    calibrated_ = true;
    out_->handle(calibration);
  }

  void settle() {
    if (readers_.empty()) return;
    double standard = state_.attemptFrom >= 0 ? static_cast<double>(state_.attemptFrom)
                                              : static_cast<double>(state_.sampleCount) - kStandardLookBack;
    double readers = 1e300;
    for (const auto& reader : readers_) readers = std::min(readers, reader->frontier());
    double frontier = std::min(standard, readers);
    if (arbitrated_) {
      arbiter_.settle(frontier);
      // What the arbiter still holds begins after this.
      emitter_.release(frontier - arbiter_.tolerance(), readers);
    } else {
      emitter_.release(standard, readers);
    }
  }

  void handPulses() {
    if (!pulses_.pulses().empty()) taps_.pulses->handle(PulseBatch{pulses_.pulses(), pulses_.firstHigh()});
  }

  // How far before where it stands the standard reader's next start bit can
  // lie.
  static constexpr double kStandardLookBack = 1024;
  static constexpr int kLevelSpan = 4096;

  SignalState& state_;
  Stretches& stretches_;
  Emitter& emitter_;
  TapeSink* out_ = nullptr;
  SignalTaps taps_;
  LevelMeter meter_;
  PulseExtractor pulses_;
  std::function<const float*(int)> fullResolution_;
  bool calibrated_ = false;
  bool standardCalibrated_ = false;
  bool arbitrated_ = false;
  std::vector<std::unique_ptr<FromReader>> fromReaders_;
  std::vector<std::unique_ptr<SampleReader>> readers_;
  ReadArbiter arbiter_;
  std::vector<float> floats_;
};

TapeDecoder::TapeDecoder(std::ostream& debug)
    : state_(std::make_unique<SignalState>(debug)),
      stretches_(std::make_unique<Stretches>()),
      emitter_(std::make_unique<Emitter>(*stretches_)),
      listener_(std::make_unique<Listener>(*state_, *stretches_, *emitter_)) {}

TapeDecoder::~TapeDecoder() = default;

int64_t TapeDecoder::position() const { return state_->sampleCount; }

void TapeDecoder::moveTo(int64_t end) { state_->sampleCount = std::max(state_->sampleCount, end - 1); }

RecordingEnd TapeDecoder::decode(RecordingStart start, std::istream& samples, const Reading& reading,
                                 TapeSink& out, const SignalTaps& taps) {
  SignalState& state = *state_;
  start.firstPosition = state.sampleCount;
  restartInput(state, samples);
  stretches_->restart(start.firstPosition);
  stretches_->setSink(&out);
  listener_->restart(start.firstPosition, start, reading, out, taps);
  emitter_->restart(out, listener_->arbitrated(), !reading.readers.empty());
  state.listener = listener_.get();
  out.handle(start);

  RecordingEnd end;
  Block block;
  try {
    calibrateAndTell(state, *listener_, true);
    for (;;) {
      readBlock(state, block, *listener_);
      listener_->standardBlock(block);
    }
  } catch (const GiveUpInputEx& error) {
    writeReport(state.debug, error);
    end.end = error.first;
  }
  listener_->finish(end.end);
  end.blocks = emitter_->blocks;
  stretches_->handOver(end.end, &out);
  stretches_->setSink(nullptr);
  state.listener = nullptr;
  state.input = nullptr;
  end.readError = state.inputError;
  out.handle(end);
  return end;
}
