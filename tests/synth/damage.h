#pragma once

// Test support: the damage a worn tape or a poor recording does, applied to
// a signal of floats at full scale 1, and the result written as a WAV file.
// Every random choice comes from a seed, so a damaged recording can be made
// again exactly.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace synth {

using Signal = std::vector<float>;

double rms(const Signal& x);

// Gaussian noise, white or low-passed (2 poles) at `lowPassHz`, at the given
// ratio of the signal's RMS to the noise's, in dB.
void addNoise(Signal& x, int rate, double snrDb, unsigned seed, double lowPassHz = 0);
// Mains hum, 50 Hz with its second and third harmonics, whose RMS is the
// share of the signal's.
void addHum(Signal& x, int rate, double share);
void addOffset(Signal& x, double offset);
// A 2-pole Butterworth low-pass, as a worn head or a wrong azimuth loses
// treble.
void lowPass(Signal& x, int rate, double hz);
void scaleToPeak(Signal& x, double peak);
// The tape played at another speed (above 1 fast) with wow and flutter
// (sinusoidal speed swings by the given shares), and resampled from one
// rate to another.
Signal played(const Signal& x, int fromRate, int toRate, double speed, double wow = 0,
              double wowHz = 0.5, double flutter = 0, double flutterHz = 8);
// The level falls to `gain` for a random 10 to 40 ms, `perSecond` times a
// second on average.
void dropouts(Signal& x, int rate, double gain, double perSecond, unsigned seed, double shortestMs = 10,
              double longestMs = 40);
// Amplified by the gain and cut off at full scale.
void clip(Signal& x, double gainDb);

// 16-bit PCM, mono, or with a channel for each signal (the shortest decides
// the length).
void writeWav(const std::filesystem::path& file, const Signal& x, int rate);
void writeWav(const std::filesystem::path& file, const std::vector<Signal>& channels, int rate);
// A 16-bit mono PCM WAV file as floats; throws std::runtime_error for
// anything else.
Signal readWav(const std::filesystem::path& file, int& rate);

}  // namespace synth
