// The rules of which bytes are a block's, which a failed attempt's and which
// a stretch's own; the guesses about what bytes look like; and the tape
// order that applies them to events that come out of order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoder/blocks/block_shape.h"
#include "decoder/blocks/byte_claims.h"
#include "decoder/blocks/tape_order.h"
#include "decoder/blocks/tone_and_silence.h"
#include "tests/support/decoder_harness.h"
#include "tests/synth/tape_layout.h"

using namespace testing_support;

namespace {

// A bit lasts 36.75 samples at 44.1 kHz: a byte's frame, 10 bits, about
// 368. The stretches here space their bytes 100 samples apart, so that the
// positions of the cases read easily.
constexpr double kBit = 36.75;
constexpr int64_t kPitch = 100;

ByteStretch stretch(std::size_t count, int64_t from, uint8_t first = 0x55) {
  ByteStretch s;
  for (std::size_t i = 0; i < count; ++i) {
    s.bytes.push_back(i == 0 ? first : static_cast<uint8_t>(i));
    s.byteAt.push_back(from + static_cast<int64_t>(i) * kPitch);
  }
  s.from = from;
  s.to = from + static_cast<int64_t>(count) * kPitch;
  s.framingName = "8N1";
  return s;
}

// A piece as the cases give it: where it runs, its bytes counted, and
// whether it follows a block.
std::string describe(const std::vector<ByteStretch>& pieces) {
  std::string text;
  for (const ByteStretch& p : pieces)
    text += (text.empty() ? "" : " ") + std::to_string(p.from) + "-" + std::to_string(p.to) + ":" +
            std::to_string(p.bytes.size()) + (p.afterBlock ? " after" : "");
  return text;
}

}  // namespace

TEST(ByteClaims, AStretchIsCutAroundWhatClaimsItsBytes) {
  // The listing's pieces, and the image's: a block takes its own bytes out
  // of both, an attempt only out of the listing's; the image keeps what is
  // too short to be data of its own.
  ByteStretch slower = stretch(40, 0);
  slower.beforeSpeedChange = true;
  const struct {
    const char* name;
    ByteStretch bytes;
    claims::Span claimed;
    bool complete;
    std::string listing, image;
  } cases[] = {
      // 20 bytes before the block are data of their own, the 30 after it
      // the block's stray bytes.
      {"a block inside it", stretch(60, 0), {2000, 3000}, true, "0-2000:20 3000-6000:30 after",
       "0-2000:20 3000-6000:30 after"},
      {"a block at its start", stretch(60, 0), {0, 2000}, true, "2000-6000:40 after", "2000-6000:40 after"},
      // Too few before a block to be data: they are the block's carrier
      // falling into its sync byte, for the listing.
      {"few bytes before a block", stretch(30, 0), {1000, 2000}, true, "2000-3000:10 after",
       "0-1000:10 2000-3000:10 after"},
      {"a failed attempt at its start", stretch(60, 0), {0, 2000}, false, "2000-6000:40 after", "0-6000:60"},
      // After an attempt, a few bytes are its own; after a block, stray bytes.
      {"few bytes after an attempt", stretch(30, 0), {0, 2000}, false, "", "0-3000:30"},
      {"bytes after a block's end", stretch(5, 2000), {0, 2000}, true, "2000-2500:5", "2000-2500:5"},
      {"a stretch that lies apart", stretch(20, 5000), {0, 2000}, true, "5000-7000:20", "5000-7000:20"},
      {"a loader's bytes before a change of speed", slower, {0, 2000}, true, "0-4000:40", "0-4000:40"},
      // Within the slack of the block's start, the byte is the block's.
      {"a byte at the block's start", stretch(17, 0), {1610, 2000}, true, "0-1610:16", "0-1600:16"},
  };
  for (const auto& c : cases) {
    claims::Pieces pieces = claims::cut(c.bytes, c.claimed, c.complete);
    EXPECT_EQ(describe(pieces.listing), c.listing) << c.name;
    EXPECT_EQ(describe(pieces.image), c.image) << c.name;
  }
}

TEST(ByteClaims, TheImageTakesABlocksBytesWhereItsChecksumsHold) {
  synth::BlockSpec spec;
  spec.name = "GAME";
  spec.data = countingBytes(20);
  Block good;
  good.tapeBytes = synth::blockBytes(spec);
  good.readWhole(good.tapeBytes, 0, tape::extentAt(good.tapeBytes, 0));
  Block bad = good;
  bad.dataVerdict = Verdict::Fails;
  const std::size_t size = good.tapeBytes.size();
  // The frames a block at 1000 claims, 100 samples apart, among others.
  ByteStretch frames = stretch(size + 10, 500);
  ByteStretch claimed = claims::claimedBytes(frames, {1000, 1000 + static_cast<int64_t>(size) * kPitch - 1});
  ASSERT_EQ(claimed.bytes.size(), size);
  EXPECT_EQ(claimed.from, 1000);
  EXPECT_EQ(claimed.to, 1000 + static_cast<int64_t>(size) * kPitch);
  EXPECT_FALSE(claimed.listed);
  ByteStretch fewer = claimed;
  fewer.bytes.pop_back();
  fewer.byteAt.pop_back();
  // A block whose checksums hold proves its frames, even where the reader
  // of every byte framed fewer of them.
  EXPECT_TRUE(claims::imageTakesBlock(good, claimed));
  EXPECT_TRUE(claims::imageTakesBlock(good, fewer));
  EXPECT_FALSE(claims::imageTakesBlock(bad, claimed));
  EXPECT_TRUE(claims::claimedBytes(stretch(10, 9000), {1000, 2000}).bytes.empty());
}

TEST(ByteClaims, WhatIsFoundBesideTheBlocksStaysUnlessABlockHoldsIt) {
  const struct {
    const char* name;
    claims::Span found, claimed;
    bool complete, stays;
  } cases[] = {
      {"a dummy byte inside a block", {500, 868}, {0, 2000}, true, false},
      {"a dummy byte before the block's carrier ends", {1000, 1368}, {2000, 6000}, true, true},
      {"cycles that lead into a block read whole", {1900, 2010}, {2000, 6000}, true, true},
      {"cycles at an attempt's start", {1900, 2010}, {2000, 6000}, false, false},
      {"a dummy byte after the block", {6000, 6368}, {2000, 6000}, true, true},
  };
  for (const auto& c : cases) EXPECT_EQ(claims::staysBeside(c.found, c.claimed, c.complete), c.stays) << c.name;
}

TEST(ByteClaims, AnAttemptBeginsAStretchOnlyWhereABlockWould) {
  ByteStretch synced = stretch(40, 1000, tape::kSyncByte), turned = stretch(40, 1000, 0x2B),
              plain = stretch(40, 1000, 0x55), slower = stretch(40, 1000, tape::kSyncByte);
  slower.beforeSpeedChange = true;
  const struct {
    const char* name;
    claims::AttemptClaim attempt;
    const ByteStretch& bytes;
    bool begins;
  } cases[] = {
      {"a whole header that looks like one", {1000, 3000, true}, plain, true},
      {"a sync byte where the attempt begins", {1010, 3000, false}, synced, true},
      {"a sync byte with a bit turned", {1010, 3000, false}, turned, true},
      {"no sync byte there", {1010, 3000, false}, plain, false},
      {"more than eight bytes in", {1000 + 9 * 368, 9000, true}, plain, false},
      {"before the stretch", {0, 900, true}, plain, false},
      {"a loader's bytes before a change of speed", {1000, 3000, true}, slower, false},
  };
  for (const auto& c : cases) EXPECT_EQ(claims::begins(c.attempt, c.bytes, kBit), c.begins) << c.name;
}

TEST(ByteClaims, AFailedAttemptClaimsItsBlocksBytesOrAFewBits) {
  synth::BlockSpec spec;
  spec.name = "GAME";
  spec.data = countingBytes(256);
  FailedAttempt failed;
  failed.block.tapeBytes = synth::blockBytes(spec);
  failed.block.fieldsFromHeader();
  failed.block.dataOffset = 1 + 5 + tape::kHeaderAfterName;
  failed.from = 1000;
  failed.at = 1500;
  const struct {
    const char* name;
    int fields;
    int64_t to;
    bool header;
  } cases[] = {
      {"its name only", 0, 1500 + 735, false},
      {"its length read", 4, 1000 + static_cast<int64_t>(10.0 * (1 + 4 + 1 + 19 + 258) * kBit), false},
      {"its whole header", 5, 1000 + static_cast<int64_t>(10.0 * (1 + 4 + 1 + 19 + 258) * kBit), true},
  };
  for (const auto& c : cases) {
    failed.reached.nameCharacters = 4;
    failed.reached.fields = c.fields;
    claims::AttemptClaim claim = claims::attemptOf(failed, kBit);
    EXPECT_EQ(claim.from, 1000) << c.name;
    EXPECT_EQ(claim.to, c.to) << c.name;
    EXPECT_EQ(claim.header, c.header) << c.name;
  }
}

TEST(ByteClaims, WhichAttemptsAreNoBlock) {
  // A listed stretch owns the attempts in it; a short one none; a loader's
  // bytes before a change of speed from half a bit before them.
  ByteStretch slower = stretch(3, 1000);
  slower.beforeSpeedChange = true;
  EXPECT_FALSE(claims::ownsAttempts(stretch(15, 1000), kBit));
  ASSERT_TRUE(claims::ownsAttempts(stretch(16, 1000), kBit));
  EXPECT_EQ(claims::ownsAttempts(stretch(16, 1000), kBit)->to, 2600);
  ASSERT_TRUE(claims::ownsAttempts(slower, kBit));
  EXPECT_EQ(claims::ownsAttempts(slower, kBit)->from, 1000 - 18);
  // The dummy byte, within five bits of where one was found.
  FailedAttempt failed;
  failed.from = 10000;
  EXPECT_TRUE(claims::atDummyByte(failed, {5000, 10000 + 180}, kBit));
  EXPECT_FALSE(claims::atDummyByte(failed, {5000, 10000 + 190}, kBit));
  // In a tape image's stream, an attempt anywhere but at its first byte is
  // one of its bytes.
  EXPECT_FALSE(claims::attemptInStretch(0));
  EXPECT_TRUE(claims::attemptInStretch(1));
}

TEST(ByteClaims, ABlockTakesItsFramingFromAStretchOfItsBytes) {
  Block block;
  block.tapeBytes = {0x2A, 'A', 0};
  block.startBitAt = 1000;
  ByteStretch same = stretch(3, 1050);
  same.bytes = block.tapeBytes;
  same.framing.stopBits = 2;
  ByteStretch far = same;
  far.from = 1100;
  ByteStretch other = same;
  other.bytes[1] = 'B';
  EXPECT_EQ(claims::framedAs(block, {other, same}, kBit).value_or(Framing{}).stopBits, 2);
  EXPECT_FALSE(claims::framedAs(block, {far, other}, kBit));
}

TEST(BlockShape, WhatBytesLookLike) {
  synth::BlockSpec spec;
  spec.name = "HELLO";
  spec.load = spec.exec = 0x1900;
  spec.data = countingBytes(40);
  const std::vector<uint8_t> block = synth::blockBytes(spec);
  auto flipped = [&](std::size_t at, uint8_t bits) {
    std::vector<uint8_t> bytes = block;
    bytes[at] ^= bits;
    return bytes;
  };
  std::vector<uint8_t> stream = countingBytes(200, 7);
  // The data and checksum of a block, after bytes that are no header.
  std::vector<uint8_t> tail(block.begin() + 5, block.end());
  tail[0] = tail[1] = 0xFF;
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool header, name_, data, shaped;
  } cases[] = {
      // A block's name follows its sync byte, however that was read.
      {"a block whose sync byte was lost", flipped(0, 0xFF), true, true, true, true},
      {"a block whose header checksum failed", flipped(25, 0x01), false, true, true, true},
      {"a name after two turned sync bytes", {0x11, 0x22, 'A', 'B', 0, 1, 2}, false, true, false, false},
      {"a stream of counting bytes", stream, false, false, false, false},
      {"the data of a block whose header was lost", tail, false, false, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shape::headerAfterFirstByte(c.bytes), c.header) << c.name;
    EXPECT_EQ(shape::beginsWithAName(c.bytes), c.name_) << c.name;
    EXPECT_EQ(shape::endsWithABlocksData(c.bytes), c.data) << c.name;
    EXPECT_EQ(shape::shapedLikeABlock(c.bytes), c.shaped) << c.name;
    EXPECT_EQ(shape::damagedBlock(c.bytes), c.header || c.name_ || c.data || c.shaped) << c.name;
  }
  // A sync byte, or one with a bit turned (the dummy byte 0xAA is one).
  for (uint8_t b : {0x2A, 0x2B, 0x6A, 0xAA}) EXPECT_TRUE(shape::nearlySync(b)) << int(b);
  for (uint8_t b : {0x2C, 0x55, 0x00}) EXPECT_FALSE(shape::nearlySync(b)) << int(b);
}

TEST(BlockShape, AHeaderLooksLikeOneByItsChecksumOrItsNameAndLength) {
  Block held;
  synth::BlockSpec spec;
  spec.name = "HELLO";
  spec.load = spec.exec = 0x1900;
  held.tapeBytes = synth::blockBytes(spec);
  held.dataOffset = static_cast<uint32_t>(held.tapeBytes.size());
  held.fieldsFromHeader();
  Block damaged = held;
  damaged.tapeBytes[8] ^= 1;
  Block odd = damaged;
  odd.name[1] = '\x07';
  Block long_ = damaged;
  long_.length = 300;
  Block unnamed = damaged;
  unnamed.name.fill(0);
  EXPECT_TRUE(shape::looksLikeAHeader(held));
  EXPECT_TRUE(shape::looksLikeAHeader(damaged));
  EXPECT_FALSE(shape::looksLikeAHeader(odd));
  EXPECT_FALSE(shape::looksLikeAHeader(long_));
  EXPECT_FALSE(shape::looksLikeAHeader(unnamed));
}

TEST(BlockShape, AHeaderCutShortGivesTheFieldsItHolds) {
  synth::BlockSpec spec;
  spec.name = "GAME";
  spec.load = 0x1100;
  spec.exec = 0x2200;
  spec.number = 3;
  spec.flag = 0x80;
  spec.data = countingBytes(20);
  const std::vector<uint8_t> whole = synth::blockBytes(spec);
  const struct {
    std::size_t bytes;
    int characters, fields;
  } cases[] = {{1, 0, 0}, {3, 2, 0}, {6, 4, 0}, {10, 4, 1}, {14, 4, 2}, {16, 4, 3}, {18, 4, 4}, {19, 4, 5}};
  for (const auto& c : cases) {
    Block b;
    b.tapeBytes.assign(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.bytes));
    HeaderProgress reached = b.fieldsSoFar();
    EXPECT_EQ(reached.nameCharacters, c.characters) << c.bytes;
    EXPECT_EQ(reached.fields, c.fields) << c.bytes;
    EXPECT_EQ(b.nameText(), std::string("GAME").substr(0, static_cast<std::size_t>(c.characters))) << c.bytes;
    EXPECT_EQ(b.load, c.fields >= 1 ? 0x1100u : 0u) << c.bytes;
    EXPECT_EQ(b.number, c.fields >= 3 ? 3 : 0) << c.bytes;
    EXPECT_EQ(b.flag, c.fields >= 5 ? 0x80 : 0) << c.bytes;
  }
  // A name that runs past ten characters shows the eleventh, as a
  // recording's readers list it; one cut at ten shows ten.
  Block b;
  b.tapeBytes = {0x2A, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'};
  EXPECT_EQ(b.fieldsSoFar().nameCharacters, 11);
  EXPECT_EQ(b.nameText(), "ABCDEFGHIJK");
  Block cut;
  cut.tapeBytes = {0x2A, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'};
  EXPECT_EQ(cut.fieldsSoFar().nameCharacters, 10);
}

namespace {

// What comes out of the tape order, one line an event.
struct Trace : TapeHandler {
  std::vector<std::string> lines;
  void on(const ToneStretch& t) override { add("tone " + span(t.from, t.to)); }
  void on(const BlockRead& r) override {
    add("block " + r.block.nameText() + " " + span(r.block.startBitAt, r.block.endAt + 1) +
        (r.imaged ? "" : ", its frames the image's"));
  }
  void on(const FailedAttempt& f) override { add("failed " + std::to_string(f.from)); }
  void on(const ByteStretch& b) override {
    add((b.listed ? "bytes " : "image ") + span(b.from, b.to) + " " + std::to_string(b.bytes.size()) +
        (b.afterBlock ? " after" : ""));
  }
  void on(const DummyByte& d) override { add("dummy " + span(d.from, d.to)); }
  static std::string span(int64_t from, int64_t to) { return std::to_string(from) + "-" + std::to_string(to); }
  void add(std::string line) { lines.push_back(std::move(line)); }
};

Block blockAt(const char* name, int64_t from, int64_t endAt) {
  Block b;
  std::copy(name, name + std::strlen(name), b.name.begin());
  b.startBitAt = from;
  b.endAt = endAt;
  b.tapeBytes = {0x2A};
  return b;
}

}  // namespace

TEST(TapeOrder, EventsOfTwoReadersComeOutInTapeOrder) {
  // The standard reader hands over its blocks as it reaches them; two other
  // readers, each a buffer ahead, what they found beside them, later and
  // out of order. Nothing goes before the readers have passed it, and a
  // stretch that holds a block's bytes is cut around it.
  ToneAndSilence between;
  between.restart(0);
  between.calibrated(9.1875f);
  TapeOrder order(between);
  Trace trace;
  order.restart(trace, false, true);
  order.on(BlockRead{blockAt("FIRST", 10000, 14999)});
  order.found(stretch(30, 20000));          // the second reader, after the block
  order.found(DummyByte{9000, 9368, 0xAA});  // the first reader, before it
  EXPECT_THAT(trace.lines, ::testing::IsEmpty()) << "nothing is released before the readers pass it";
  order.release(15000, 15000);
  EXPECT_THAT(trace.lines, ::testing::ElementsAre("tone 1-9000", "dummy 9000-9368", "tone 9368-10001",
                                                 "block FIRST 10000-15000"));
  // A stretch from before the frontier the second reader lagged at, and one
  // that holds the next block's bytes, found before the block arrives.
  order.found(stretch(60, 30000));
  order.on(BlockRead{blockAt("SECOND", 32000, 33999)});
  order.finish();
  // The second block is not the 20 frames it claims, so the image keeps them.
  EXPECT_THAT(trace.lines, ::testing::ElementsAre("tone 1-9000", "dummy 9000-9368", "tone 9368-10001",
                                                 "block FIRST 10000-15000", "tone 15000-20000",
                                                 "bytes 20000-23000 30", "tone 23000-30000", "bytes 30000-32000 20",
                                                 "image 32000-34000 20",
                                                 "block SECOND 32000-34000, its frames the image's",
                                                 "bytes 34000-36000 20 after"));
  EXPECT_EQ(order.blocks(), 2u);
}

TEST(TapeOrder, WhereTheListingListsStretchesAnAttemptInsideOneIsOneOfItsBytes) {
  ToneAndSilence between;
  between.restart(0);
  between.calibrated(9.1875f);
  TapeOrder order(between);
  Trace trace;
  order.restart(trace, true, true);
  FailedAttempt inside;
  inside.from = 21000;
  inside.at = 21500;
  order.on(inside);
  FailedAttempt outside = inside;
  outside.from = outside.at = 40000;
  order.on(outside);
  order.found(stretch(30, 20000));
  order.finish();
  EXPECT_THAT(trace.lines, ::testing::ElementsAre("tone 1-20000", "bytes 20000-23000 30", "failed 40000"));
}
