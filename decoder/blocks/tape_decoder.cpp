#include "decoder/blocks/tape_decoder.h"

#include <algorithm>
#include <istream>

#include "decoder/blocks/block_reader.h"
#include "decoder/blocks/read_arbiter.h"
#include "decoder/blocks/tape_order.h"
#include "decoder/blocks/tone_and_silence.h"
#include "decoder/signal/errors.h"
#include "decoder/signal/level_meter.h"
#include "decoder/signal/pulse_extractor.h"
#include "decoder/signal/sample_source.h"
#include "decoder/signal/signal_state.h"

// What sees every buffer as it is read, and every event of the readers
// before the sinks do: it measures the level and the pulses, sets their
// bounds by each leader measured, and with readers beside the standard one
// runs each of them on each buffer and lets the arbiter choose among their
// blocks.
class TapeDecoder::Listener : public BufferListener, public TapeHandler {
 public:
  Listener(SignalState& state, ToneAndSilence& between, TapeOrder& order)
      : state_(state), between_(between), order_(order), arbiter_(state.debug, order) {}

  void restart(int64_t firstPosition, const RecordingStart& start, const SampleReaders& reading, TapeSink& out,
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
      names.push_back({readers_.back()->logPrefix(), readers_.back()->description(), readers_.back()->readsCopies()});
      arbitrated_ |= readers_.back()->readsBlocks();
    }
    arbiter_.restart(std::move(names));
    if (!readers_.empty()) floats_.reserve(SignalState::kInputBlockSize);
  }

  void samplesRead(const uint8_t* bytes, int count, int64_t first) override {
    meter_.scan(bytes, count, first, between_);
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
    meter_.finish(end, between_);
    if (taps_.pulses) {
      pulses_.finish(end);
      handPulses();
    }
    if (readers_.empty()) return;
    for (auto& reader : readers_) reader->finish(end);
    arbiter_.flush();
    order_.finish();
  }

  // A block the standard reader read to its end.
  void standardBlock(const Block& block) {
    if (!arbitrated_) {
      order_.handle(BlockRead{block});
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
    between_.calibrated(calibration.flankDistance);
    arbiter_.setBitLength(tones::bitLength(calibration.flankDistance));
    tell(calibration);
  }
  void on(const HeaderSoFar& header) override {
    // Other readers' lines are written whole, and so then are all.
    if (!arbitrated_) order_.handle(header);
  }
  void on(const FailedAttempt& failed) override {
    if (!arbitrated_) {
      order_.handle(failed);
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
    void on(const ByteStretch& bytes) override { listener_.order_.found(bytes); }
    void on(const DummyByte& dummy) override { listener_.order_.found(dummy); }
    void on(const SecurityCycles& cycles) override { listener_.order_.found(cycles); }

   private:
    Listener& listener_;
    std::size_t index_;
  };

  void readerCalibrated(Calibration calibration) {
    // The standard reader's calibration measures the stretches when it has
    // one; another reader's serves until then.
    if (!standardCalibrated_) {
      between_.calibrated(calibration.flankDistance);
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
      order_.release(frontier - arbiter_.tolerance(), readers);
    } else {
      order_.release(standard, readers);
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
  ToneAndSilence& between_;
  TapeOrder& order_;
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
      between_(std::make_unique<ToneAndSilence>()),
      order_(std::make_unique<TapeOrder>(*between_)),
      listener_(std::make_unique<Listener>(*state_, *between_, *order_)) {}

TapeDecoder::~TapeDecoder() = default;

int64_t TapeDecoder::position() const { return state_->sampleCount; }

void TapeDecoder::moveTo(int64_t end) { state_->sampleCount = std::max(state_->sampleCount, end - 1); }

RecordingEnd TapeDecoder::decode(RecordingStart start, std::istream& samples, const SampleReaders& reading,
                                 TapeSink& out, const SignalTaps& taps) {
  SignalState& state = *state_;
  start.firstPosition = state.sampleCount;
  restartInput(state, samples);
  between_->restart(start.firstPosition);
  between_->setSink(&out);
  listener_->restart(start.firstPosition, start, reading, out, taps);
  order_->restart(out, start.listsStretches(), !reading.readers.empty());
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
  end.blocks = order_->blocks();
  between_->handOver(end.end, &out);
  between_->setSink(nullptr);
  state.listener = nullptr;
  state.input = nullptr;
  end.readError = state.inputError;
  out.handle(end);
  return end;
}
