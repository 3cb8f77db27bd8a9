// Structures of real protected tapes, synthesised from their bytes: streams
// that begin like blocks, blocks followed by bytes of their own, short
// stretches between carriers, other framings by turns, the dummy byte where
// real tapes have it. The image of every one holds every framed byte, as the
// tape plays it, and reads back to the same listing and files; the
// listing's rules decide only what the listing says, and -r lists no false
// start the standard reader does not.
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
  std::string listing;  // under -r, without its header
};

std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string linesOf(const CassetteFile& file) {
  std::string lines;
  for (const BlockSpec& b : synth::fileBlocks(file)) lines += lineOf(b);
  return lines;
}

std::string data(std::size_t bytes, const char* framing = "8N1") {
  return "(data)\t" + std::to_string(bytes) + " bytes, " + framing + ", 1200 baud\n";
}

// Blocks of a format of the loader's own, each after its carrier: 77 1D FF
// 00 and its number, then its bytes, in 8O1 and 8E1 by turns.
void customBlocks(Tape& tape, int carrier, std::string& listing) {
  for (uint8_t n = 0; n < 6; ++n) {
    std::vector<uint8_t> custom = join({0x77, 0x1D, 0xFF, 0x00, n}, streamBytes(40, 20 + n));
    tape.leader(carrier).framedBytes(custom, n % 2 ? k8E1 : k8O1);
    listing += data(45, n % 2 ? "8E1" : "8O1");
  }
}

std::vector<RealTape> realTapes() {
  std::vector<RealTape> tapes;
  const CassetteFile loader{"LOADER", 0x1900, 0x1900, countingBytes(300, 1), false};
  const std::vector<BlockSpec> loaderBlocks = synth::fileBlocks(loader);
  const std::string loaderLines = linesOf(loader);
  {
    // The block readers take its start for a block whose name is too long;
    // its bytes after the attempt are data.
    RealTape t{"a stream whose first 24 bytes are the sync byte", {}, {loader},
               loaderLines + "*********** Bad block!\n" + data(2010)};
    t.tape.leader(kSecond).file(loader).leader(kSecond);
    t.tape.bytes(join(std::vector<uint8_t>(24, 0x2A), streamBytes(2000, 3))).leader(kSecond);
    tapes.push_back(t);
  }
  {
    RealTape t{"blocks of length 0, each followed by 258 bytes", {}, {}, ""};
    t.tape.leader(kSecond);
    for (uint16_t n = 0; n < 4; ++n) {
      BlockSpec spec;
      spec.name = "PART";
      spec.load = spec.exec = 0x3000;
      spec.number = static_cast<uint16_t>(0x0100 + n);
      spec.flag = 0xFF;
      t.tape.block(spec, n == 0 ? kSecond : 600).bytes(streamBytes(258, 10 + n));
      t.listing += lineOf(spec) + data(258);
    }
    t.tape.leader(kSecond);
    tapes.push_back(t);
  }
  {
    RealTape t{"an 8E1 stream that begins with a printable name ended by 0", {}, {loader},
               loaderLines + data(1514, "8E1")};
    std::vector<uint8_t> head{0xFE, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 0x00, 0xFF};
    t.tape.leader(kSecond).file(loader).leader(kSecond);
    t.tape.framedBytes(join(head, streamBytes(1500, 4)), k8E1).leader(kSecond);
    tapes.push_back(t);
  }
  {
    // Its first bytes are a name after a sync byte: for the listing the
    // remains of a damaged block, in the image the bytes they are.
    RealTape t{"a 220-byte stretch of text between blocks", {}, {loader}, loaderLines};
    std::vector<uint8_t> stretch{0x55, 0x2A, 0x54, 0x44, 0x4E, 0x00};
    stretch = join(stretch, text("Doctor Who and the Mines of Terror: a game in which the Doctor and Splinx must "
                                 "defeat the Master. Press play on tape, then wait: loading takes some minutes. "
                                 "Copyright Micro Power, 1985."));
    stretch.resize(220, ' ');
    t.tape.leader(kSecond).block(loaderBlocks[0]).leader(600).bytes(stretch).leader(600).block(loaderBlocks[1], 600);
    t.tape.leader(kSecond);
    tapes.push_back(t);
  }
  {
    RealTape t{"8-byte 8E1 stretches between carriers", {}, {loader}, loaderLines};
    t.tape.leader(kSecond).file(loader);
    for (int i = 0; i < 3; ++i) t.tape.leader(600).framedBytes({0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00}, k8E1);
    t.tape.leader(kSecond);
    tapes.push_back(t);
  }
  {
    // Both readers take it for a block that breaks off.
    RealTape t{"a 5-byte stretch that begins with the sync byte, between two blocks", {}, {loader},
               lineOf(loaderBlocks[0]) + "\xD0\x0C Bad block!\n" + lineOf(loaderBlocks[1])};
    t.tape.leader(kSecond).block(loaderBlocks[0]).leader(600).bytes({0x2A, 0xD0, 0x0C, 0x00, 0x34}).leader(600);
    t.tape.block(loaderBlocks[1], 600).leader(kSecond);
    tapes.push_back(t);
  }
  {
    RealTape t{"32 bytes after a program's last block, after a short carrier", {}, {loader}, loaderLines + data(32)};
    t.tape.leader(kSecond).file(loader).leader(30).bytes(streamBytes(32, 6)).leader(kSecond);
    tapes.push_back(t);
  }
  {
    RealTape t{"32 bytes after a program's last block and 8 bits of carrier, then silence", {}, {loader},
               loaderLines + data(32)};
    t.tape.leader(kSecond).file(loader).leader(8).bytes(streamBytes(32, 6)).silence(1200);
    tapes.push_back(t);
  }
  for (int carrier : {300, 20, 12}) {
    RealTape t{"bytes after a block, then 8O1 and 8E1 blocks by turns after carriers of " + std::to_string(carrier) +
                   " bits",
               {}, {loader}, loaderLines + data(272)};
    t.tape.leader(kSecond).file(loader).bytes(join({0xFF, 0x55, 0xAA, 0xFF, 0x00, 0x30}, streamBytes(266, 7)));
    customBlocks(t.tape, carrier, t.listing);
    t.tape.leader(kSecond);
    tapes.push_back(t);
  }
  {
    RealTape t{"the dummy byte before the tape's first carrier", {}, {loader}, loaderLines};
    t.tape.byte(0xAA).leader(kSecond).file(loader).leader(kSecond);
    tapes.push_back(t);
  }
  for (int carrier : {50, 20}) {
    RealTape t{"the dummy byte, then " + std::to_string(carrier) + " bits of carrier before the block", {}, {loader},
               loaderLines};
    t.tape.leader(kSecond).byte(0xAA).leader(carrier).block(loaderBlocks[0], 0).leader(600);
    t.tape.block(loaderBlocks[1], 0).leader(kSecond);
    tapes.push_back(t);
  }
  for (int carrier : {600, 20}) {
    RealTape t{"a 28-byte stretch whose first byte is 0x5A, after " + std::to_string(carrier) + " bits of carrier",
               {}, {loader}, loaderLines + data(28)};
    std::vector<uint8_t> bytes = streamBytes(28, 8);
    bytes[0] = 0x5A;
    t.tape.leader(kSecond).file(loader).leader(carrier).bytes(bytes).leader(kSecond);
    tapes.push_back(t);
  }
  {
    // A parity bit that never changes is none: 8N1, not 7E1.
    RealTape t{"a stream of zero bytes, as memory cleared", {}, {loader}, loaderLines + data(600)};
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

void expectSameTape(const std::vector<uint8_t>& image, const Tape& tape) {
  std::vector<std::string> played = synth::framedSegments(synth::tapeOfUef(image)), bits = synth::framedSegments(tape);
  EXPECT_TRUE(played == bits) << "the image plays " << played.size() << " stretches of the tape's " << bits.size()
                              << ": " << dataOf(image);
}

// The " Bad block!" lines of a listing.
std::vector<std::string> badBlocks(const std::string& listing) {
  std::vector<std::string> lines;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);)
    if (line.find(" Bad block!") != std::string::npos) lines.push_back(line);
  return lines;
}

class RealTapes : public ::testing::Test {
 protected:
  ScratchFolder folder;
};

}  // namespace

TEST_F(RealTapes, TheImageHoldsEveryFramedByteAndReadsBackToTheSameTape) {
  for (const RealTape& t : realTapes()) {
    std::map<std::string, std::vector<uint8_t>> expected = savedFromPlainTape(t.files);
    DecoderRun standard;
    for (bool hiss : {false, true}) {
      SCOPED_TRACE(t.name + (hiss ? ", with hiss at 11 dB" : ", clean"));
      ScratchFolder run;
      writeFile("tape.raw", hiss ? hissy(t.tape, 3) : recordingOf(t.tape));
      if (!hiss) {
        standard = runWexlor({"-u", "tape.raw"});
        expectSameTape(readFile("tape.uef"), t.tape);
        std::filesystem::remove("tape.uef");
      }
      DecoderRun recovered = runWexlor({"-r", "-s", "-c", "-u", "-p", "tape.raw"});
      EXPECT_EQ(recovered.listing, kListingHeader + t.listing);
      // The report tells of the blocks and attempts the listing lists, and
      // of no false start more.
      EXPECT_EQ(occurrences(readText("tape.json"), "\"state\": "),
                occurrences(t.listing, "\n") - occurrences(t.listing, "(data)"));
      for (const auto& [name, bytes] : expected) EXPECT_EQ(readFile(name), bytes) << name;
      // -r lists no false start that the standard reader, on the clean
      // tape, does not list.
      for (const std::string& line : badBlocks(recovered.listing))
        EXPECT_THAT(badBlocks(standard.listing), ::testing::Contains(line));
      std::vector<uint8_t> image = readFile("tape.uef");
      expectSameTape(image, t.tape);
      // The image is the tape: read back, the same listing and files.
      for (const auto& [name, bytes] : expected) std::filesystem::remove(name);
      std::filesystem::create_directory("image");
      std::filesystem::rename("tape.uef", "image/tape.uef");
      DecoderRun again = runWexlor({"-r", "-s", "-c", "image/tape.uef"});
      EXPECT_EQ(again.listing, recovered.listing);
      for (const auto& [name, bytes] : expected) EXPECT_EQ(readFile(name), bytes) << name << " from the image";
    }
  }
}

TEST_F(RealTapes, ALongStreamUnderHissAt8dBIsHeldWhole) {
  // A loader's stream whose fourth byte is the sync byte, after a second
  // of carrier, under hiss the standard reader cannot read through: the
  // recovery reader's image holds every byte of it, the doubtful ones as
  // best it could read them. Like the standard reader on the clean tape,
  // -r takes the sync byte for a block's; the stream's bytes after that
  // attempt are data.
  const CassetteFile loader{"LOADER", 0x1900, 0x1900, countingBytes(300, 1), false};
  Tape tape;
  std::vector<uint8_t> stream = join({0x03, 0x00, 0x03, 0x2A, 0x03, 0x94}, streamBytes(16154, 11));
  tape.leader(kSecond).file(loader).leader(kSecond).bytes(stream).leader(kSecond);
  writeFile("clean.raw", recordingOf(tape));
  DecoderRun standard = runWexlor({"clean.raw"});
  writeFile("tape.raw", hissy(tape, 5, 8));
  DecoderRun run = runWexlor({"-r", "-u", "tape.raw"});
  std::string name(stream.begin() + 4, stream.begin() + 4 + tape::kMaxNameLength);
  EXPECT_EQ(run.listing, kListingHeader + linesOf(loader) + name + " Bad block!\n" + data(16143));
  EXPECT_EQ(badBlocks(run.listing).size(), badBlocks(standard.listing).size());
  expectSameTape(readFile("tape.uef"), tape);
}
