// Structures of real protected tapes, synthesised from their bytes: streams
// that begin like blocks, blocks followed by bytes of their own, short
// stretches between carriers, the dummy byte where real tapes have it. The
// image of every one holds every framed byte, as the tape plays it; the
// listing's rules decide only what the listing says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/decoder_harness.h"
#include "tests/support/protected_tapes.h"
#include "tests/synth/damage.h"
#include "tests/synth/tape_layout.h"
#include "tests/synth/uef.h"

using namespace testing_support;
using synth::BlockSpec;
using synth::CassetteFile;
using synth::Frame;
using synth::Tape;

namespace {

const Frame k8E1{8, 'E', 1}, k8O1{8, 'O', 1};
// A loader's carrier before a stream: a second of it.
constexpr int kSecond = 1200;

struct RealTape {
  std::string name;
  Tape tape;
  std::vector<CassetteFile> files;
};

std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<RealTape> realTapes() {
  std::vector<RealTape> tapes;
  const CassetteFile loader{"LOADER", 0x1900, 0x1900, countingBytes(300, 1), false};
  {
    RealTape t{"a stream whose first 24 bytes are the sync byte", {}, {loader}};
    t.tape.leader(kSecond).file(loader).leader(kSecond);
    t.tape.bytes(join(std::vector<uint8_t>(24, 0x2A), streamBytes(2000, 3))).leader(kSecond);
    tapes.push_back(t);
  }
  {
    RealTape t{"blocks of length 0, each followed by 258 bytes", {}, {}};
    t.tape.leader(kSecond);
    for (uint16_t n = 0; n < 4; ++n) {
      BlockSpec spec;
      spec.name = "PART";
      spec.load = spec.exec = 0x3000;
      spec.number = static_cast<uint16_t>(0x0100 + n);
      spec.flag = 0xFF;
      t.tape.block(spec, n == 0 ? kSecond : 600).bytes(streamBytes(258, 10 + n));
    }
    t.tape.leader(kSecond);
    tapes.push_back(t);
  }
  {
    RealTape t{"an 8E1 stream that begins with a printable name ended by 0", {}, {loader}};
    std::vector<uint8_t> head{0xFE, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 0x00, 0xFF};
    t.tape.leader(kSecond).file(loader).leader(kSecond);
    t.tape.framedBytes(join(head, streamBytes(1500, 4)), k8E1).leader(kSecond);
    tapes.push_back(t);
  }
  {
    RealTape t{"a 220-byte stretch of text between blocks", {}, {loader}};
    std::vector<BlockSpec> blocks = synth::fileBlocks(loader);
    std::vector<uint8_t> stretch{0x55, 0x2A, 0x54, 0x44, 0x4E, 0x00};
    stretch = join(stretch, text("Doctor Who and the Mines of Terror: a game in which the Doctor and Splinx must "
                                 "defeat the Master. Press play on tape, then wait: loading takes some minutes. "
                                 "Copyright Micro Power, 1985."));
    stretch.resize(220, ' ');
    t.tape.leader(kSecond).block(blocks[0]).leader(600).bytes(stretch).leader(600).block(blocks[1], 600);
    t.tape.leader(kSecond);
    tapes.push_back(t);
  }
  {
    RealTape t{"8-byte 8E1 stretches between carriers", {}, {loader}};
    t.tape.leader(kSecond).file(loader);
    for (int i = 0; i < 3; ++i) t.tape.leader(600).framedBytes({0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00}, k8E1);
    t.tape.leader(kSecond);
    tapes.push_back(t);
  }
  {
    RealTape t{"a 5-byte stretch that begins with the sync byte, between two blocks", {}, {loader}};
    std::vector<BlockSpec> blocks = synth::fileBlocks(loader);
    t.tape.leader(kSecond).block(blocks[0]).leader(600).bytes({0x2A, 0xD0, 0x0C, 0x00, 0x34}).leader(600);
    t.tape.block(blocks[1], 600).leader(kSecond);
    tapes.push_back(t);
  }
  {
    RealTape t{"32 bytes after a program's last block, after a short carrier", {}, {loader}};
    t.tape.leader(kSecond).file(loader).leader(30).bytes(streamBytes(32, 6)).leader(kSecond);
    tapes.push_back(t);
  }
  {
    RealTape t{"bytes after a block, then blocks framed 8O1 and 8E1 by turns", {}, {loader}};
    std::vector<uint8_t> after{0xFF, 0x55, 0xAA, 0xFF, 0x00, 0x30};
    after = join(after, streamBytes(266, 7));
    t.tape.leader(kSecond).file(loader).bytes(after);
    for (uint8_t n = 0; n < 6; ++n) {
      std::vector<uint8_t> custom{0x77, 0x1D, 0xFF, 0x00, n};
      custom = join(custom, streamBytes(40, 20 + n));
      t.tape.leader(300).framedBytes(custom, n % 2 ? k8E1 : k8O1);
    }
    t.tape.leader(kSecond);
    tapes.push_back(t);
  }
  {
    RealTape t{"the dummy byte before the tape's first carrier", {}, {loader}};
    t.tape.byte(0xAA).leader(kSecond).file(loader).leader(kSecond);
    tapes.push_back(t);
  }
  {
    RealTape t{"a 28-byte stretch whose first byte is 0x5A", {}, {loader}};
    std::vector<uint8_t> bytes = streamBytes(28, 8);
    bytes[0] = 0x5A;
    t.tape.leader(kSecond).file(loader).leader(600).bytes(bytes).leader(kSecond);
    tapes.push_back(t);
  }
  {
    RealTape t{"a stream of zero bytes, as memory cleared", {}, {loader}};
    t.tape.leader(kSecond).file(loader).leader(kSecond).bytes(std::vector<uint8_t>(600, 0)).leader(kSecond);
    tapes.push_back(t);
  }
  return tapes;
}

// The bytes of the image's data chunks, in order, with the framing of
// each: what an emulator plays, apart from the carriers.
std::string dataOf(const std::vector<uint8_t>& image) {
  std::string text;
  for (const synth::UefChunk& c : synth::uefChunks(image)) {
    if (c.id != 0x0100 && c.id != 0x0104) continue;
    text += c.id == 0x0100 ? "8N1" : std::string{char('0' + c.body[0]), char(c.body[1]), char('0' + c.body[2])};
    text += ":" + std::to_string(c.body.size() - (c.id == 0x0104 ? 3 : 0)) + " ";
  }
  return text;
}

class RealTapes : public ::testing::Test {
 protected:
  ScratchFolder folder;
};

}  // namespace

TEST_F(RealTapes, TheImageHoldsEveryFramedByte) {
  for (const RealTape& t : realTapes()) {
    const std::vector<std::string> bits = synth::framedSegments(t.tape);
    for (bool hiss : {false, true}) {
      for (bool recovery : {false, true}) {
        if (hiss && !recovery) continue;
        SCOPED_TRACE(t.name + (hiss ? ", with hiss at 11 dB" : ", clean") + (recovery ? ", -r -u" : ", -u"));
        ScratchFolder run;
        writeFile("tape.raw", hiss ? hissy(t.tape, 3) : recordingOf(t.tape));
        std::vector<std::string> args{"-u", "tape.raw"};
        if (recovery) args.insert(args.begin(), "-r");
        DecoderRun decoded = runWexlor(args);
        std::vector<uint8_t> image = readFile("tape.uef");
        std::vector<std::string> played = synth::framedSegments(synth::tapeOfUef(image));
        EXPECT_TRUE(played == bits) << "the image plays " << played.size() << " stretches of the tape's "
                                    << bits.size() << ": " << dataOf(image) << "\n" << decoded.listing;
      }
    }
  }
}
