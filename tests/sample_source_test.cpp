/*
 * Tests the signal layer under the decoder. A fixed ring buffer looks back from its newest value.
 * A fatal assertion flushes the listing before it stops. readSample turns each byte into a sample
 * centred on 127, with either polarity. Once the input runs out, each further read throws
 * GiveUpInputEx, at a position that keeps counting; input is read in blocks of 65536 bytes, and
 * the position carries across blocks, across loaded recordings and past 2^31. SignalHarness
 * supplies the state that readSample reads from and advances, and load() gives it a further
 * recording.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "decoder/signal/fatal.h"
#include "tests/support/decoder_harness.h"
#include "decoder/signal/errors.h"
#include "decoder/signal/ring_buffer.h"
#include "decoder/signal/sample_source.h"

using namespace testing_support;

TEST(RingBuffer, AtLooksBackFromTheNewestAndWraps) {
  RingBuffer<int, 3> ring;
  EXPECT_EQ(ring.at(0), 0);  // new slots start at 0
  for (int v : {1, 2, 3, 4}) ring.push(v);
  // After four pushes into three slots, the 1 has been overwritten, and at(0) is the newest value.
  EXPECT_EQ(ring.at(0), 4);
  EXPECT_EQ(ring.at(1), 3);
  EXPECT_EQ(ring.at(2), 2);
}

TEST(RingBufferDeathTest, LookingBackPastTheCapacityIsFatal) {
  RingBuffer<float, 4> ring;
  // Valid look-backs run from 0 to n − 1; at(n) trips the assertion whose text is "i<n".
  EXPECT_DEATH(ring.at(4), "i<n");
}

TEST(FatalAssertionDeathTest, FlushesTheListingBeforeItStops) {
  ScratchFolder folder;
  EXPECT_DEATH(
      {
        std::ofstream listing("listing.txt");
        FlushOnFatal flush(listing);
        listing << "HELLO\te00";
        fatalAssertion("block.data");
      },
      "Assertion failed: block.data");
  // The death runs in a child process, so this check shows that the child's buffered text reached
  // the file before it stopped.
  EXPECT_EQ(readText("listing.txt"), "HELLO\te00");
}

TEST(SampleSource, BytesBecomeCentredSamplesInEitherPolarity) {
  struct Case {
    uint8_t byte;
    int positive, negative;
  } cases[] = {{0, -127, 127}, {127, 0, 0}, {128, 1, -1}, {255, 128, -128}};
  for (const Case& c : cases) {
    // Two copies of the byte, one for each polarity's read.
    SignalHarness harness({c.byte, c.byte});
    EXPECT_EQ(readSample(harness.state()), c.positive) << int(c.byte);
    harness.state().polarity = -1;
    EXPECT_EQ(readSample(harness.state()), c.negative) << int(c.byte);
  }
}

// The position at which the end of input is reported, for every call.
std::vector<int64_t> endPositions(SignalHarness& harness, int calls) {
  std::vector<int64_t> positions;
  for (int i = 0; i < calls; ++i) {
    try {
      readSample(harness.state());
    } catch (const GiveUpInputEx& end) {
      EXPECT_EQ(end.message(), "end of file");
      // The end of input is a single position, so the range's first and last are equal.
      EXPECT_EQ(end.first, end.last);
      positions.push_back(end.first);
    }
  }
  return positions;
}

TEST(SampleSource, EmptyInputEndsAtPositionOneAndKeepsEnding) {
  SignalHarness harness;
  // Positions are 1-based: the first read of empty input ends at 1, and each further call one
  // later.
  EXPECT_EQ(endPositions(harness, 3), (std::vector<int64_t>{1, 2, 3}));
}

TEST(SampleSource, InputOfExactlyOneReadBlockDeliversEverySample) {
  std::vector<uint8_t> bytes(65536);
  // The pattern i × 7 shows any sample that is skipped or repeated at a block boundary.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  SignalHarness harness(bytes);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    ASSERT_EQ(readSample(harness.state()), int(bytes[i]) - 127) << i;
  // Exactly 65536 bytes: the end is reported at 65537, not one read block later.
  EXPECT_EQ(endPositions(harness, 1), (std::vector<int64_t>{65537}));
}

TEST(SampleSource, InputsLongerThanOneReadBlockContinueAcrossIt) {
  std::vector<uint8_t> bytes(65536 * 2 + 10, 127);
  bytes[65536] = 200;
  SignalHarness harness(bytes);
  for (int i = 0; i < 65536; ++i) readSample(harness.state());
  // Byte 65536, the first of the second block, becomes 200 − 127 = 73.
  EXPECT_EQ(readSample(harness.state()), 73);
  for (int i = 0; i < 65536 + 9; ++i) readSample(harness.state());
  // 131082 bytes, so the end falls at 131083.
  EXPECT_EQ(endPositions(harness, 1), (std::vector<int64_t>{65536 * 2 + 11}));
}

TEST(SampleSource, ASecondRecordingStartsAtItsFirstByteAndPositionsContinue) {
  SignalHarness harness({1, 2, 3});
  for (int i = 0; i < 3; ++i) readSample(harness.state());
  EXPECT_EQ(endPositions(harness, 1), (std::vector<int64_t>{4}));
  harness.load({200, 201});
  // The new recording starts at its first byte, 200 − 127 = 73.
  EXPECT_EQ(readSample(harness.state()), 73);
  // Three samples, the end at 4, and then one more sample: the count goes on to 5.
  EXPECT_EQ(harness.state().sampleCount, 5);
}

TEST(SampleSource, PositionsPassTwoToTheThirtyFirst) {
  SignalHarness harness({127});
  harness.state().sampleCount = (int64_t{1} << 31) - 1;
  readSample(harness.state());
  // Starting one below 2^31, the read reaches 2^31 and the end is reported at 2^31 + 1, without
  // wrapping at 32 bits.
  EXPECT_EQ(endPositions(harness, 1), (std::vector<int64_t>{(int64_t{1} << 31) + 1}));
}

TEST(ErrorReport, NamesAPositionOrARange) {
  std::ostringstream out;
  writeReport(out, GiveUpBlockEx(Failure::WeakSignal, "weak signal", 42));
  writeReport(out, InputException("noise", 3, 9));
  // A single position is written as "at", and a range as "in [first,last]".
  EXPECT_EQ(out.str(), "weak signal at 42\nnoise in [3,9]\n");
}
