#include "decoder/blocks/tape_decoder.h"

#include <algorithm>
#include <istream>

#include "decoder/blocks/block_reader.h"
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
  static constexpr float kStandardFlankDistance = 44100 / (2 * timebase::kHighToneHz);
  std::vector<LevelMeter::Run> pending_;
  int64_t from_ = 1;  // where the stretch being measured began
  float flankDistance_ = 0;
  TapeSink* sinkForEarly_ = nullptr;
};

// What sees every buffer as it is read, and every event of the standard
// reader before the sinks do: it measures the level and the pulses, and
// sets their bounds by each leader measured.
class TapeDecoder::Listener : public BufferListener, public TapeSink {
 public:
  Listener(SinkList& sinks, Stretches& stretches) : sinks_(sinks), stretches_(stretches) {}

  void restart(int64_t firstPosition, bool pulses) {
    meter_.restart();
    pulses_.restart(firstPosition + 1);
    wantPulses_ = pulses;
  }

  void samplesRead(const uint8_t* bytes, int count, int64_t first) override {
    meter_.scan(bytes, count, first, stretches_);
    if (!wantPulses_) return;
    pulses_.scan(bytes, count, first, meter_);
    handPulses();
  }

  void finish(int64_t end) {
    meter_.finish(end, stretches_);
    if (!wantPulses_) return;
    pulses_.finish(end);
    handPulses();
  }

  void calibrated(const Calibration& calibration) override {
    meter_.setLeaderLevel(calibration.peakToPeak);
    pulses_.setLeaderLevel(calibration.peakToPeak);
    stretches_.calibrated(calibration.flankDistance);
    sinks_.calibrated(calibration);
  }
  void headerRead(const Block& block, HeaderProgress progress) override {
    sinks_.headerRead(block, progress);
  }
  void attemptFailed(const FailedAttempt& failed) override { sinks_.attemptFailed(failed); }

 private:
  void handPulses() {
    if (!pulses_.pulses().empty()) sinks_.pulses({pulses_.pulses(), pulses_.firstHigh()});
  }

  SinkList& sinks_;
  Stretches& stretches_;
  LevelMeter meter_;
  PulseExtractor pulses_;
  bool wantPulses_ = false;
};

TapeDecoder::TapeDecoder(std::ostream& debug)
    : state_(std::make_unique<SignalState>(debug)),
      stretches_(std::make_unique<Stretches>()),
      listener_(std::make_unique<Listener>(sinks_, *stretches_)) {}

TapeDecoder::~TapeDecoder() = default;

void TapeDecoder::addSink(TapeSink& sink) { sinks_.add(sink); }

int64_t TapeDecoder::position() const { return state_->sampleCount; }

RecordingEnd TapeDecoder::decode(RecordingStart start, std::istream& samples) {
  SignalState& state = *state_;
  start.firstPosition = state.sampleCount;
  restartInput(state, samples);
  stretches_->restart(start.firstPosition);
  stretches_->setSink(&sinks_);
  listener_->restart(start.firstPosition, sinks_.wantsPulses());
  state.listener = listener_.get();
  sinks_.recordingStarted(start);

  RecordingEnd end;
  Block block;
  try {
    calibrateAndTell(state, *listener_, true);
    for (;;) {
      readBlock(state, block, *listener_);
      ++end.blocks;
      stretches_->handOver(block.startBitAt + 1, &sinks_);
      sinks_.blockRead(block);
      stretches_->blockEnded(block.endAt);
    }
  } catch (const GiveUpInputEx& error) {
    writeReport(state.debug, error);
    end.end = error.first;
  }
  listener_->finish(end.end);
  stretches_->handOver(end.end, &sinks_);
  stretches_->setSink(nullptr);
  state.listener = nullptr;
  state.input = nullptr;
  end.readError = state.inputError;
  sinks_.recordingEnded(end);
  return end;
}
