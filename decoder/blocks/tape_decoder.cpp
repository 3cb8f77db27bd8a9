#include "decoder/blocks/tape_decoder.h"

#include <algorithm>
#include <istream>

#include "decoder/blocks/block_reader.h"
#include "decoder/blocks/read_arbiter.h"
#include "decoder/blocks/recovery_reader.h"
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
      sink->silence({start, stop, timebase::seconds(stop - start, distance)});
      from_ = stop;
    }
    pending_.resize(kept);
    tone(to, distance, *sink);
  }

  void blockEnded(int64_t endAt) { from_ = endAt + 1; }
  void setSink(TapeSink* sink) { sinkForEarly_ = sink; }

 private:
  void tone(int64_t to, float distance, TapeSink& sink) {
    if (to > from_) sink.tone({from_, to, timebase::cycles(to - from_, distance)});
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
class TapeDecoder::Emitter : public TapeSink {
 public:
  Emitter(TapeSink& sinks, Stretches& stretches) : sinks_(sinks), stretches_(stretches) {}

  void blockRead(const Block& block) override {
    ++blocks;
    stretches_.handOver(block.startBitAt + 1, &sinks_);
    sinks_.blockRead(block);
    stretches_.blockEnded(block.endAt);
  }
  void attemptFailed(const FailedAttempt& failed) override { sinks_.attemptFailed(failed); }

  std::size_t blocks = 0;

 private:
  TapeSink& sinks_;
  Stretches& stretches_;
};

// What sees every buffer as it is read, and every event of the readers
// before the sinks do: it measures the level and the pulses, sets their
// bounds by each leader measured, and under -r runs the recovery reader on
// each buffer and lets the arbiter choose between the two readers' blocks.
class TapeDecoder::Listener : public BufferListener, public TapeSink {
 public:
  Listener(SignalState& state, TapeSink& sinks, Stretches& stretches, Emitter& emitter)
      : state_(state),
        sinks_(sinks),
        stretches_(stretches),
        emitter_(emitter),
        fromRecovery_(*this),
        recovery_(state.debug, fromRecovery_),
        arbiter_(state.debug, emitter) {}

  void restart(int64_t firstPosition, bool pulses, bool samples, const RecordingStart& start,
               const Reading& reading) {
    meter_.restart();
    pulses_.restart(firstPosition + 1);
    wantPulses_ = pulses;
    wantSamples_ = samples;
    reading_ = reading;
    calibrated_ = false;
    standardCalibrated_ = false;
    if (reading_.recovery) {
      recovery_.restart(firstPosition + 1, start.sampleRate);
      arbiter_.restart();
      floats_.reserve(SignalState::kInputBlockSize);
    }
  }

  void samplesRead(const uint8_t* bytes, int count, int64_t first) override {
    meter_.scan(bytes, count, first, stretches_);
    if (wantPulses_) {
      pulses_.scan(bytes, count, first, meter_);
      handPulses();
    }
    if (wantSamples_) {
      sinks_.samples({bytes, count, first});
      // The level in stretches of kLevelSpan samples.
      for (int from = 0; from < count; from += kLevelSpan) {
        int to = std::min(count, from + kLevelSpan);
        LevelMeter::Range range = LevelMeter::rangeOf(bytes + from, to - from);
        const uint8_t* windows = meter_.windowLevels();
        int lowest = 255;
        for (int w = from / LevelMeter::kWindow; w < (to + LevelMeter::kWindow - 1) / LevelMeter::kWindow; ++w)
          lowest = std::min<int>(lowest, windows[w]);
        sinks_.level({first + from, first + to, range.high - range.low, lowest,
                      static_cast<float>(static_cast<double>(range.sum) / (to - from) - 127)});
      }
    }
    if (!reading_.recovery) return;
    const float* wide = reading_.fullResolution ? reading_.fullResolution(count) : nullptr;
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
    recovery_.samples(wide, count, first);
    settle();
  }

  void finish(int64_t end) {
    meter_.finish(end, stretches_);
    if (wantPulses_) {
      pulses_.finish(end);
      handPulses();
    }
    if (!reading_.recovery) return;
    recovery_.finish(end);
    arbiter_.flush();
  }

  // A block the standard reader read to its end.
  void standardBlock(const Block& block) {
    if (!reading_.recovery) {
      emitter_.blockRead(block);
      return;
    }
    arbiter_.block(ReadArbiter::Reader::Standard, block);
    settle();
  }

  void calibrated(const Calibration& calibration) override {
    standardCalibrated_ = true;
    meter_.setLeaderLevel(calibration.peakToPeak);
    pulses_.setLeaderLevel(calibration.peakToPeak);
    stretches_.calibrated(calibration.flankDistance);
    arbiter_.setBitLength(tones::bitLength(calibration.flankDistance));
    tell(calibration);
  }
  void headerRead(const Block& block, HeaderProgress progress) override {
    // The recovery reader's lines are written whole, and so then are all.
    if (!reading_.recovery) sinks_.headerRead(block, progress);
  }
  void attemptFailed(const FailedAttempt& failed) override {
    if (!reading_.recovery) {
      emitter_.attemptFailed(failed);
      return;
    }
    arbiter_.failed(ReadArbiter::Reader::Standard, failed);
    settle();
  }

 private:
  // What the recovery reader hands over goes to the arbiter.
  class FromRecovery : public TapeSink {
   public:
    explicit FromRecovery(Listener& listener) : listener_(listener) {}
    void calibrated(const Calibration& calibration) override { listener_.recoveryCalibrated(calibration); }
    void blockRead(const Block& block) override {
      listener_.arbiter_.block(ReadArbiter::Reader::Recovery, block);
    }
    void attemptFailed(const FailedAttempt& failed) override {
      listener_.arbiter_.failed(ReadArbiter::Reader::Recovery, failed);
    }

   private:
    Listener& listener_;
  };

  void recoveryCalibrated(Calibration calibration) {
    // The standard reader's calibration measures the stretches when it has
    // one; the recovery reader's serves until then.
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
    sinks_.calibrated(calibration);
  }

  void settle() {
    double standard = state_.attemptFrom >= 0 ? static_cast<double>(state_.attemptFrom)
                                              : static_cast<double>(state_.sampleCount) - kStandardLookBack;
    arbiter_.settle(standard, recovery_.frontier());
  }

  void handPulses() {
    if (!pulses_.pulses().empty()) sinks_.pulses({pulses_.pulses(), pulses_.firstHigh()});
  }

  // How far before where it stands the standard reader's next start bit can
  // lie.
  static constexpr double kStandardLookBack = 1024;
  static constexpr int kLevelSpan = 4096;

  SignalState& state_;
  TapeSink& sinks_;
  Stretches& stretches_;
  Emitter& emitter_;
  LevelMeter meter_;
  PulseExtractor pulses_;
  bool wantPulses_ = false;
  bool wantSamples_ = false;
  Reading reading_;
  bool calibrated_ = false;
  bool standardCalibrated_ = false;
  FromRecovery fromRecovery_;
  RecoveryReader recovery_;
  ReadArbiter arbiter_;
  std::vector<float> floats_;
};

TapeDecoder::TapeDecoder(std::ostream& debug)
    : state_(std::make_unique<SignalState>(debug)),
      stretches_(std::make_unique<Stretches>()),
      emitter_(std::make_unique<Emitter>(outlet_, *stretches_)),
      listener_(std::make_unique<Listener>(*state_, outlet_, *stretches_, *emitter_)) {}

TapeDecoder::~TapeDecoder() = default;

void TapeDecoder::addSink(TapeSink& sink) { sinks_.add(sink); }

int64_t TapeDecoder::position() const { return state_->sampleCount; }

RecordingEnd TapeDecoder::decode(RecordingStart start, std::istream& samples, const Reading& reading,
                                 TapeSink* out) {
  outlet_.setTarget(out ? out : &sinks_);
  SignalState& state = *state_;
  start.firstPosition = state.sampleCount;
  restartInput(state, samples);
  stretches_->restart(start.firstPosition);
  stretches_->setSink(&outlet_);
  listener_->restart(start.firstPosition, outlet_.wantsPulses(), outlet_.wantsSamples(), start, reading);
  emitter_->blocks = 0;
  state.listener = listener_.get();
  outlet_.recordingStarted(start);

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
  stretches_->handOver(end.end, &outlet_);
  stretches_->setSink(nullptr);
  state.listener = nullptr;
  state.input = nullptr;
  end.readError = state.inputError;
  outlet_.recordingEnded(end);
  return end;
}
