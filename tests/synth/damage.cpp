/*
 * Applies seeded damage, such as noise, hum, offset, filtering, speed changes, dropouts and
 * clipping, to float signals in place or as a new signal. It also writes and reads 16-bit PCM WAV
 * files. addNoise and lowPass share one biquad low-pass, and the noise and hum levels are set from
 * the signal's RMS. Every random step draws from a std::mt19937 seeded by the caller.
 */
#include "tests/synth/damage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace synth {

namespace {

constexpr double kPi = 3.14159265358979323846;

// One biquad of the RBJ cookbook, run over a signal in place.
void lowPassOnce(Signal& x, int rate, double hz, double q) {
  // Low-pass coefficients, all divided by a0. With q = 0.7071 the filter is a 2-pole Butterworth.
  double w = 2 * kPi * hz / rate, c = std::cos(w), alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
  double b0 = (1 - c) / 2 / a0, b1 = (1 - c) / a0, b2 = b0, a1 = -2 * c / a0, a2 = (1 - alpha) / a0;
  // z1 and z2 are the state of a transposed direct form II, zero at the start of the signal.
  double z1 = 0, z2 = 0;
  for (float& v : x) {
    double y = b0 * v + z1;
    z1 = b1 * v - a1 * y + z2;
    z2 = b2 * v - a2 * y;
    v = static_cast<float>(y);
  }
}

}  // namespace

double rms(const Signal& x) {
  double sum = 0;
  for (float v : x) sum += double{v} * v;
  // An empty signal has RMS 0.
  return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

void addNoise(Signal& x, int rate, double snrDb, unsigned seed, double lowPassHz) {
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  Signal noise(x.size());
  for (float& v : noise) v = static_cast<float>(gauss(random));
  if (lowPassHz > 0) lowPassOnce(noise, rate, lowPassHz, 0.7071);
  // Scales the noise so the signal's RMS over the noise's is 10^(snrDb/20). At 20 dB the noise
  // ends up a tenth of the signal's RMS, and a silent signal gets no noise.
  double scale = rms(x) / (rms(noise) * std::pow(10.0, snrDb / 20));
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += static_cast<float>(noise[i] * scale);
}

void addHum(Signal& x, int rate, double share) {
  // Harmonics 1 : 0.5 : 0.3, RMS of a sum of sines is the root of half the
  // sum of the squared amplitudes.
  double amplitude = share * rms(x) / std::sqrt((1 + 0.25 + 0.09) / 2);
  for (std::size_t i = 0; i < x.size(); ++i) {
    double t = static_cast<double>(i) / rate;
    x[i] += static_cast<float>(amplitude * (std::sin(2 * kPi * 50 * t) + 0.5 * std::sin(2 * kPi * 100 * t + 1) +
                                            0.3 * std::sin(2 * kPi * 150 * t + 2)));
  }
}

void addOffset(Signal& x, double offset) {
  for (float& v : x) v += static_cast<float>(offset);
}

void lowPass(Signal& x, int rate, double hz) { lowPassOnce(x, rate, hz, 0.7071); }

void scaleToPeak(Signal& x, double peak) {
  float highest = 0;
  for (float v : x) highest = std::max(highest, std::fabs(v));
  // An all-zero signal is left unchanged.
  if (highest > 0)
    for (float& v : x) v *= static_cast<float>(peak / highest);
}

Signal played(const Signal& x, int fromRate, int toRate, double speed, double wow, double wowHz,
              double flutter, double flutterHz) {
  Signal out;
  double at = 0;  // where in the input, in its samples
  // Each output sample reads the input at the fractional position `at`. Output ends once fewer
  // than two input samples lie after that point.
  for (std::size_t k = 0;; ++k) {
    double t = static_cast<double>(k) / toRate;
    double rate = speed * (1 + wow * std::sin(2 * kPi * wowHz * t) + flutter * std::sin(2 * kPi * flutterHz * t));
    auto i = static_cast<std::ptrdiff_t>(std::floor(at));
    if (i + 2 >= static_cast<std::ptrdiff_t>(x.size())) break;
    // Catmull-Rom between the two samples around the point.
    double f = at - static_cast<double>(i);
    // At the start, the first sample stands in for the one before it.
    double p0 = i > 0 ? x[static_cast<std::size_t>(i - 1)] : x[0];
    double p1 = x[static_cast<std::size_t>(i)], p2 = x[static_cast<std::size_t>(i + 1)],
           p3 = x[static_cast<std::size_t>(i + 2)];
    // Catmull-Rom cubic in Horner form. At f = 0 it gives p1, and at f = 1 it gives p2.
    double value = p1 + 0.5 * f * (p2 - p0 + f * (2 * p0 - 5 * p1 + 4 * p2 - p3 + f * (3 * (p1 - p2) + p3 - p0)));
    out.push_back(static_cast<float>(value));
    // The step is the momentary speed times fromRate over toRate. At speed 1, going from 48000 to
    // 44100 Hz, it is about 1.088 input samples.
    at += rate * fromRate / toRate;
  }
  return out;
}

void dropouts(Signal& x, int rate, double gain, double perSecond, unsigned seed, double shortestMs,
              double longestMs) {
  std::mt19937 random(seed);
  std::exponential_distribution<double> gap(perSecond);
  std::uniform_real_distribution<double> length(shortestMs / 1000, longestMs / 1000);
  // Dropouts that overlap are one longer dropout, at the same level.
  std::vector<bool> down(x.size(), false);
  // Exponential gaps with mean 1/perSecond make the dropout starts a Poisson process over the
  // signal's length.
  for (double t = gap(random); t < static_cast<double>(x.size()) / rate; t += gap(random)) {
    auto from = static_cast<std::size_t>(t * rate);
    auto to = std::min(x.size(), from + static_cast<std::size_t>(length(random) * rate));
    for (std::size_t i = from; i < to; ++i) down[i] = true;
  }
  // The gain is applied once to each marked sample, so overlapping dropouts are not attenuated
  // twice.
  for (std::size_t i = 0; i < x.size(); ++i)
    if (down[i]) x[i] *= static_cast<float>(gain);
}

void clip(Signal& x, double gainDb) {
  // The gain is in dB, so +6 dB is about 2x, and the result is clamped to plus or minus 1.
  auto gain = static_cast<float>(std::pow(10.0, gainDb / 20));
  for (float& v : x) v = std::clamp(v * gain, -1.0f, 1.0f);
}

namespace {
void putLittle(std::ofstream& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(value >> (8 * i)));
}
// vector::at throws std::out_of_range when a field runs past the end of the file.
uint32_t little(const std::vector<char>& bytes, std::size_t at, int size) {
  uint32_t value = 0;
  for (int i = 0; i < size; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(at + i))) << (8 * i);
  return value;
}
}  // namespace

void writeWav(const std::filesystem::path& file, const Signal& x, int rate) { writeWav(file, std::vector<Signal>{x}, rate); }

// `channels` must hold at least one signal, since the first one sets the starting length.
void writeWav(const std::filesystem::path& file, const std::vector<Signal>& channels, int rate) {
  std::ofstream out(file, std::ios::binary);
  std::size_t frames = channels[0].size();
  for (const Signal& c : channels) frames = std::min(frames, c.size());
  auto n = static_cast<uint32_t>(channels.size());
  auto bytes = static_cast<uint32_t>(2 * n * frames);
  out.write("RIFF", 4);
  // The RIFF size is the 36 header bytes after it plus the data. The fmt chunk is 16 bytes of PCM
  // (format 1) with the channel count, rate, byte rate, block align and 16 bits.
  putLittle(out, 36 + bytes, 4);
  out.write("WAVEfmt ", 8);
  putLittle(out, 16, 4);
  putLittle(out, 1, 2);
  putLittle(out, n, 2);
  putLittle(out, static_cast<uint32_t>(rate), 4);
  putLittle(out, static_cast<uint32_t>(rate) * 2 * n, 4);
  putLittle(out, 2 * n, 2);
  putLittle(out, 16, 2);
  out.write("data", 4);
  putLittle(out, bytes, 4);
  // Frames are interleaved one sample for each channel. Each sample is clamped to plus or minus 1
  // and scaled by 32767.
  for (std::size_t i = 0; i < frames; ++i)
    for (const Signal& c : channels) {
      auto s = static_cast<int16_t>(std::lround(std::clamp(c[i], -1.0f, 1.0f) * 32767));
      putLittle(out, static_cast<uint16_t>(s), 2);
    }
}

Signal readWav(const std::filesystem::path& file, int& rate) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) throw std::runtime_error("not a WAV file");
  Signal x;
  int channels = 0, bits = 0;
  // Chunks start after the 12-byte RIFF header. Each chunk's size is padded to an even number of
  // bytes when skipping.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size = little(bytes, at + 4, 4);
    std::string id(bytes.data() + at, 4);
    if (id == "fmt ") {
      channels = static_cast<int>(little(bytes, at + 10, 2));
      rate = static_cast<int>(little(bytes, at + 12, 4));
      bits = static_cast<int>(little(bytes, at + 22, 2));
    } else if (id == "data") {
      // A data chunk before any fmt chunk fails here, because channels and bits are still 0.
      if (channels != 1 || bits != 16) throw std::runtime_error("not 16-bit mono");
      // A size that runs past the file is cut to the bytes present. Further data chunks are
      // appended to the same signal.
      std::size_t end = std::min(bytes.size(), at + 8 + size);
      for (std::size_t i = at + 8; i + 1 < end; i += 2)
        x.push_back(static_cast<int16_t>(little(bytes, i, 2)) / 32768.0f);
    }
    at += 8 + size + (size & 1);
  }
  return x;
}

}  // namespace synth
