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
#include "tests/synth/damage.h"
#include "tests/synth/uef.h"

using namespace testing_support;
using synth::BlockSpec;
using synth::CassetteFile;
using synth::Frame;
using synth::Tape;
using synth::UefChunk;

namespace {

const Frame k8E1{8, 'E', 1}, k8O1{8, 'O', 1}, k8N2{8, 'N', 2}, k7E1{7, 'E', 1};

// Bytes that look like nothing in particular (a loader's code): no sync
// byte first, no name.
std::vector<uint8_t> streamBytes(std::size_t size, unsigned seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(x >> 16);
  }
  bytes[0] = 0x8D;
  return bytes;
}

// Text, as 7-bit characters.
std::vector<uint8_t> textBytes(std::size_t size) {
  const std::string text = "Press PLAY on tape, then wait for the loader. ";
  std::vector<uint8_t> bytes;
  while (bytes.size() < size) bytes.push_back(static_cast<uint8_t>(text[bytes.size() % text.size()]));
  return bytes;
}

std::string lineOf(const BlockSpec& b) {
  std::ostringstream line;
  line << std::hex << b.name << '\t' << b.load << '\t' << b.exec << '\t' << b.number << '\t' << b.lengthField()
       << '\t' << unsigned(b.flag) << '\n';
  return line.str();
}

struct ProtectedTape {
  explicit ProtectedTape(std::string what) : name(std::move(what)) {}
  std::string name;
  Tape tape;
  std::string listing;  // under -r, without its header
  std::vector<CassetteFile> files;  // saved, and catalogued, as from a plain tape
  std::string errors;
  // Whether the standard reader reads its blocks, so that an image without
  // -r holds every byte too.
  bool standard = true;
};

std::vector<ProtectedTape> protectedTapes() {
  std::vector<ProtectedTape> tapes;
  const CassetteFile loader{"LOADER", 0x1900, 0x1900, countingBytes(300, 1), false};
  std::vector<BlockSpec> loaderBlocks = synth::fileBlocks(loader);
  std::string loaderLines;
  for (const BlockSpec& b : loaderBlocks) loaderLines += lineOf(b);
  {
    ProtectedTape t("a 13 KB stream after a short carrier");
    t.tape.file(loader).leader(30).bytes(streamBytes(13041, 1)).leader(600);
    t.listing = loaderLines + "(data)\t13041 bytes, 8N1, 1200 baud\n";
    t.files = {loader};
    tapes.push_back(t);
  }
  {
    ProtectedTape t("other framings between 8N1 blocks, and 7E1 text");
    const CassetteFile game{"GAME", 0x3000, 0x3000, countingBytes(1200, 2), false};
    std::vector<BlockSpec> blocks = synth::fileBlocks(game);
    const Frame frames[] = {{}, k8E1, k8O1, k8N2, {}};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      t.tape.block(blocks[i], i == 0 ? Tape::kBlockLeader : 300, frames[i]);
      t.listing += lineOf(blocks[i]);
    }
    t.tape.leader(300).framedBytes(textBytes(200), k7E1).leader(300);
    t.listing += "(data)\t200 bytes, 7E1, 1200 baud\n";
    t.files = {game};
    // Blocks in other framings are the recovery reader's to read.
    t.standard = false;
    tapes.push_back(t);
  }
  {
    ProtectedTape t("security cycles between carriers and their data");
    const CassetteFile game{"SECURE", 0x2000, 0x2000, countingBytes(512, 4), false};
    std::vector<BlockSpec> blocks = synth::fileBlocks(game);
    t.tape.leader(Tape::kBlockLeader).cycles("011").bytes(synth::blockBytes(blocks[0]));
    t.tape.leader(300).cycles("0").bytes(synth::blockBytes(blocks[1]));
    t.tape.cycles("0").leader(300).cycles("0110").bytes(streamBytes(400, 2)).leader(300);
    t.listing = lineOf(blocks[0]) + lineOf(blocks[1]) + "(data)\t400 bytes, 8N1, 1200 baud\n";
    t.files = {game};
    // Security cycles before a block are what keeps the standard reader
    // from it.
    t.standard = false;
    tapes.push_back(t);
  }
  {
    ProtectedTape t("the dummy byte inside a carrier");
    t.tape.leader(300).byte(0xAA).leader(300);
    for (const BlockSpec& b : loaderBlocks) t.tape.block(b, 300);
    t.tape.leader(100);
    t.listing = loaderLines;
    t.files = {loader};
    tapes.push_back(t);
  }
  {
    ProtectedTape t("stray bytes after a block, then a tenth of a second of carrier");
    for (const BlockSpec& b : loaderBlocks) t.tape.block(b).bytes({0x00, 0x55, 0xFF, 0x12, 0x9C});
    t.tape.leader(120).leader(600);
    t.listing = loaderLines;
    t.files = {loader};
    tapes.push_back(t);
  }
  {
    ProtectedTape t("block numbers counting down");
    const CassetteFile game{"DOWN", 0x1100, 0x1100, countingBytes(768, 5), false};
    std::vector<BlockSpec> blocks = synth::fileBlocks(game);
    for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i].number = static_cast<uint16_t>(blocks.size() - 1 - i);
    for (const BlockSpec& b : blocks) {
      t.tape.block(b, 300);
      t.listing += lineOf(b);
    }
    t.tape.leader(100);
    // Saved as the filing system would load it: block 0 first.
    t.errors = "Missing block(s) 0 to 1\n";
    tapes.push_back(t);
  }
  return tapes;
}

// Hiss below 4 kHz, 11 dB under the signal.
std::vector<uint8_t> hissy(const Tape& tape, unsigned seed) {
  synth::Modulation how;
  std::vector<float> levels = synth::modulateLevels(tape, how);
  synth::addNoise(levels, how.rate, 11, seed, 4000);
  std::vector<uint8_t> samples(levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i)
    samples[i] = static_cast<uint8_t>(std::clamp(std::lround(levels[i] * 0.6 + 127), 0L, 255L));
  return samples;
}

// The chunks that hold the tape's bits, as they stand.
std::vector<UefChunk> bitChunks(const std::vector<uint8_t>& image) {
  std::vector<UefChunk> kept;
  for (UefChunk& chunk : synth::uefChunks(image))
    if (chunk.id == 0x0100 || chunk.id == 0x0104 || chunk.id == 0x0114) kept.push_back(std::move(chunk));
  return kept;
}

MATCHER_P(SameChunks, expected, "") {
  if (arg.size() != expected.size()) {
    *result_listener << arg.size() << " chunks, not " << expected.size();
    return false;
  }
  for (std::size_t i = 0; i < arg.size(); ++i)
    if (arg[i].id != expected[i].id || arg[i].body != expected[i].body) {
      *result_listener << "chunk " << i << " differs";
      return false;
    }
  return true;
}

// What the decoder saves of the files from a plain tape of them.
std::map<std::string, std::vector<uint8_t>> savedFromPlainTape(const std::vector<CassetteFile>& files) {
  std::map<std::string, std::vector<uint8_t>> saved;
  if (files.empty()) return saved;
  ScratchFolder plain;
  writeFile("plain.raw", recordingOf(tapeOfFiles(files)));
  runWexlor({"-s", "-c", "plain.raw"});
  for (const CassetteFile& file : files) saved[file.name] = readFile(file.name);
  saved["__CATALOG__"] = readFile("__CATALOG__");
  return saved;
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
  // the stream from the take whose block next to it was chosen, once.
  const ProtectedTape t = protectedTapes()[0];
  writeFile("a.raw", recordingOf(t.tape));
  writeFile("b.raw", hissy(t.tape, 7));
  DecoderRun run = runWexlor({"-r", "-u", "-m", "a.raw", "b.raw"});
  EXPECT_EQ(run.listing, kListingHeader + t.listing);
  std::vector<UefChunk> chunks = bitChunks(readFile("a.uef"));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[2].body, streamBytes(13041, 1));
  EXPECT_EQ(synth::framedSegments(synth::tapeOfUef(readFile("a.uef"))), synth::framedSegments(t.tape));
}
