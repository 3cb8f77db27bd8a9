// Tapes made the way protected loaders write them: streams of bytes that
// are no blocks, other framings, security cycles, the dummy byte, stray
// bytes after a block. Their images hold every byte, in its framing, so
// that played back they give the tape's bit sequence; and under -r their
// listing has a line for each stream of data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "tests/support/decoder_harness.h"
#include "tests/support/protected_tapes.h"
#include "tests/support/same_chunks.h"
#include "tests/synth/damage.h"
#include "tests/synth/uef.h"

using namespace testing_support;
using synth::BlockSpec;
using synth::CassetteFile;
using synth::Frame;
using synth::Tape;
using synth::UefChunk;

namespace {

// The chunks that hold the tape's bits, as they stand.
std::vector<UefChunk> bitChunks(const std::vector<uint8_t>& image) {
  std::vector<UefChunk> kept;
  for (UefChunk& chunk : synth::uefChunks(image))
    if (chunk.id == 0x0100 || chunk.id == 0x0104 || chunk.id == 0x0114) kept.push_back(std::move(chunk));
  return kept;
}

class ProtectedTapes : public ::testing::Test {
 protected:
  ScratchFolder folder;
};

}  // namespace

TEST_F(ProtectedTapes, ImagesHoldTheTapesBitSequenceAndDecodeBackToThemselves) {
  for (const ProtectedTape& t : protectedTapes()) {
    const std::vector<std::string> bits = synth::framedSegments(t.tape);
    for (bool hiss : {false, true}) {
      SCOPED_TRACE(t.name + (hiss ? ", with hiss at 11 dB" : ", clean"));
      writeFile("tape.raw", hiss ? hissy(t.tape, 3) : recordingOf(t.tape));
      // With hiss, the standard reader needs the recovery reader's help.
      for (bool recovery : {true, false}) {
        if (!recovery && (hiss || !t.standard)) continue;
        SCOPED_TRACE(recovery ? "-r -u" : "-u");
        std::filesystem::remove("tape.uef");
        runWexlor(recovery ? std::vector<std::string>{"-r", "-u", "tape.raw"} : std::vector<std::string>{"-u", "tape.raw"});
        std::vector<uint8_t> image = readFile("tape.uef");
        EXPECT_EQ(synth::framedSegments(synth::tapeOfUef(image)), bits);
        // Played back and decoded again, it gives the same image.
        writeFile("again.raw", recordingOf(synth::tapeOfUef(image)));
        runWexlor(recovery ? std::vector<std::string>{"-r", "-u", "again.raw"} : std::vector<std::string>{"-u", "again.raw"});
        EXPECT_THAT(bitChunks(readFile("again.uef")), SameChunks(bitChunks(image)));
      }
    }
  }
}

TEST_F(ProtectedTapes, TheRecoveryReaderListsEachStreamAndSavesTheFiles) {
  for (const ProtectedTape& t : protectedTapes()) {
    std::map<std::string, std::vector<uint8_t>> expected = savedFromPlainTape(t.files);
    for (bool hiss : {false, true}) {
      SCOPED_TRACE(t.name + (hiss ? ", with hiss at 11 dB" : ", clean"));
      ScratchFolder run;
      writeFile("tape.raw", hiss ? hissy(t.tape, 5) : recordingOf(t.tape));
      DecoderRun decoded = runWexlor({"-r", "-s", "-c", "tape.raw"});
      EXPECT_EQ(decoded.listing, kListingHeader + t.listing);
      EXPECT_EQ(decoded.errors, t.errors);
      for (const auto& [name, bytes] : expected) EXPECT_EQ(readFile(name), bytes) << name;
    }
  }
}

TEST_F(ProtectedTapes, ChunksForEachKindOfData) {
  // The stream is one chunk however long; other framings are 0x0104 with
  // their format, security cycles 0x0114 with the first cycle in the top
  // bit; the dummy byte a 0x0100 chunk of its own between two carriers.
  std::vector<ProtectedTape> tapes = protectedTapes();
  auto chunksOf = [&](const Tape& tape) {
    std::filesystem::remove("tape.uef");
    writeFile("tape.raw", recordingOf(tape));
    runWexlor({"-r", "-u", "tape.raw"});
    return synth::uefChunks(readFile("tape.uef"));
  };
  auto summary = [](const std::vector<UefChunk>& chunks) {
    std::string text;
    for (const UefChunk& c : chunks) {
      char id[8];
      std::snprintf(id, sizeof id, "%04x", c.id);
      text += id;
      if (c.id == 0x0104 || c.id == 0x0114) {
        text += "[";
        for (std::size_t i = 0; i < (c.id == 0x0104 ? 3u : c.body.size()); ++i) {
          char byte[4];
          std::snprintf(byte, sizeof byte, "%02x", c.body[i]);
          text += byte;
        }
        text += "]";
      }
      if (c.id == 0x0100 || c.id == 0x0104) text += ":" + std::to_string(c.body.size() - (c.id == 0x0104 ? 3 : 0));
      text += " ";
    }
    return text;
  };
  EXPECT_EQ(summary(chunksOf(tapes[0].tape)), "0000 0110 0100:285 0110 0100:73 0110 0100:13041 0110 ");
  EXPECT_EQ(summary(chunksOf(tapes[1].tape)),
            "0000 0110 0100:283 0110 0104[084501]:283 0110 0104[084f01]:283 0110 0104[084e02]:283 0110 0100:203 "
            "0110 0100:200 0110 ");
  // A cycle of the low tone just after a block is one more byte's start
  // bit to the reader: 0xFF, followed by the carrier, plays the same bits.
  EXPECT_EQ(summary(chunksOf(tapes[2].tape)),
            "0000 0110 0114[030000575760] 0100:285 0110 0114[010000575700] 0100:285 0100:1 0110 "
            "0114[040000575760] 0100:400 0110 ");
  std::vector<UefChunk> dummy = chunksOf(tapes[3].tape);
  ASSERT_GE(dummy.size(), 4u);
  EXPECT_EQ(summary(dummy), "0000 0110 0100:1 0110 0100:285 0110 0100:73 0110 ");
  EXPECT_EQ(dummy[2].body, std::vector<uint8_t>{0xAA});
  EXPECT_EQ(summary(chunksOf(tapes[4].tape)), "0000 0110 0100:285 0100:5 0110 0100:73 0100:5 0110 ");
}

TEST_F(ProtectedTapes, MergedTakesKeepTheStreamOnce) {
  // Two takes of the tape with a stream, one with hiss: the merged tape has
  // the stream from the take whose block next to it was chosen, once; with
  // -r, and without it, where each take is read for copies of its blocks
  // too.
  const ProtectedTape t = protectedTapes()[0];
  writeFile("a.raw", recordingOf(t.tape));
  writeFile("b.raw", hissy(t.tape, 7));
  for (bool recovery : {true, false}) {
    SCOPED_TRACE(recovery ? "-r" : "without -r");
    std::vector<std::string> args{"-u", "-m", "a.raw", "b.raw"};
    if (recovery) args.insert(args.begin(), "-r");
    DecoderRun run = runWexlor(args);
    // Without -r the listing is the standard reader's, as of the clean take
    // alone.
    EXPECT_EQ(run.listing, recovery ? kListingHeader + t.listing : runWexlor({"a.raw"}).listing);
    std::vector<UefChunk> chunks = bitChunks(readFile("a.uef"));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[2].body, streamBytes(13041, 1));
    EXPECT_EQ(synth::framedSegments(synth::tapeOfUef(readFile("a.uef"))), synth::framedSegments(t.tape));
  }
}
