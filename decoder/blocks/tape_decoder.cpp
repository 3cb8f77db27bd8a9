#include "decoder/blocks/tape_decoder.h"

#include <algorithm>
#include <istream>

#include "decoder/blocks/block_reader.h"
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
  void setSink(TapeSink* sink) { sinkForEarly_ = sink; }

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

// Where the blocks chosen go: the stretches before each, then the block.
class TapeDecoder::Emitter : public TapeHandler {
 public:
  explicit Emitter(Stretches& stretches) : stretches_(stretches) {}

  void restart(TapeSink& out) {
    out_ = &out;
    blocks = 0;
  }
  void on(const BlockRead& read) override {
    ++blocks;
    stretches_.handOver(read.block.startBitAt + 1, out_);
    out_->handle(read);
    stretches_.blockEnded(read.block.endAt);
  }
  void on(const FailedAttempt& failed) override { out_->handle(failed); }

  std::size_t blocks = 0;

 private:
  TapeSink* out_ = nullptr;
  Stretches& stretches_;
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
    for (const ReaderMaker& make : reading.readers) {
      fromReaders_.push_back(std::make_unique<FromReader>(*this, fromReaders_.size() + 1));
      readers_.push_back(make(state_.debug, *fromReaders_.back()));
      readers_.back()->restart(firstPosition + 1, start.sampleRate);
      names.push_back({readers_.back()->logPrefix(), readers_.back()->description()});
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

  void finish(int64_t end) {
    meter_.finish(end, stretches_);
    if (taps_.pulses) {
      pulses_.finish(end);
      handPulses();
    }
    if (readers_.empty()) return;
    for (auto& reader : readers_) reader->finish(end);
    arbiter_.flush();
  }

  // A block the standard reader read to its end.
  void standardBlock(const Block& block) {
    if (readers_.empty()) {
      emitter_.handle(BlockRead{block});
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
    if (readers_.empty()) out_->handle(header);
  }
  void on(const FailedAttempt& failed) override {
    if (readers_.empty()) {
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
    double frontier = state_.attemptFrom >= 0 ? static_cast<double>(state_.attemptFrom)
                                              : static_cast<double>(state_.sampleCount) - kStandardLookBack;
    for (const auto& reader : readers_) frontier = std::min(frontier, reader->frontier());
    arbiter_.settle(frontier);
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

RecordingEnd TapeDecoder::decode(RecordingStart start, std::istream& samples, const Reading& reading,
                                 TapeSink& out, const SignalTaps& taps) {
  SignalState& state = *state_;
  start.firstPosition = state.sampleCount;
  restartInput(state, samples);
  stretches_->restart(start.firstPosition);
  stretches_->setSink(&out);
  emitter_->restart(out);
  listener_->restart(start.firstPosition, start, reading, out, taps);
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
