#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

#include "decoder/signal/tone_bank.h"
#include "decoder/signal/tones.h"

// A bit as the demodulator decided it. Positions are those of the run, as
// fractions, since a cell rarely begins on a whole sample.
struct SoftBit {
  int value = 0;           // 0 or 1
  uint8_t confidence = 0;  // 0: could not be decided
  float share = 0;         // the share of the two tones in the cell's energy
  double from = 0, to = 0;
};

class BitListener {
 public:
  virtual ~BitListener() = default;
  // A leader from `at` to `to`, with the period of its high tone in samples
  // of the recording.
  virtual void leaderFound(double at, double to, double period) = 0;
  // The start bit after a leader; more bits follow while bit() asks for
  // them.
  virtual void startBit(const SoftBit& bit) = 0;
  enum class Next {
    Bit,          // the next bit
    Leader,       // what began is over: look for the next leader after it
    OnTheLeader,  // that was no start bit: look on along the same leader
    Carrier       // the tone is back: look for the next start bit on it
  };
  virtual Next bit(const SoftBit& bit) = 0;
  // A head that reads any byte found a dummy byte (0xAA) just before a
  // leader it found with no carrier before it: where a recording begins
  // with it, or the tape after a pause. From its start bit to its stop
  // bit's end.
  virtual void dummyByteBefore(double /*from*/, double /*to*/, int /*baud*/) {}
};

// How a head knows a start bit after a leader: by the sync byte that
// begins every block of the filing system, or as any byte's start bit; and
// how many bits of high tone make a leader.
struct StartRule {
  enum class Kind { SyncByte, AnyByte } kind = Kind::SyncByte;
  int leaderBits = 40;
};

// Where the frame of a dummy byte (0xAA framed 8N1) followed by two bits of
// high tone begins in the bank, searched from `from` to `to` (decimated
// samples, cells of `bitLength`, `cellsPerBit` to a bit: 4 at 300 baud),
// where every cell fits closely; -1 where none does.
double dummyByteAt(const ToneBank& bank, double from, double to, double bitLength, int cellsPerBit);

// One reading of the tone bank: leaders, start bits and the bits after
// them, for its listener. A bank can have several heads, each at its own
// place and pace.
class ToneHead {
 public:
  // The bank, the listener and this head live as long as each other.
  ToneHead(const ToneBank& bank, const ToneFormat& format, const StartRule& rule, BitListener& out);

  // A new recording: nothing until the bank is configured.
  void restart();
  // The bank has its tone's period: leaders can be looked for.
  void configure();
  // Reads on as far as the bank's samples go.
  void advance();
  // No block can begin before this position any more.
  double frontier() const;
  // The bank's samples before this decimated one are no longer needed.
  double keepFrom() const;
  bool configured() const { return mode_ != Mode::FindRate; }
  // Whether it reads any byte (not only blocks), and what it reads for.
  bool readsAnyByte() const { return rule_.kind == StartRule::Kind::AnyByte; }
  BitListener& listener() const { return out_; }
  // While `lead` reads bits on the cells this head is at, this head takes
  // its bits (and its clock) rather than deciding the same cells again: a
  // head that reads every byte then costs little where the other reads a
  // block. The lead must advance before this head, on the same bank.
  void follow(ToneHead& lead);

 private:
  const ToneBank& bank() const { return bank_; }
  bool scanForLeader();
  void lookBackForDummyByte();
  bool scanForStartBit(BitListener& out);
  double syncFit(double s, double& ratio) const;
  // The fit of the pattern to the tones' energies of its cells.
  double patternFit(const double* low, const double* high, double& ratio) const;
  double quarterFit(double lowest, double highest);
  long quarterIndex(double at);
  const ToneBank::Window& quarterAt(long j);
  bool readBits(BitListener& out);
  void onTheLeader();
  bool after(BitListener::Next next, double nominal);
  SoftBit decide(const ToneBank::Window& w, double from, double to, double& timingError, double& weight);

  // The bit clock and the levels a cell is decided by.
  struct Clock {
    double t, bitLength, levelRatio, highLevel, lowLevel, envelope;
    std::complex<double> phaseHigh, phaseLow;
    int lowPhaseSamples;
  };
  Clock clock() const;
  void setClock(const Clock& clock);
  // The lead's bit at the cell this head is at, if it read one.
  struct ToldBit {
    double from;  // in decimated samples
    SoftBit bit;
    Clock after;
  };
  const ToldBit* leadsBit();

  const ToneBank& bank_;
  ToneFormat format_;
  StartRule rule_;
  BitListener& out_;
  // The cells of a start: 1 for a cell of the high tone.
  static constexpr int kMostCells = 16;
  std::vector<int> syncPattern_;
  // Windows a bit long, a quarter of a bit apart, for the search for a
  // start bit (see quarterWindow); the first look at each candidate takes
  // quarters 0 to 6 from the earliest start it may have.
  static constexpr long kQuarterSteps = 6;
  // They are kept in a ring, from quarterFirst_ to quarterEnd_, each with
  // the fit of a start at it (kNoFit until measured).
  static constexpr std::size_t kQuarterSlots = 256;
  static constexpr long kQuarterReach = 128, kQuarterBehind = 8;
  static constexpr double kNoFit = -1e300;
  std::array<ToneBank::Window, kQuarterSlots> quarterWindows_{};
  std::array<double, kQuarterSlots> quarterFits_{};
  double quarterOrigin_ = 0, quarterLength_ = 0;
  long quarterFirst_ = 0, quarterEnd_ = 0;

  enum class Mode { FindRate, FindLeader, Leader, Bits } mode_ = Mode::FindRate;
  // Leader and bits, in decimated samples.
  double bitLength_ = 0;
  double t_ = 0;       // where the next window begins
  int leaderWindows_ = 0;
  double leaderSince_ = 0;
  double blockFrom_ = -1;
  double startAt_ = 0;  // where the latest start bit search triggered
  double falseStart_ = 0;  // and where it put the start bit
  double notBefore_ = 0;   // no start bit before this, after a false one
  double levelRatio_ = 1;  // the low tone's level over the high tone's
  double highLevel_ = 0, lowLevel_ = 0;
  double envelope_ = 0;
  std::complex<double> phaseHigh_, phaseLow_;
  int lowPhaseSamples_ = 0;
  // As a lead: the bits read in the latest advance, for a follower; as a
  // follower: the lead, and how far into its bits it has come.
  bool followed_ = false;
  std::vector<ToldBit> told_;
  uint64_t toldRound_ = 0;
  ToneHead* lead_ = nullptr;
  uint64_t followedRound_ = 0;
  std::size_t followAt_ = 0;
};
