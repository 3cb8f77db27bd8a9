/*
 * Measures the peak-to-peak level of each 64-sample window of a buffer and turns successive quiet
 * windows into runs. A run stays open across buffers in openSince_ until a loud window or finish()
 * closes it. The quiet bound comes from the latest leader level, or from the weak-signal bound
 * after restart. rangeOf is a separate summary of a whole run of bytes. Both hot loops use SSE2
 * where it is available and a plain loop otherwise.
 */
#include "decoder/signal/level_meter.h"

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

void LevelMeter::setLeaderLevel(int peakToPeak) {
  // For example, a leader peak-to-peak of 40 gives a bound of 10; one of 8 gives 2, which is
  // raised to 3.
  bound_ = std::max(peakToPeak / 4, kQuietestBound);
}

void LevelMeter::restart() {
  openSince_ = -1;
  bound_ = thresholds::kWeakSignal;
}

namespace {

static_assert(LevelMeter::kWindow == 64, "the level is measured in four vectors of 16 samples");

// The peak-to-peak of a whole window: the highest and lowest of four rows of
// 16 samples, then of their 16 columns, both at once (the lowest as the
// highest of the samples inverted). It runs for every sample of every
// recording, so it is written for the vector unit wherever there is one.
inline int peakToPeak(const uint8_t* p) {
#ifdef __SSE2__
  const __m128i* rows = reinterpret_cast<const __m128i*>(p);
  __m128i a = _mm_loadu_si128(rows), b = _mm_loadu_si128(rows + 1);
  __m128i c = _mm_loadu_si128(rows + 2), d = _mm_loadu_si128(rows + 3);
  __m128i high = _mm_max_epu8(_mm_max_epu8(a, b), _mm_max_epu8(c, d));
  __m128i low = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
  // Each lowest becomes 255 minus itself, so a single unsigned maximum finds both the highest and,
  // still inverted, the lowest.
  __m128i inverted = _mm_xor_si128(low, _mm_set1_epi8(-1));
  // Eight columns of each in one register, then halved down to one.
  __m128i both = _mm_max_epu8(_mm_unpacklo_epi64(high, inverted), _mm_unpackhi_epi64(high, inverted));
  // Each shift folds a 64-bit lane onto its lowest byte: byte 0 ends as the highest sample and
  // byte 8 as the inverted lowest.
  both = _mm_max_epu8(both, _mm_srli_epi64(both, 32));
  both = _mm_max_epu8(both, _mm_srli_epi64(both, 16));
  both = _mm_max_epu8(both, _mm_srli_epi64(both, 8));
  int highest = _mm_cvtsi128_si32(both) & 0xFF;
  int lowest = 255 - (_mm_extract_epi16(both, 4) & 0xFF);
  return highest - lowest;
#else
  uint8_t low = 255, high = 0;
  for (int j = 0; j < LevelMeter::kWindow; ++j) {
    low = p[j] < low ? p[j] : low;
    high = p[j] > high ? p[j] : high;
  }
  return high - low;
#endif
}

}  // namespace

void LevelMeter::scan(const uint8_t* bytes, int count, int64_t first, Runs& runs) {
  // A buffer of 200 samples gives three whole windows here and a fourth window of 8 samples, which
  // is measured below.
  int whole = count / kWindow;
  for (int w = 0; w < whole; ++w) {
    int level = peakToPeak(bytes + w * kWindow);
    levels_[w] = static_cast<uint8_t>(level);
    quiet_[w] = level < bound_;
  }
  int windows = whole;
  if (whole * kWindow < count) {
    const uint8_t* p = bytes + whole * kWindow;
    auto [low, high] = std::minmax_element(p, bytes + count);
    levels_[windows] = static_cast<uint8_t>(*high - *low);
    quiet_[windows++] = *high - *low < bound_;
  }
  for (int w = 0; w < windows; ++w) {
    int64_t at = first + int64_t{w} * kWindow;
    if (quiet_[w]) {
      // A run that began in an earlier buffer keeps its start, because openSince_ survives between
      // calls.
      if (openSince_ < 0) openSince_ = at;
    } else if (openSince_ >= 0) {
      // A run ends at the start of the first loud window, so it is reported only once that window
      // is seen; runs shorter than kShortestRun are dropped.
      if (at - openSince_ >= kShortestRun) runs.quietRun({openSince_, at});
      openSince_ = -1;
    }
  }
}

void LevelMeter::finish(int64_t end, Runs& runs) {
  if (openSince_ >= 0 && end - openSince_ >= kShortestRun) runs.quietRun({openSince_, end});
  openSince_ = -1;
}

LevelMeter::Range LevelMeter::rangeOf(const uint8_t* bytes, int count) {
  Range r;
  int i = 0;
#ifdef __SSE2__
  __m128i low = _mm_set1_epi8(-1), high = _mm_setzero_si128(), sum = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    low = _mm_min_epu8(low, x);
    high = _mm_max_epu8(high, x);
    // Each SAD against zero adds up eight bytes into one 64-bit lane; the two lanes are added
    // together below.
    sum = _mm_add_epi64(sum, _mm_sad_epu8(x, _mm_setzero_si128()));
  }
  alignas(16) uint8_t lows[16], highs[16];
  alignas(16) uint64_t sums[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
  _mm_store_si128(reinterpret_cast<__m128i*>(highs), high);
  _mm_store_si128(reinterpret_cast<__m128i*>(sums), sum);
  for (int j = 0; j < 16; ++j) {
    r.low = std::min(r.low, lows[j]);
    r.high = std::max(r.high, highs[j]);
  }
  r.sum = sums[0] + sums[1];
#endif
  for (; i < count; ++i) {
    r.low = std::min(r.low, bytes[i]);
    r.high = std::max(r.high, bytes[i]);
    r.sum += bytes[i];
  }
  return r;
}
