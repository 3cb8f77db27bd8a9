#pragma once

// How the cassette filing system puts bits on tape: two tones, a bit lasting
// two cycles of the high one (a 1) or one of the low one (a 0), at 1200
// baud; and how bytes are framed among the bits. The flank detector sees a
// flank every half cycle, so a bit is four flank distances of the high tone.
namespace tones {

constexpr double kHighHz = 2400;
constexpr double kLowHz = 1200;
constexpr int kBaud = 1200;
// The slower speed the BBC Micro records at (*TAPE3): a bit lasts four times
// as long, four cycles of the low tone or eight of the high.
constexpr int kSlowBaud = 300;
constexpr int kHighCyclesPerBit = 2;
constexpr int kLowCyclesPerBit = 1;
constexpr double kFlanksPerBit = 2.0 * kHighCyclesPerBit;

// A bit's length in samples at a mean flank distance.
inline double bitLength(double flankDistance) { return kFlanksPerBit * flankDistance; }

}  // namespace tones

// How a byte is framed on tape: a start bit (0), the data bits least
// significant first, a parity bit when there is one, and the stop bits (1).
// The filing system writes 8N1; the serial chip can also frame 7 data bits,
// even or odd parity and two stop bits.
struct Framing {
  enum class Parity { None, Even, Odd };
  int dataBits = 8;
  Parity parity = Parity::None;
  int stopBits = 1;
  // The bits of a frame, start bit included.
  int bits() const { return 1 + dataBits + (parity == Parity::None ? 0 : 1) + stopBits; }
  bool operator==(const Framing& o) const {
    return dataBits == o.dataBits && parity == o.parity && stopBits == o.stopBits;
  }
};

// A tone demodulator's reading of the tape: its high tone (the low one is
// always half of it), how many cycles of it make a 1 bit (a 0 bit is half
// as many of the low tone, as long), and the framing of its bytes.
struct ToneFormat {
  double highHz = tones::kHighHz;
  int highCyclesPerBit = tones::kHighCyclesPerBit;
  Framing framing;
  int lowCyclesPerBit() const { return highCyclesPerBit / 2; }
};
