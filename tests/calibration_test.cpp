#include <gtest/gtest.h>

#include "tests/support/decoder_harness.h"
#include "decoder/signal/calibration.h"
#include "decoder/signal/errors.h"
#include "decoder/signal/flank_detector.h"
#include "tests/synth/tape.h"

using namespace testing_support;

TEST(FlankDetector, ALevelStretchHasNoFlank) {
  std::vector<uint8_t> samples(1000, 180);
  SignalHarness harness(samples);
  harness.state().sampleHistory.push(53);  // the level was reached before
  harness.state().peakMax = 50;
  EXPECT_THROW(findFlank(harness.state(), 1), GiveUpInputEx);
  EXPECT_EQ(harness.state().lastFlankAt, 0);
}

TEST(FlankDetector, DistancesOfASquareWave) {
  SignalHarness harness(squareWave(repeated(4, 10)));
  // The first flank fires on any movement, the extremes being still 0.
  EXPECT_EQ(findFlank(harness.state(), 1), 1.0f);
  EXPECT_EQ(findFlank(harness.state(), -1), 4.0f);
  EXPECT_EQ(findFlank(harness.state(), 1), 4.0f);
  EXPECT_EQ(harness.state().lastFlankAt, 9);
}

TEST(Calibration, SquareWaveOfPeriodEight) {
  SignalHarness harness(squareWave(repeated(4, 1200)));
  calibrate(harness.state());
  EXPECT_EQ(harness.log(),
            "average flank distance 4 achieved at 3997\n"
            "average bit length 16\n"
            "'0': 5.2 - 12\n"
            "'1': 1.2 - 5.2\n");
  EXPECT_FLOAT_EQ(harness.state().bitLength, 16.0f);
  EXPECT_FLOAT_EQ(harness.state().zeroMin, 5.2f);
  EXPECT_FLOAT_EQ(harness.state().zeroMax, 12.0f);
}

TEST(Calibration, SineLeaderGivesTheBitLengthOfItsRate) {
  struct Case {
    int rate;
    const char* lines;
  } cases[] = {
      {22050,
       "average flank distance 4.594 achieved at 4590\naverage bit length 18.376\n"
       "'0': 5.9722 - 13.782\n'1': 1.3782 - 5.9722\n"},
      {44100,
       "average flank distance 9.188 achieved at 9179\naverage bit length 36.752\n"
       "'0': 11.9444 - 27.564\n'1': 2.7564 - 11.9444\n"},
  };
  for (const Case& c : cases) {
    synth::Modulation how;
    how.rate = c.rate;
    SignalHarness harness(synth::modulate(synth::Tape().leader(600), how));
    calibrate(harness.state());
    EXPECT_EQ(harness.log(), c.lines) << c.rate;
    EXPECT_NEAR(harness.state().bitLength, c.rate / 1200.0, 0.01);
  }
}

TEST(Calibration, NoiseBeforeTheLeaderIsPassedOver) {
  std::vector<int> noisy;
  for (int i = 0; i < 700; ++i) noisy.push_back(1 + (i * 7919) % 13);
  SignalHarness harness(squareWave(joined({noisy, repeated(4, 1200)})));
  calibrate(harness.state());
  EXPECT_NEAR(harness.state().bitLength, 16.0f, 0.01);
}

TEST(Calibration, ALeaderAfterALongSilenceIsMeasured) {
  // The first flank comes three billion samples after the previous one; it
  // enters the mean capped, and leaves only a trace of rounding behind.
  SignalHarness harness(squareWave(repeated(4, 1200)));
  harness.state().sampleCount = 3'000'000'000;
  calibrate(harness.state());
  EXPECT_EQ(harness.log(),
            "average flank distance 3.99994 achieved at 3000003997\n"
            "average bit length 15.9998\n"
            "'0': 5.19993 - 11.9998\n"
            "'1': 1.19998 - 5.19993\n");
}

TEST(Calibration, EndOfInputBeforeTheLeaderIsSteady) {
  SignalHarness harness(squareWave(repeated(4, 900)));
  EXPECT_THROW(calibrate(harness.state()), GiveUpInputEx);
  EXPECT_EQ(harness.log(), "");
}

// A leader of square half-cycles of 20 samples in which every 100th
// distance is an outlier, then a block and a short leader. Calibration takes
// the leader only when every distance stays strictly within 30 % of the
// running mean, for 500 distances in a row.
TEST(Calibration, TheSteadinessWindowOnEitherSide) {
  ScratchFolder folder;
  synth::BlockSpec block;
  block.name = "REC";
  block.flag = 0x80;
  block.data = countingBytes(8);
  synth::Tape tape = synth::Tape().leader(600).block(block, 0).leader(100);
  const std::string cells = tape.symbols();
  struct Case {
    double outlier;  // of the steady distance
    bool calibrates;
  } cases[] = {{0.65, false}, {0.75, true}, {1.25, true}, {1.35, false}};
  for (const Case& c : cases) {
    std::vector<int> halves = halfCyclesOf(cells, 20);
    for (std::size_t i = 99; i < 600 * 4; i += 100) halves[i] = static_cast<int>(20 * c.outlier);
    writeFile("rec.raw", squareWave(halves));
    DecoderRun run = runWexlor({"rec.raw"});
    EXPECT_EQ(run.listing, c.calibrates ? kListingHeader + "REC\t0\t0\t0\t8\t80\n" : "")
        << c.outlier;
  }
}
