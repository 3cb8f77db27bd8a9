// The checksum repair on its own: which flips it makes, and how often it
// would be wrong, over many random blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "decoder/blocks/checksum_repair.h"
#include "decoder/blocks/crc16.h"

namespace {

struct Span {
  std::vector<uint8_t> bytes;       // data, then its CRC high byte first
  std::vector<uint8_t> confidence;  // 8 a byte
};

Span randomSpan(std::mt19937& random) {
  std::uniform_int_distribution<int> length(1, 256), byte(0, 255), sure(40, 255);
  Span span;
  span.bytes.resize(static_cast<std::size_t>(length(random)));
  for (uint8_t& b : span.bytes) b = static_cast<uint8_t>(byte(random));
  uint16_t crc = crc16(span.bytes.data(), span.bytes.size());
  span.bytes.push_back(static_cast<uint8_t>(crc >> 8));
  span.bytes.push_back(static_cast<uint8_t>(crc));
  span.confidence.resize(span.bytes.size() * 8);
  for (uint8_t& c : span.confidence) c = static_cast<uint8_t>(sure(random));
  return span;
}

void flip(Span& span, std::size_t bit) { span.bytes[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8)); }

// Flips this many different bits, chosen at random; returns which.
std::vector<std::size_t> flipDistinctBits(Span& span, std::size_t count, std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> bit(0, span.bytes.size() * 8 - 1);
  std::vector<std::size_t> flipped;
  while (flipped.size() < count) {
    std::size_t b = bit(random);
    if (std::find(flipped.begin(), flipped.end(), b) != flipped.end()) continue;
    flipped.push_back(b);
    flip(span, b);
  }
  return flipped;
}

std::vector<uint8_t> mended(Span span) {
  for (const repair::BitIndex& b : repair::mend(span.bytes.data(), span.bytes.size(), span.confidence.data()))
    span.bytes[b.byte] ^= static_cast<uint8_t>(1u << b.bit);
  return span.bytes;
}

}  // namespace

TEST(ChecksumRepair, MendsOneOrTwoOfTheLeastConfidentBitsAndNothingElse) {
  std::mt19937 random(2026);
  Span good = randomSpan(random);
  EXPECT_TRUE(repair::mend(good.bytes.data(), good.bytes.size(), good.confidence.data()).empty());
  // One bit, then two, made the least confident: mended exactly.
  for (std::size_t bits : {1u, 2u}) {
    Span damaged = good;
    std::vector<std::size_t> at = {3, damaged.bytes.size() * 8 - 5};  // in the data, in the CRC
    for (std::size_t i = 0; i < bits; ++i) {
      flip(damaged, at[i]);
      damaged.confidence[at[i]] = static_cast<uint8_t>(i);
    }
    std::vector<repair::BitIndex> flips =
        repair::mend(damaged.bytes.data(), damaged.bytes.size(), damaged.confidence.data());
    ASSERT_EQ(flips.size(), bits);
    EXPECT_EQ(mended(damaged), good.bytes);
  }
  // A bad bit among the confident ones is out of reach.
  Span damaged = good;
  flip(damaged, 11);
  EXPECT_TRUE(repair::mend(damaged.bytes.data(), damaged.bytes.size(), damaged.confidence.data()).empty());
}

TEST(ChecksumRepair, OverManyBlocksRepairsAreRightAndFalseOnesRare) {
  std::mt19937 random(1984);
  constexpr int kBlocks = 10000;
  // Three to six bad bits, and the worst case: all of them among the least
  // confident, the candidates. A repair is always false.
  int falseRepairs = 0;
  for (int n = 0; n < kBlocks; ++n) {
    Span span = randomSpan(random);
    for (std::size_t b : flipDistinctBits(span, 3 + random() % 4, random))
      span.confidence[b] = static_cast<uint8_t>(random() % 30);
    if (!repair::mend(span.bytes.data(), span.bytes.size(), span.confidence.data()).empty()) ++falseRepairs;
  }
  EXPECT_LE(falseRepairs, kBlocks * 2 / 1000) << falseRepairs;
  // One or two bad bits among the least confident: mended, unless a second
  // trial holds as well; never mended wrongly.
  int unmended = 0;
  for (int n = 0; n < kBlocks; ++n) {
    Span span = randomSpan(random);
    std::vector<uint8_t> sent = span.bytes;
    std::uniform_int_distribution<std::size_t> bit(0, span.bytes.size() * 8 - 1);
    std::size_t bad = 1 + random() % 2;
    std::vector<std::size_t> flipped = flipDistinctBits(span, bad, random);
    // They and six others are the least confident.
    for (std::size_t b : flipped) span.confidence[b] = static_cast<uint8_t>(random() % 30);
    for (int i = 0; i < 8 - static_cast<int>(bad); ++i) span.confidence[bit(random)] = static_cast<uint8_t>(random() % 30);
    std::vector<repair::BitIndex> flips = repair::mend(span.bytes.data(), span.bytes.size(), span.confidence.data());
    if (flips.empty()) {
      ++unmended;
      continue;
    }
    ASSERT_EQ(mended(span), sent) << "block " << n;
  }
  EXPECT_LE(unmended, 20);
}

TEST(ChecksumRepair, AmongBitsOfTheSameConfidenceTheEarlierAreTried) {
  // Twelve bits that could not be decided at all, more than the candidates:
  // the earlier eight are tried, so the first of them is found and the last
  // is out of reach.
  std::mt19937 random(12);
  Span good = randomSpan(random);
  while (good.bytes.size() < 10) good = randomSpan(random);
  for (std::size_t bad : {std::size_t{8}, std::size_t{8 + 11 * 3}}) {
    Span damaged = good;
    for (std::size_t i = 0; i < 12; ++i) damaged.confidence[8 + 3 * i] = 0;
    flip(damaged, bad);
    bool first = bad == 8;
    EXPECT_EQ(mended(damaged) == good.bytes, first) << bad;
  }
}
