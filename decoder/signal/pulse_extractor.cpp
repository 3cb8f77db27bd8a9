#include "decoder/signal/pulse_extractor.h"

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "decoder/signal/thresholds.h"

void PulseExtractor::setLeaderLevel(int peakToPeak) { floor_ = std::max(peakToPeak / 4, 1); }

void PulseExtractor::restart(int64_t first) {
  floor_ = thresholds::kWeakSignal;
  now_ = {};
  lastEdge_ = first;
  quietFor_ = 0;
  held_.clear();
  pulses_.clear();
  pulses_.reserve(SignalState::kInputBlockSize + 1);
}

void PulseExtractor::edge(int64_t at) {
  pulses_.push_back(static_cast<uint64_t>(at - lastEdge_));
  lastEdge_ = at;
}

// An edge at a sample, to the given level: the hysteresis is a third of
// the peak-to-peak the edge completes.
void PulseExtractor::fired(int sample, Level level) {
  Edges& e = now_;
  if (e.level == Level::Unknown) e.firstHigh = level == Level::Low;
  if (level == Level::Low)
    e.lastPeak = e.level == Level::Unknown ? e.high : e.extreme;
  else
    e.lastTrough = e.level == Level::Unknown ? e.low : e.extreme;
  e.level = level;
  e.extreme = sample;
  e.hysteresis = std::max((e.lastPeak - e.lastTrough) / 3, floor_);
}

// One sample through the edge detector; returns whether it is an edge.
bool PulseExtractor::step(int sample) {
  Edges& e = now_;
  switch (e.level) {
    case Level::High:
      if (sample > e.extreme) {
        e.extreme = sample;
      } else if (e.extreme - sample >= e.hysteresis) {
        fired(sample, Level::Low);
        return true;
      }
      return false;
    case Level::Low:
      if (sample < e.extreme) {
        e.extreme = sample;
      } else if (sample - e.extreme >= e.hysteresis) {
        fired(sample, Level::High);
        return true;
      }
      return false;
    case Level::Unknown:
    default:
      e.low = std::min(e.low, sample);
      e.high = std::max(e.high, sample);
      if (e.high - sample >= floor_) {
        fired(sample, Level::Low);  // it fell first: the first pulse was high
        return true;
      }
      if (sample - e.low >= floor_) {
        fired(sample, Level::High);
        return true;
      }
      return false;
  }
}

// In a silence: the extremes follow the signal, but no edge fires.
void PulseExtractor::follow(int sample) {
  Edges& e = now_;
  if (e.level == Level::High) {
    e.extreme = std::max(e.extreme, sample);
  } else if (e.level == Level::Low) {
    e.extreme = std::min(e.extreme, sample);
  } else {
    e.low = std::min(e.low, sample);
    e.high = std::max(e.high, sample);
  }
}

namespace {

// Where a signal first falls `hysteresis` below its running maximum, which
// starts at `peak` and is left at its value there (or at `to`). The bytes
// are inverted on the way when `invert` is 0xFF, which turns a search for a
// rise above the running minimum into the same one. This runs for every
// sample of a CSW image, so it goes 16 samples at a time wherever there is
// a vector unit.
int fall(const uint8_t* bytes, int i, int to, int& peak, int hysteresis, uint8_t invert) {
#ifdef __SSE2__
  const __m128i flip = _mm_set1_epi8(static_cast<char>(invert));
  const __m128i apart = _mm_set1_epi8(static_cast<char>(std::min(hysteresis, 255)));
  for (; i + 16 <= to; i += 16) {
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), flip);
    // The running maximum along the 16 samples, from the peak so far.
    __m128i running = _mm_max_epu8(x, _mm_slli_si128(x, 1));
    running = _mm_max_epu8(running, _mm_slli_si128(running, 2));
    running = _mm_max_epu8(running, _mm_slli_si128(running, 4));
    running = _mm_max_epu8(running, _mm_slli_si128(running, 8));
    running = _mm_max_epu8(running, _mm_set1_epi8(static_cast<char>(peak)));
    __m128i below = _mm_subs_epu8(running, x);  // never negative: the maximum holds x
    int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(below, apart), below));
    if (hits == 0) {
      peak = _mm_extract_epi16(running, 7) >> 8;
      continue;
    }
    alignas(16) uint8_t maxima[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(maxima), running);
    int k = __builtin_ctz(static_cast<unsigned>(hits));
    peak = maxima[k];
    return i + k;
  }
#endif
  for (; i < to; ++i) {
    int sample = bytes[i] ^ invert;
    if (sample > peak)
      peak = sample;
    else if (peak - sample >= hysteresis)
      return i;
  }
  return to;
}

}  // namespace

// Samples that are not quiet, from `from` to `to`: each level is followed to
// its edge.
void PulseExtractor::scanLoud(const uint8_t* bytes, int from, int to, int64_t first) {
  Edges& e = now_;
  for (int i = from; i < to; ++i) {
    if (e.level == Level::Unknown) {
      if (step(bytes[i])) edge(first + i);
      continue;
    }
    bool high = e.level == Level::High;
    uint8_t invert = high ? 0 : 0xFF;
    int peak = e.extreme ^ invert;
    i = fall(bytes, i, to, peak, e.hysteresis, invert);
    e.extreme = peak ^ invert;
    if (i == to) break;
    fired(bytes[i], high ? Level::Low : Level::High);
    edge(first + i);
  }
}

// A quiet run ended, or has lasted long enough to be a silence: the edges
// held in it count unless it is a silence. Without them, the pulse before
// the run goes on through it, at the level it had.
void PulseExtractor::quietEnded(bool silence, int sample) {
  if (!silence) {
    for (int64_t at : held_) edge(at);
  } else if (!held_.empty()) {
    now_ = beforeHeld_;
    now_.extreme = now_.low = now_.high = sample;
  }
  held_.clear();
}

void PulseExtractor::scan(const uint8_t* bytes, int count, int64_t first, const LevelMeter& meter) {
  pulses_.clear();
  const uint8_t* quiet = meter.quietWindows();
  constexpr int kWindow = LevelMeter::kWindow;
  int windows = (count + kWindow - 1) / kWindow;
  for (int w = 0; w < windows;) {
    int start = w * kWindow;
    if (!quiet[w]) {
      if (quietFor_ > 0) {
        if (quietFor_ < LevelMeter::kShortestRun) {
          quietEnded(false, bytes[start]);
        } else {
          // Out of a silence, the extremes start again where the signal is:
          // a drift inside it is no edge at its end either.
          now_.extreme = now_.low = now_.high = bytes[start];
        }
        quietFor_ = 0;
      }
      // A run of loud windows at once.
      int last = w;
      while (last + 1 < windows && !quiet[last + 1]) ++last;
      scanLoud(bytes, start, std::min((last + 1) * kWindow, count), first);
      w = last + 1;
      continue;
    }
    int end = std::min(start + kWindow, count);
    quietFor_ += end - start;
    bool silence = quietFor_ >= LevelMeter::kShortestRun;
    // Long enough now: what was held in it was dither.
    if (silence && !held_.empty()) quietEnded(true, bytes[start]);
    // Edges change only these; an edge held in this window is the first.
    if (held_.empty()) beforeHeld_ = now_;
    for (int i = start; i < end; ++i) {
      if (silence)
        follow(bytes[i]);
      else if (step(bytes[i]))
        held_.push_back(first + i);
    }
    ++w;
  }
}

void PulseExtractor::finish(int64_t end) {
  pulses_.clear();
  if (!held_.empty()) quietEnded(quietFor_ >= LevelMeter::kShortestRun, now_.extreme);
  quietFor_ = 0;
  if (end > lastEdge_) edge(end);
}
