#include "decoder/blocks/csw_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <streambuf>
#include <string>
#include <vector>

#include "decoder/input/csw_format.h"
#include "decoder/input/csw_pulses.h"

namespace {

// The bound on the samples played (CswTape::kMostSamples) is six hours of
// tape at 44,100 Hz, longer than any cassette. The readers' work goes with
// the samples, and an image's header may give any rate (up to 4 GHz), so
// it is counted in samples, not in time at the image's own rate: no image,
// however small it inflates from, keeps them busy for more than seconds. At
// 1 MHz that is a quarter of an hour of tape.

// "6 hours", "15 minutes": how much of a tape at `rate` the wave plays.
std::string tapeTimeOf(uint64_t samples, uint32_t rate) {
  uint64_t minutes = samples / std::max<uint32_t>(rate, 1) / 60;
  if (minutes >= 120) return std::to_string(minutes / 60) + " hours";
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// The square wave of the pulses, as unsigned 8-bit samples around 127,
// made a buffer at a time as the decoder reads them. A pulse longer than a
// minute plays as a minute (no tape holds a longer silence that matters, and
// a damaged image may claim days), and the wave ends after `mostSamples`.
class SquareWave : public std::streambuf {
 public:
  SquareWave(CswPulses& pulses, uint64_t mostSamples)
      : pulses_(pulses),
        high_(pulses.firstHigh()),
        longestPulse_(static_cast<uint64_t>(pulses.rate()) * 60),
        mostSamples_(mostSamples),
        buffer_(kBuffer) {}

  // Whether it ended at a day of tape, before the image did.
  bool cut() const { return cut_; }

 protected:
  int_type underflow() override {
    std::size_t filled = 0;
    while (filled < buffer_.size()) {
      if (left_ == 0) {
        uint32_t length = 0;
        if (played_ >= mostSamples_) {
          cut_ = true;
          break;
        }
        if (!pulses_.next(length)) break;
        if (started_) high_ = !high_;
        started_ = true;
        left_ = std::min<uint64_t>(length, longestPulse_);
        played_ += left_;
        continue;
      }
      auto run = static_cast<std::size_t>(std::min<uint64_t>(left_, buffer_.size() - filled));
      std::memset(buffer_.data() + filled, high_ ? kHigh : kLow, run);
      filled += run;
      left_ -= run;
    }
    if (filled == 0) return traits_type::eof();
    char* base = reinterpret_cast<char*>(buffer_.data());
    setg(base, base, base + filled);
    return traits_type::to_int_type(*gptr());
  }

 private:
  static constexpr std::size_t kBuffer = 64 * 1024;
  static constexpr uint8_t kHigh = 127 + 100, kLow = 127 - 100;
  CswPulses& pulses_;
  bool high_;
  uint64_t longestPulse_, mostSamples_;
  bool started_ = false, cut_ = false;
  uint64_t left_ = 0, played_ = 0;
  std::vector<uint8_t> buffer_;
};

}  // namespace

bool CswTape::image(const std::string& firstBytes) {
  return firstBytes.size() > csw::kMagicSize && std::memcmp(firstBytes.data(), csw::kMagic, csw::kMagicSize) == 0 &&
         static_cast<uint8_t>(firstBytes[csw::kMagicSize]) == csw::kEndOfText;
}

RecordingEnd CswTape::play(const RecordingStart& given, TapeSink& out, const SignalTaps& taps) {
  RecordingStart start = given;
  start.input = InputKind::Csw;
  CswPulses pulses(image_);
  if (!pulses.header()) {
    start.format = "CSW image";
    start.firstPosition = decoder_.position();
    out.handle(start);
    RecordingEnd end;
    end.end = decoder_.position() + 1;
    end.fault = pulses.fault();
    out.handle(end);
    return end;
  }
  start.format = pulses.format();
  start.sampleRate = pulses.rate();
  SquareWave wave(pulses, mostSamples);
  std::istream samples(&wave);
  RecordingEnd end = decoder_.decode(start, samples, readers_, out, taps);
  end.fault = pulses.fault();
  if (wave.cut())
    end.fault = "the image holds more than the " + tapeTimeOf(mostSamples, pulses.rate()) + " of tape at " +
                std::to_string(pulses.rate()) + " Hz that are read; the rest is not read";
  if (pulses.readError()) end.readError = EIO;
  return end;
}
