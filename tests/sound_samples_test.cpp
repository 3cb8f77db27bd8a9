#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "decoder/input/sound_file.h"

// The samples the decoder sees from a sound file are those that
// `sox -D IN -t u8 -c 1 OUT` gives: the left-aligned 32-bit sample rounded
// to its top byte, kept from wrapping, offset to unsigned.
TEST(SoundSamples, IntegerPcmRoundsToTheTopByteAsSoxDoes) {
  struct Case {
    int32_t leftAligned;
    uint8_t sample;
  } cases[] = {
      {0, 128},
      {(1 << 23) - 1, 128},  // just below half a step
      {1 << 23, 129},        // half a step rounds up
      {-(1 << 23), 128},
      {-(1 << 23) - 1, 127},
      {INT32_MAX - (1 << 23), 255},      // the largest that cannot wrap
      {INT32_MAX - (1 << 23) + 1, 255},  // would round to 128: kept at 127
      {INT32_MAX, 255},
      {INT32_MIN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(unsignedSample(c.leftAligned), c.sample) << c.leftAligned;
}

TEST(SoundSamples, SixteenBitSamplesGiveWhatTheirLeftAlignedValuesGive) {
  for (int s = INT16_MIN; s <= INT16_MAX; ++s)
    ASSERT_EQ(unsignedSample16(static_cast<int16_t>(s)), unsignedSample(s * 65536)) << s;
  EXPECT_EQ(unsignedSample16(127), 128);
  EXPECT_EQ(unsignedSample16(128), 129);
  EXPECT_EQ(unsignedSample16(32767), 255);
}

TEST(SoundSamples, FloatingPointIsScaledToFullRangeFirst) {
  struct Case {
    float value;
    uint8_t sample;
  } cases[] = {{0.0f, 128}, {0.5f, 192}, {-0.5f, 64}, {1.0f, 255}, {2.0f, 255},
               {-1.0f, 0},  {-2.0f, 0},  {std::nanf(""), 128}};
  for (const Case& c : cases) EXPECT_EQ(unsignedSampleFloat(c.value), c.sample) << c.value;
}

TEST(SoundSamples, ContainersAreRecognisedByTheirFirstBytes) {
  struct Case {
    std::string bytes;
    bool sound;
  } cases[] = {
      {std::string("RIFF\x24\x10\0\0WAVEfmt ", 16), true},
      {std::string("RF64\xff\xff\xff\xffWAVEds64", 16), true},
      {std::string("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\0\0", 16), true},
      {std::string("FORM\0\0\x10\0AIFFCOMM", 16), true},
      {std::string("FORM\0\0\x10\0AIFCFVER", 16), true},
      {"fLaC\0\0\0\x22", true},
      {"OggS\0\x02", true},
      {".snd\0\0\0\x18", true},
      {std::string("RIFF\x24\x10\0\0AVI LIST", 16), false},  // a RIFF, but no sound
      {"RIFF", false},                                         // too short to tell
      {std::string(16, '\x7f'), false},                        // the zero line
      {"\x80\xc0\xff\xc0\x80\x40\x00\x40", false},              // a tone
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(looksLikeSoundFile(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()),
              c.sound)
        << c.bytes.substr(0, 4);
}
