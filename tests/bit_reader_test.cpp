/*
 * Tests the bit-level decoder on square half-cycle sequences built by hand and on synthesised
 * tapes. The decoder is driven in a fixed order: calibrate on a leader, then findStartBit, then
 * readByteAfterStartBit for the byte whose start bit was just found, and readByte for later bytes,
 * which reads its own start and stop bits. The tests check which bits are decided and which are
 * left undecided, how polarity is fixed from the start bit, and how framing errors abandon a
 * block. They also check that every byte value survives changes in rate, waveform, inversion,
 * amplitude, DC offset and speed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/decoder_harness.h"
#include "decoder/signal/bit_reader.h"
#include "decoder/signal/calibration.h"
#include "decoder/signal/errors.h"
#include "tests/synth/tape.h"

using ::testing::HasSubstr;
using ::testing::Not;

using namespace testing_support;

namespace {

// Bit cells as square half-cycles at bit length 16: a 0 is one cycle of 16,
// a 1 two cycles of 8.
const std::vector<int> kZero{8, 8};
const std::vector<int> kOne{4, 4, 4, 4};

// Builds one framed byte: the start bit cell (kOne if startBit is nonzero, else kZero), the data
// bits in the order given, then the stop bit, which defaults to kOne and can be replaced to break
// the framing.
std::vector<int> byteCells(int startBit, std::vector<std::vector<int>> dataBits,
                           const std::vector<int>& stopBit = kOne) {
  std::vector<int> cells = startBit ? kOne : kZero;
  for (const auto& bit : dataBits) cells.insert(cells.end(), bit.begin(), bit.end());
  cells.insert(cells.end(), stopBit.begin(), stopBit.end());
  return cells;
}

// Data bits go least significant first, since bit i is (value >> i) & 1; for example, 0x2A
// (00101010) gives 0,1,0,1,0,1,0,0.
std::vector<std::vector<int>> bitsOf(uint8_t value) {
  std::vector<std::vector<int>> bits;
  for (int i = 0; i < 8; ++i) bits.push_back((value >> i & 1) ? kOne : kZero);
  return bits;
}

// A calibrated harness positioned after the start bit that follows a square
// leader of bit length 16; then the given half-cycles and a short trailer.
struct Framed {
  // The leader is made of half-cycles of 4, so its bit length is 16. It is followed by one kZero
  // cell for findStartBit to find, then the given cells, then a trailer of long half-cycles.
  // Swapping high and low inverts the signal, and afterCalibration marks the log length after both
  // setup calls so that newLog shows only what later reads write.
  explicit Framed(const std::vector<int>& afterStartBit, int high = 100, int low = -100)
      : harness(squareWave(joined({repeated(4, 1200), kZero, afterStartBit, repeated(4, 40)}),
                           high, low)) {
    calibrate(harness.state());
    findStartBit(harness.state());
    afterCalibration = harness.log().size();
  }
  std::string newLog() const { return harness.log().substr(afterCalibration); }
  SignalHarness harness;
  std::size_t afterCalibration = 0;
};

}  // namespace

// At bit length 16, a cycle of 13 (about 0.81 bit lengths) still reads as 0. A cycle of 12 (0.75)
// followed by one of 8, or a cycle of 40, matches neither bit and is left undecided.
TEST(BitReader, BitsAreDecidedByTheirDuration) {
  struct Case {
    const char* name;
    std::vector<int> halfCycles;
    Bit bit;
  } cases[] = {
      {"one cycle of 16", {8, 8}, Bit::Zero},
      {"two cycles of 8", {4, 4, 4, 4}, Bit::One},
      {"one cycle of 13", {7, 6}, Bit::Zero},
      {"a cycle of 12 then one of 8", {6, 6, 4, 4}, Bit::Undecided},
      {"a cycle far too long", {20, 20, 4, 4}, Bit::Undecided},
  };
  // A fresh harness per case keeps one case's log and position out of the next.
  for (const Case& c : cases) {
    Framed framed(c.halfCycles);
    EXPECT_EQ(readBit(framed.harness.state()), c.bit) << c.name;
    if (c.bit == Bit::Undecided)
      EXPECT_THAT(framed.newLog(), HasSubstr("bad bit between")) << c.name;
    else
      EXPECT_EQ(framed.newLog(), "") << c.name;
  }
}

// 4817 is the 4800 samples of the leader, plus the 16 of the start bit, plus one.
TEST(BitReader, StartBitAfterTheLeaderFixesThePolarity) {
  Framed framed({});
  // The start bit's second half ends one sample into the next cell, where
  // its rising flank is seen.
  EXPECT_THAT(framed.harness.log(), HasSubstr("'1': 1.2 - 5.2\nbit flank sign is 1 at 4817\n"));
  EXPECT_EQ(framed.harness.state().polarity, 1);
}

// Inverting the levels changes only the sign; the flank is seen at the same sample.
TEST(BitReader, InvertedSignalGivesTheOppositeFlankSign) {
  Framed framed({}, -100, 100);
  EXPECT_THAT(framed.harness.log(), HasSubstr("bit flank sign is -1 at 4817\n"));
}

// Concatenates cells with no start or stop bit, for use after a start bit that findStartBit has
// already consumed.
std::vector<int> cellsOf(std::vector<std::vector<int>> bits) {
  std::vector<int> cells;
  for (const auto& bit : bits) cells.insert(cells.end(), bit.begin(), bit.end());
  return cells;
}

// bitsOf(0x2A) plus a kOne stop bit make up the rest of the byte whose start bit the harness
// found.
TEST(BitReader, SyncByteAfterTheStartBitReadsAs42) {
  std::vector<std::vector<int>> bits = bitsOf(0x2A);
  bits.push_back(kOne);
  Framed framed(cellsOf(bits));
  EXPECT_EQ(readByteAfterStartBit(framed.harness.state()), 42);
}

// The undecided cell is data bit 2, and it counting as 1 gives 4. find and rfind are equal only if
// the message appears at most once, and HasSubstr rules out zero.
TEST(BitReader, UndecidedDataBitCountsAsOne) {
  Framed framed(byteCells(0, {kZero, kZero, {6, 6, 4, 4}, kZero, kZero, kZero, kZero, kZero}));
  EXPECT_EQ(readByte(framed.harness.state()), 4);
  std::string log = framed.newLog();
  EXPECT_EQ(log.find("bad bit between"), log.rfind("bad bit between"));
  EXPECT_THAT(log, HasSubstr("bad bit between"));
}

// The count is taken before readByte, so the logged position is where the surplus 1 began.
TEST(BitReader, OneSurplusStopBitIsTolerated) {
  // A 1 where the start bit is due, then the real start bit 0.
  std::vector<int> cells = joined({kOne, byteCells(0, bitsOf(0x81))});
  Framed framed(cells);
  int64_t before = framed.harness.state().sampleCount;
  EXPECT_EQ(readByte(framed.harness.state()), 0x81);
  EXPECT_EQ(framed.newLog(), "extra stop bit (?) at " + std::to_string(before) + "\n");
}

// Each cell is 16 samples, so the failing cell begins at start + 16 * bitsBefore; the stop bit
// comes after 9 cells (start plus 8 data bits). With two surplus stop bits, the error is placed at
// the first of them. first equals last in every case.
TEST(BitReader, FramingFailuresAbandonTheBlockWhereTheBitBegan) {
  struct Case {
    const char* name;
    std::vector<int> cells;
    int64_t bitsBefore;  // whole bit cells before the failing one
    const char* message;
  } cases[] = {
      {"two surplus stop bits", joined({kOne, kOne, byteCells(0, bitsOf(0))}), 0,
       "expected start bit (0)"},
      {"a stop bit that reads 0", byteCells(0, bitsOf(0x55), kZero), 9, "expected stop bit (1)"},
      {"an undecided stop bit", byteCells(0, bitsOf(0x55), {6, 6, 4, 4}), 9,
       "expected stop bit (1)"},
  };
  for (const Case& c : cases) {
    Framed framed(c.cells);
    int64_t start = framed.harness.state().sampleCount;
    try {
      readByte(framed.harness.state());
      ADD_FAILURE() << c.name << ": no error";
    } catch (const GiveUpBlockEx& error) {
      EXPECT_EQ(error.message(), c.message) << c.name;
      EXPECT_EQ(error.first, start + 16 * c.bitsBefore) << c.name;
      EXPECT_EQ(error.first, error.last);
    }
  }
}

// Peak-to-peak is 9 (levels 4 and -5). The failed start bit is both logged and thrown, at the
// sample where reading stopped.
TEST(BitReader, FailedStartBitOnAWeakSignalGivesUp) {
  // Peak-to-peak 9: a half-cycle of 8 followed by one of 4 is no start bit.
  SignalHarness harness(squareWave(joined({repeated(4, 1200), {8, 4}, repeated(4, 40)}), 4, -5));
  calibrate(harness.state());
  try {
    findStartBit(harness.state());
    ADD_FAILURE() << "no error";
  } catch (const GiveUpBlockEx& error) {
    EXPECT_EQ(error.message(), "weak signal");
    EXPECT_EQ(error.first, harness.state().sampleCount);
  }
  EXPECT_THAT(harness.log(), HasSubstr("bad start bit at "));
}

// With the default levels, the same bad start bit is logged, then the search goes on and finds the
// kZero that starts the byte 7.
TEST(BitReader, FailedStartBitOnAStrongSignalSearchesAgain) {
  SignalHarness harness(squareWave(
      joined({repeated(4, 1200), {8, 4}, repeated(4, 40), kZero, cellsOf(bitsOf(7)), kOne,
              repeated(4, 40)})));
  calibrate(harness.state());
  findStartBit(harness.state());
  EXPECT_EQ(readByteAfterStartBit(harness.state()), 7);
  EXPECT_THAT(harness.log(), HasSubstr("bad start bit at "));
}

namespace {

// Decodes a leader followed by framed bytes; returns the bytes read.
std::vector<uint8_t> decodeFramedBytes(const std::vector<uint8_t>& bytes,
                                       const synth::Modulation& how, std::string* log = nullptr) {
  // The first byte's start bit is consumed by findStartBit, so only that byte uses
  // readByteAfterStartBit.
  synth::Tape tape;
  tape.leader(600).bytes(bytes).leader(40);
  SignalHarness harness(synth::modulate(tape, how));
  calibrate(harness.state());
  findStartBit(harness.state());
  std::vector<uint8_t> decoded;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    decoded.push_back(i == 0 ? readByteAfterStartBit(harness.state()) : readByte(harness.state()));
  if (log) *log = harness.log();
  return decoded;
}

// All 256 values, 0 to 255, in order.
std::vector<uint8_t> everyByteValue() {
  std::vector<uint8_t> bytes;
  for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

}  // namespace

// Two rates, sine or square, plain or inverted: eight runs. Each must read back exactly, show the
// flank sign that matches the inversion, and log no bad bit.
TEST(BitReader, EveryByteValueRoundTrips) {
  for (int rate : {22050, 44100})
    for (bool square : {false, true})
      for (bool invert : {false, true}) {
        synth::Modulation how;
        how.rate = rate;
        how.square = square;
        how.invert = invert;
        std::string log;
        EXPECT_EQ(decodeFramedBytes(everyByteValue(), how, &log), everyByteValue())
            << rate << (square ? " square" : " sine") << (invert ? " inverted" : "");
        EXPECT_THAT(log, HasSubstr(invert ? "bit flank sign is -1 at" : "bit flank sign is 1 at"));
        EXPECT_THAT(log, Not(HasSubstr("bad bit"))) << log;
      }
}

// Four rates times six variants give 24 cases.
TEST(BitReader, FramedBytesSurviveTheWaysTapesDiffer) {
  struct Case {
    const char* name;
    synth::Modulation how;
  };
  std::vector<Case> cases;
  // Each variant sets one field on the shared how and puts back the field the previous variant
  // changed.
  for (int rate : {22050, 32000, 44100, 48000}) {
    synth::Modulation how;
    how.rate = rate;
    cases.push_back({"plain", how});
    how.invert = true;
    cases.push_back({"inverted", how});
    how.invert = false;
    how.amplitude = 10;
    cases.push_back({"10% amplitude", how});
    how.amplitude = 100;
    how.dcOffset = 10;
    cases.push_back({"DC offset 10", how});
    how.dcOffset = 0;
    how.speed = 1.04;
    cases.push_back({"4% fast", how});
    how.speed = 0.96;
    cases.push_back({"4% slow", how});
  }
  std::vector<uint8_t> bytes{0x2A, 'H', 'E', 'L', 'L', 'O', 0, 0x00, 0x0E, 0xFF, 0x80, 0x01};
  for (const Case& c : cases)
    EXPECT_EQ(decodeFramedBytes(bytes, c.how), bytes) << c.how.rate << " " << c.name;
}

// Bits on either side of the bounds of 0.8 and 1.2 bit lengths, at a bit
// length of 20 samples. The cell under test is data bit 0 of a byte whose
// other bits are 0; an undecided bit reads as 1 and is logged.
TEST(BitReader, BitDurationsAtTheBoundsOfTheTolerance) {
  // At bit length 20, a 0 is one cycle of 20 and a 1 is two cycles of 10. Both bounds are
  // excluded: a cycle of exactly 16 or 24 (0.8 or 1.2) is undecided, while 17 and 23 are accepted.
  const std::vector<int> zero{10, 10}, one{5, 5, 5, 5};
  struct Case {
    const char* name;
    std::vector<int> cell;
    uint8_t byte;
    bool undecided;
  } cases[] = {
      {"a cycle of 0.75", {8, 7, 7, 7}, 1, true},
      {"a cycle of exactly 0.8", {8, 8, 6, 6}, 1, true},
      {"a cycle of 0.85", {9, 8}, 0, false},
      {"a cycle of 1.15", {12, 11}, 0, false},
      // 24 / 20 rounds to the single-precision 1.2, which is not below 1.2.
      {"a cycle of exactly 1.2", {12, 12, 2, 2}, 1, true},
      {"a cycle of 1.25", {13, 12, 2, 2}, 1, true},
      {"two cycles of 0.75", {4, 4, 4, 3}, 1, true},
      {"two cycles of exactly 0.8", {4, 4, 4, 4}, 1, true},
      {"two cycles of 0.85", {4, 4, 4, 5}, 1, false},
      {"two cycles of 1.15", {6, 6, 5, 6}, 1, false},
      {"two cycles of exactly 1.2", {6, 6, 6, 6}, 1, true},
      {"two cycles of 1.25", {6, 6, 6, 7}, 1, true},
  };
  for (const Case& c : cases) {
    // Leader of half-cycles of 5, a zero start bit, the cell under test, seven zero data bits, a
    // one stop bit, then a trailer.
    std::vector<int> halves = joined({repeated(5, 1200), zero, c.cell});
    for (int bit = 1; bit < 8; ++bit) halves = joined({halves, zero});
    halves = joined({halves, one, repeated(5, 40)});
    // Four samples on the zero line first make the very first distance 5 as
    // well, so that the running mean, and with it the bit length, is exact.
    std::vector<uint8_t> samples(4, 127);
    std::vector<uint8_t> wave = squareWave(halves);
    samples.insert(samples.end(), wave.begin(), wave.end());
    SignalHarness harness(samples);
    calibrate(harness.state());
    ASSERT_EQ(harness.state().bitLength, 20.0f);
    findStartBit(harness.state());
    // Marks the log after setup so that only bits read by readByteAfterStartBit are checked.
    std::size_t before = harness.log().size();
    EXPECT_EQ(readByteAfterStartBit(harness.state()), c.byte) << c.name;
    std::string log = harness.log().substr(before);
    if (c.undecided)
      EXPECT_THAT(log, HasSubstr("bad bit between ")) << c.name;
    else
      EXPECT_EQ(log, "") << c.name;
  }
}
