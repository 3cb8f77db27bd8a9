#include "decoder/front/sound_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <sstream>

#include "decoder/blocks/uef_source.h"
#include "decoder/input/wav_writer.h"

static_assert(SoundImages::kRate == UefTape::kRate, "the sound plays the image's rendering sample for sample");

namespace {

// -3 dB of full scale.
constexpr double kPeak = 32767 * 0.70794578;
constexpr int kEdgeSilence = SoundImages::kRate / 2;
// A pulse longer than half a cycle of 600 Hz is no tone's: a gap.
constexpr uint64_t kLongestHalfCycle = SoundImages::kRate / 600 / 2 + 1;
constexpr uint64_t kLongestSilence = 60ull * SoundImages::kRate;
constexpr std::size_t kBufferSamples = 1 << 14;
// The shorter length of a half cycle of each tone (of 9.19 and 18.38
// samples), and the length from which a lobe is the low tone's.
constexpr double kShortHigh = static_cast<int>(SoundImages::kRate / (2 * tones::kHighHz));
constexpr double kShortLow = static_cast<int>(SoundImages::kRate / tones::kHighHz);
constexpr std::size_t kLowestHighTone = 14;

// The image's pulses as sound, into the writer, in buffers.
class Renderer : public SignalHandler {
 public:
  explicit Renderer(WavWriter& wav) : wav_(wav) {}

  void on(const PulseBatch& batch) override {
    for (uint64_t length : batch.lengths) {
      if (length > kLongestHalfCycle) {
        silence(std::min(length, kLongestSilence));
      } else {
        const std::vector<int16_t>& lobe = lobeOf(static_cast<std::size_t>(length), high_);
        buffer_.insert(buffer_.end(), lobe.begin(), lobe.end());
        if (buffer_.size() >= kBufferSamples) flush();
      }
      high_ = !high_;
    }
  }

  void silence(uint64_t samples) {
    while (samples > 0) {
      std::size_t piece = static_cast<std::size_t>(std::min<uint64_t>(samples, kBufferSamples));
      buffer_.resize(buffer_.size() + piece, 0);
      samples -= piece;
      if (buffer_.size() >= kBufferSamples) flush();
    }
  }

  // False when a write failed.
  bool flush() {
    if (!buffer_.empty()) good_ = wav_.write(buffer_.data(), buffer_.size()) && good_;
    buffer_.clear();
    return good_;
  }

 private:
  // Half a sine over `length` samples, each at its middle, so that the
  // waveform crosses zero at the lobe's ends. The half cycles of a tone
  // are a sample longer now and then (18.375 samples at 1200 Hz), and not
  // evenly between the two polarities: a lobe a sample longer is that much
  // lower, so that every lobe of a tone holds the same area and the sound
  // no DC.
  const std::vector<int16_t>& lobeOf(std::size_t length, bool high) {
    if (lobes_.size() <= length) lobes_.resize(length + 1);
    std::vector<int16_t>& lobe = lobes_[length][high];
    if (lobe.size() != length) {
      lobe.resize(length);
      const double shortest = length < kLowestHighTone ? kShortHigh : kShortLow;
      const double amplitude = kPeak * std::min(1.0, shortest / static_cast<double>(length));
      for (std::size_t k = 0; k < length; ++k)
        lobe[k] = static_cast<int16_t>(
            (high ? 1 : -1) * std::lround(amplitude * std::sin(3.14159265358979323846 * (static_cast<double>(k) + 0.5) /
                                                                 static_cast<double>(length))));
    }
    return lobe;
  }

  WavWriter& wav_;
  std::vector<int16_t> buffer_;
  std::vector<std::array<std::vector<int16_t>, 2>> lobes_;  // by length: low, high
  bool high_ = true;
  bool good_ = true;
};

class Nothing : public TapeHandler {};

}  // namespace

// The UEF image of the recording, in memory.
class SoundImages::Memory : public UefImages::Output {
 public:
  bool begin(const std::string&) override {
    bytes.clear();
    begun = true;
    return true;
  }
  bool write(const uint8_t* data, std::size_t count) override {
    bytes.append(reinterpret_cast<const char*>(data), count);
    return true;
  }
  void finish(const RecordingEnd&) override {}
  bool failed() const override { return false; }

  std::string bytes;
  bool begun = false;
};

SoundImages::SoundImages(std::ostream& errors, std::filesystem::path folder, TemporaryNamer temporaryName)
    : files_(errors, "sound file", ".tape.wav", std::move(folder), std::move(temporaryName)),
      memory_(std::make_unique<Memory>()),
      uef_(*memory_) {}

SoundImages::~SoundImages() = default;

void SoundImages::handle(const TapeEvent& event) {
  if (const auto* start = std::get_if<RecordingStart>(&event)) {
    start_ = *start;
    memory_->begun = false;
    memory_->bytes.clear();
    uef_.enabled = enabled;
  }
  uef_.handle(event);
  if (const auto* end = std::get_if<RecordingEnd>(&event)) {
    // As with the image, a recording without any data byte gives none.
    if (enabled && memory_->begun) play(*end);
    memory_->bytes.clear();
    memory_->begun = false;
  }
}

void SoundImages::play(const RecordingEnd& end) {
  std::unique_ptr<ReplacingFile> file = files_.begin(start_.name, start_.channel);
  if (!file) return;
  std::string failure;
  std::unique_ptr<WavWriter> wav = WavWriter::open(file->stream(), kRate, failure);
  if (!wav) {
    files_.writeFailed(std::move(file), failure);
    return;
  }
  Renderer renderer(*wav);
  renderer.silence(kEdgeSilence);
  std::istringstream image(memory_->bytes);
  std::ostringstream quiet;
  UefTape tape(image, false, quiet);
  Nothing nothing;
  RecordingStart start;
  tape.play(start, nothing, SignalTaps{&renderer, nullptr});
  renderer.silence(kEdgeSilence);
  bool good = renderer.flush();
  std::string reason = wav->close();
  if (!good && reason.empty()) reason = "a write failed";
  if (!reason.empty()) {
    files_.writeFailed(std::move(file), reason);
    return;
  }
  files_.finish(std::move(file), end.readError == 0 && end.fault.empty());
}
