// The recovery reader (-r): damaged recordings that the standard reader
// loses blocks of and -r reads whole, clean ones that it reads exactly as
// the standard reader does, and the promise that it never reads worse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "decoder/blocks/read_arbiter.h"
#include "decoder/blocks/recovery_reader.h"
#include "decoder/front/listing.h"
#include "tests/support/decoder_harness.h"
#include "tests/synth/damage.h"

using namespace testing_support;
using synth::CassetteFile;
using synth::Signal;
using synth::Tape;

namespace {

const CassetteFile& kProgram = twoFiles().program;
const CassetteFile& kData = twoFiles().data;
const std::string kLines = twoFiles().programLines + twoFiles().dataLine;

// The tape at 44100 Hz, peak 0.5 of full scale, falling start bits when
// asked, before the damage.
Signal tapeSignal(bool falling = false, double speed = 1, double wow = 0) {
  synth::Modulation how;
  how.rate = 48000;
  how.amplitude = falling ? -0.5 : 0.5;
  Tape tape = tapeOfFiles({kProgram, kData});
  Signal clean = synth::modulateLevels(Tape().leader(1200).cells(tape.symbols()).leader(300), how);
  return synth::played(clean, 48000, 44100, speed, wow, 0.5);
}

// Every block of every file is the one sent, and the catalogue too.
void expectFiles() {
  EXPECT_EQ(readFile("PROGRAM"), kProgram.data);
  EXPECT_EQ(readFile("DATA"), kData.data);
  EXPECT_EQ(readText("__CATALOG__"), twoFiles().catalogue);
}

// The listing without the marks of blocks a repair mended.
std::string withoutRepairMarks(std::string listing) {
  for (const char* mark : {" Data CRC error repaired (1 bit)", " Data CRC error repaired (2 bits)",
                           " Header CRC error repaired (1 bit)", " Header CRC error repaired (2 bits)"})
    for (std::size_t at; (at = listing.find(mark)) != std::string::npos;) listing.erase(at, std::strlen(mark));
  return listing;
}

class Recovery : public ::testing::Test {
 protected:
  ScratchFolder folder;
};

}  // namespace

TEST_F(Recovery, DamageTheStandardReaderLosesBlocksToIsReadWhole) {
  struct Case {
    const char* name;
    std::function<Signal()> make;
  } cases[] = {
      {"white noise at 11 dB", [] { Signal x = tapeSignal(); synth::addNoise(x, 44100, 11, 1); return x; }},
      {"hiss at 8 dB", [] { Signal x = tapeSignal(); synth::addNoise(x, 44100, 8, 2, 4000); return x; }},
      {"treble above 1 kHz gone", [] { Signal x = tapeSignal(); synth::lowPass(x, 44100, 1000); return x; }},
      {"hum at the signal's level, falling start bits",
       [] { Signal x = tapeSignal(true); synth::addHum(x, 44100, 1.0); synth::scaleToPeak(x, 0.9); return x; }},
      {"peak 0.05, falling start bits", [] { Signal x = tapeSignal(true); synth::scaleToPeak(x, 0.05); return x; }},
      {"DC offset +0.2, falling start bits", [] { Signal x = tapeSignal(true); synth::addOffset(x, 0.2); return x; }},
      // The standard reader follows the speed alone; with noise as well it
      // loses blocks.
      {"10 % slow with 1 % wow, noise at 14 dB",
       [] { Signal x = tapeSignal(false, 0.9, 0.01); synth::addNoise(x, 44100, 14, 5); return x; }},
      {"dropouts to 5 %",
       [] { Signal x = tapeSignal(); synth::dropouts(x, 44100, 0.05, 2, 3); synth::addNoise(x, 44100, 40, 4); return x; }},
  };
  for (const Case& c : cases) {
    std::filesystem::path work = folder.path() / c.name;
    std::filesystem::create_directories(work / "standard");
    std::filesystem::create_directories(work / "recovery");
    synth::writeWav(work / "tape.wav", c.make(), 44100);
    std::filesystem::current_path(work / "standard");
    DecoderRun standard = runWexlor({"-s", "-c", "../tape.wav"});
    EXPECT_NE(standard.listing, kListingHeader + kLines) << c.name << ": the standard reader reads it all";
    std::filesystem::current_path(work / "recovery");
    DecoderRun recovered = runWexlor({"-r", "-s", "-c", "../tape.wav"});
    EXPECT_EQ(withoutRepairMarks(recovered.listing), kListingHeader + kLines) << c.name;
    EXPECT_EQ(recovered.errors, "") << c.name;
    EXPECT_EQ(recovered.status, 0) << c.name;
    expectFiles();
    std::filesystem::current_path(folder.path());
  }
}

TEST_F(Recovery, ACleanRecordingReadsExactlyAsWithoutIt) {
  struct Case {
    const char* name;
    int rate;
    bool square, invert;
    double amplitude;
  } cases[] = {
      {"22050 Hz", 22050, false, false, 100}, {"32000 Hz, square", 32000, true, false, 100},
      {"44100 Hz, inverted", 44100, false, true, 100}, {"48000 Hz, quiet", 48000, false, false, 12},
  };
  for (const Case& c : cases) {
    synth::Modulation how;
    how.rate = c.rate;
    how.square = c.square;
    how.invert = c.invert;
    how.amplitude = c.amplitude;
    Tape tape = tapeOfFiles({kProgram, kData});
    std::vector<uint8_t> samples = synth::modulate(Tape().silence(240).cells(tape.symbols()), how);
    std::filesystem::path work = folder.path() / c.name;
    std::map<std::string, DecoderRun> runs;
    for (const char* reader : {"standard", "recovery"}) {
      std::filesystem::create_directories(work / reader);
      std::filesystem::current_path(work / reader);
      writeFile("tape.raw", samples);
      std::vector<std::string> args = {"-s", "-c", "-u", "-w", "tape.raw"};
      if (std::string(reader) == "recovery") args.insert(args.begin(), "-r");
      runs[reader] = runWexlor(args);
    }
    std::filesystem::current_path(folder.path());
    EXPECT_EQ(runs["recovery"].listing, runs["standard"].listing) << c.name;
    EXPECT_EQ(runs["recovery"].errors, runs["standard"].errors) << c.name;
    EXPECT_EQ(runs["standard"].listing, kListingHeader + kLines) << c.name;
    for (const char* file : {"PROGRAM", "DATA", "__CATALOG__", "tape.uef", "tape.csw"})
      EXPECT_EQ(readFile(work / "recovery" / file), readFile(work / "standard" / file)) << c.name << ": " << file;
  }
}

TEST_F(Recovery, NeverWorseThanTheStandardReader) {
  // Recordings at the edge of what the standard reader reads (it reads
  // some of their blocks, and some not): every block it reads right, -r
  // reads with the same bytes.
  Tape tape = tapeOfFiles({kProgram, kData});
  long standardGood = 0;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    synth::Modulation how;
    how.rate = seed % 2 ? 22050 : 44100;
    how.amplitude = 40;
    how.noise = 3.6 + 0.1 * seed;
    how.invert = seed % 3 == 0;
    how.seed = seed;
    std::vector<uint8_t> samples = synth::modulate(tape, how);
    EXPECT_EQ(worseUnderRecovery(samples), "") << "seed " << seed;
    BlocksRead standard = readBlocks(samples);
    standardGood += std::count(standard.checksumHolds.begin(), standard.checksumHolds.end(), true);
  }
  EXPECT_GT(standardGood, 6);
  EXPECT_LT(standardGood, 24);
}

namespace {

// The data bits of PROGRAM's block 0 that are 0, counting from its first
// data byte: weakened, they read as 1.
std::vector<std::pair<std::size_t, int>> zeroBits() {
  std::vector<std::pair<std::size_t, int>> bits;
  for (std::size_t byte = 0; byte < 256; ++byte)
    for (int bit = 0; bit < 8; ++bit)
      if (!(kProgram.data[byte] >> bit & 1)) bits.emplace_back(byte, bit);
  return bits;
}

// A bit of a field of PROGRAM's block 0: the byte of the field, and bit 0
// the least significant.
struct FieldBit {
  synth::Field field;
  std::size_t byte;
  int bit;
};

// A tape whose bits are weak (see recordingWithWeakCells), read with -r.
DecoderRun withWeakBits(const std::vector<FieldBit>& bits, std::vector<std::size_t>* cells = nullptr) {
  Tape tape = tapeOfFiles({kProgram, kData});
  std::vector<std::size_t> weak;
  for (const FieldBit& b : bits) weak.push_back(tape.blocks()[0].cell(b.field, b.byte, 1 + b.bit));
  if (cells) *cells = weak;
  writeFile("tape.raw", recordingWithWeakCells(tape, weak));
  return runWexlor({"-r", "-d", "-s", "tape.raw"});
}

DecoderRun withWeakBits(const std::vector<std::pair<std::size_t, int>>& bits, std::vector<std::size_t>* cells = nullptr) {
  std::vector<FieldBit> data;
  for (auto [byte, bit] : bits) data.push_back({synth::Field::Data, byte, bit});
  return withWeakBits(data, cells);
}

}  // namespace

TEST_F(Recovery, ABlockIsReadThroughADropoutWithTheBytesAfterItInTheirPlaces) {
  // PROGRAM's block 1 silent for 48 bits (nearly 5 bytes) under hiss at
  // 14 dB, at three places: the reader's clock slips in the hiss, and the
  // block is still read to its end, every byte after the dropout where it
  // belongs. Only the bytes of the dropout may be wrong.
  const std::vector<uint8_t> sent = synth::blockBytes(synth::fileBlocks(kProgram)[1]);
  const std::size_t dataAt = sent.size() - synth::fileBlocks(kProgram)[1].data.size() - 2;
  for (auto [byte, seed] : {std::pair{30u, 21u}, {120u, 22u}, {210u, 23u}}) {
    Tape tape = tapeOfFiles({kProgram, kData});
    tape.fade(tape.blocks()[1].cell(synth::Field::Data, byte), 48, 0.0);
    synth::Modulation how;
    how.amplitude = 0.6;
    Signal x = synth::modulateLevels(tape, how);
    synth::addNoise(x, 44100, 14, seed, 4000);
    std::vector<uint8_t> samples;
    for (float v : x) samples.push_back(static_cast<uint8_t>(std::clamp(std::lround(127 + 127 * v), 0L, 255L)));
    BlocksRead read = readBlocks(samples, true);
    auto block = std::find_if(read.blocks.begin(), read.blocks.end(),
                              [](const BlockSeen& b) { return b.name == "PROGRAM" && b.number == 1; });
    ASSERT_NE(block, read.blocks.end()) << byte;
    ASSERT_EQ(block->tapeBytes.size(), sent.size()) << byte;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      if (i >= dataAt + byte && i <= dataAt + byte + 5) continue;
      EXPECT_EQ(block->tapeBytes[i], sent[i]) << byte << " at " << i;
    }
  }
}

TEST(RecoveryReaderBits, BitsThatFrameOnNoGridAfterADropoutEndTheBlock) {
  // A block's bits as the demodulator hands them: clear frames, a dropout
  // (bits the tones have left) with a frame gone wrong in it, then the
  // carrier, faint, on no grid a frame of data keeps. The reader holds the
  // bits after the dropout, finds no grid, frames them as they come and
  // gives the block up where the carrier is back, not holding them again
  // and again while the tape runs on.
  struct Attempts : TapeHandler {
    std::vector<FailedAttempt> failed;
    void on(const FailedAttempt& f) override { failed.push_back(f); }
  } sink;
  std::ostringstream log;
  RecoveryReader reader(log, sink, RecoveryReads{true, false, false});
  const double bitLength = 36.75;
  double at = 1000;
  auto soft = [&](int value, uint8_t confidence, float share) {
    SoftBit b{value, confidence, share, at, at + bitLength};
    at += bitLength;
    return b;
  };
  std::vector<uint8_t> bytes = synth::blockBytes(synth::fileBlocks(kProgram)[1]);
  reader.startBit(soft(0, 255, 1));
  using Next = BitListener::Next;
  Next next = Next::Bit;
  auto feed = [&](int value, uint8_t confidence, float share) {
    if (next == Next::Bit) next = reader.bit(soft(value, confidence, share));
  };
  for (std::size_t i = 0; i < 80; ++i) {
    if (i > 0) feed(0, 255, 1);
    for (int bit = 0; bit < 8; ++bit) feed(bytes[i] >> bit & 1, 255, 1);
    feed(1, 255, 1);
  }
  // The dropout: a frame with a clear 0 for its stop bit among bits the
  // tones have left.
  for (int bit = 0; bit < 9; ++bit) feed(bit & 1, 40, 0.3f);
  feed(0, 255, 0.5f);
  const double carrierFrom = at;
  for (int bit = 0; bit < 2000; ++bit) feed(1, 255, 0.6f);
  EXPECT_EQ(next, Next::Leader);
  ASSERT_EQ(sink.failed.size(), 1u);
  EXPECT_EQ(sink.failed[0].reason, Failure::StartBitMissing);
  EXPECT_LT(static_cast<double>(sink.failed[0].at), carrierFrom + 400 * bitLength);
}

TEST_F(Recovery, OneOrTwoWeakBitsAreRepairedAndTheRepairLogged) {
  std::vector<std::pair<std::size_t, int>> zeros = zeroBits();
  for (std::size_t count : {1u, 2u}) {
    std::vector<std::pair<std::size_t, int>> lost(zeros.begin() + 100, zeros.begin() + 100 + static_cast<long>(count) * 40);
    lost.resize(count);
    if (count == 2) lost[1] = zeros[300];
    std::vector<std::size_t> cells;
    DecoderRun run = withWeakBits(lost, &cells);
    std::string mark = count == 1 ? " Data CRC error repaired (1 bit)" : " Data CRC error repaired (2 bits)";
    std::string lines = kLines;
    lines.insert(lines.find('\n'), mark);
    EXPECT_EQ(run.listing, kListingHeader + lines) << count;
    EXPECT_EQ(readFile("PROGRAM"), kProgram.data) << count;
    for (std::size_t i = 0; i < count; ++i) {
      std::string line = "r: data bit repaired: byte " + std::to_string(lost[i].first) + " bit " +
                         std::to_string(lost[i].second) + " at ";
      std::size_t at = run.log.find(line);
      ASSERT_NE(at, std::string::npos) << run.log;
      // Where the cell began, give or take the filters' delay.
      long position = std::stol(run.log.substr(at + line.size()));
      long expected = static_cast<long>(synth::sampleOfCell(cells[i], synth::Modulation{}));
      EXPECT_NEAR(position, expected, 3) << line;
    }
    EXPECT_EQ(occurrences(run.log, "bit repaired"), count);
  }
}

TEST_F(Recovery, ThreeWeakBitsAreNotRepaired) {
  std::vector<std::pair<std::size_t, int>> zeros = zeroBits();
  DecoderRun run = withWeakBits({zeros[50], zeros[200], zeros[400]});
  std::string lines = kLines;
  lines.insert(lines.find('\n'), " Data CRC error!");
  EXPECT_EQ(run.listing, kListingHeader + lines);
  EXPECT_EQ(occurrences(run.log, "bit repaired"), 0u);
  // The bytes as read: each weak bit a 1.
  std::vector<uint8_t> expected = kProgram.data;
  for (auto [byte, bit] : {zeros[50], zeros[200], zeros[400]}) expected[byte] |= static_cast<uint8_t>(1u << bit);
  EXPECT_EQ(readFile("PROGRAM"), expected);
}

TEST_F(Recovery, AWeakHeaderBitIsRepaired) {
  // Bit 2 of the load address's second byte, 0x0E, reads as 0x0A.
  std::vector<std::size_t> cells;
  DecoderRun run = withWeakBits({{synth::Field::Load, 1, 2}}, &cells);
  std::string lines = kLines;
  lines.insert(lines.find('\n'), " Header CRC error repaired (1 bit)");
  EXPECT_EQ(run.listing, kListingHeader + lines);
  EXPECT_EQ(readFile("PROGRAM"), kProgram.data);
  // The header's bytes count from the sync byte: "PROGRAM" and its 0, then
  // the load address.
  std::string line = "r: header bit repaired: byte 10 bit 2 at ";
  std::size_t at = run.log.find(line);
  ASSERT_NE(at, std::string::npos) << run.log;
  EXPECT_NEAR(std::stol(run.log.substr(at + line.size())), static_cast<long>(synth::sampleOfCell(cells[0], {})), 3);
}

TEST_F(Recovery, AHeaderWhoseChecksumFailsNeverCostsAFile) {
  // Good data under headers with a wrong checksum: block 1 of PROGRAM, which
  // continues the file; OTHER, whose host file exists already and is kept,
  // the doubtful file beside it; NEW, which begins a file that does not
  // exist yet.
  std::vector<synth::BlockSpec> blocks = synth::fileBlocks(kProgram);
  blocks[1].headerCrc = 0xBAD1;
  synth::BlockSpec other = synth::fileBlocks(kData)[0], fresh = other;
  other.name = "OTHER";
  other.headerCrc = 0xBAD2;
  fresh.name = "NEW";
  fresh.headerCrc = 0xBAD3;
  Tape tape;
  for (const auto& block : blocks) tape.block(block);
  tape.block(other).block(fresh).leader(100);
  writeFile("tape.raw", recordingOf(tape));
  const std::vector<uint8_t> theirs{'k', 'e', 'e', 'p'};
  writeFile("OTHER", theirs);
  const std::string lines =
      "PROGRAM\te00\t8023\t0\t100\t0\n"
      "PROGRAM\te00\t8023\t1\t100\t0 Header CRC error!\n"
      "PROGRAM\te00\t8023\t2\t58\t80\n"
      "OTHER\t1900\t1900\t0\t28\t81 Header CRC error!\n"
      "NEW\t1900\t1900\t0\t28\t81 Header CRC error!\n";
  DecoderRun run = runWexlor({"-r", "-s", "tape.raw"});
  EXPECT_EQ(run.listing, kListingHeader + lines);
  EXPECT_EQ(run.errors, "\"OTHER\" saved as \"OTHER~1\": a checksum failed, so the \"OTHER\" there before is kept\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile("PROGRAM"), kProgram.data);
  EXPECT_EQ(readFile("OTHER"), theirs);
  EXPECT_EQ(readFile("OTHER~1"), kData.data);
  EXPECT_EQ(readFile("NEW"), kData.data);
  // The standard reader does not check headers.
  std::filesystem::remove("OTHER");
  run = runWexlor({"-s", "tape.raw"});
  std::string unmarked = lines;
  for (std::size_t at; (at = unmarked.find(" Header CRC error!")) != std::string::npos;) unmarked.erase(at, 18);
  EXPECT_EQ(run.listing, kListingHeader + unmarked);
  EXPECT_EQ(run.errors, "");
}

// Where both readers read a block at the same place, the arbiter hands on
// the better read. A header misframed by a slipped bit can read as a block
// of length 0, which has no data checksum to fail: only its header vouches
// for it, so a real block read with a repair outranks it.
TEST(ReadArbiter, ABlockWithoutDataCountsByItsHeaderAlone) {
  struct Chosen : TapeHandler {
    std::vector<std::string> names;
    void on(const BlockRead& read) override { names.push_back(read.block.nameText()); }
  };
  auto blockOf = [](const synth::BlockSpec& spec, int64_t at) {
    Block block;
    std::copy(spec.name.begin(), spec.name.end(), block.name.begin());
    block.length = spec.lengthField();
    block.tapeBytes = synth::blockBytes(spec);
    block.dataOffset = static_cast<uint32_t>(block.tapeBytes.size() - spec.data.size() - (spec.data.empty() ? 0 : 2));
    block.startBitAt = at;
    block.endAt = at + 100000;
    return block;
  };
  synth::BlockSpec empty;
  empty.name = "GAM";
  empty.load = 0x110000;
  empty.number = 1;
  synth::BlockSpec misframed = empty;
  misframed.headerCrc = 0xBAD0;
  synth::BlockSpec game;
  game.name = "GAME";
  game.load = game.exec = 0x1100;
  game.data = countingBytes(256);
  Block real = blockOf(game, 1010);
  real.headerVerdict = Verdict::Holds;
  real.dataVerdict = Verdict::Repaired;
  real.repairs.push_back({false, 63, 7, 30000});

  struct Case {
    Block standard;
    std::string chosen;
  };
  for (const Case& c : {Case{blockOf(misframed, 1000), "GAME"}, Case{blockOf(empty, 1000), "GAM"}}) {
    std::ostringstream log;
    Chosen chosen;
    ReadArbiter arbiter(log, chosen);
    arbiter.restart({{"", "standard reader"}, {"r", "recovery reader"}});
    arbiter.setBitLength(36.75);
    arbiter.block(0, c.standard);
    arbiter.block(1, real);
    arbiter.flush();
    EXPECT_EQ(chosen.names, std::vector<std::string>{c.chosen});
  }
}

// The arbiter's rules, one row each: which of two readers' reads of the same
// block is handed on.
TEST(ReadArbiter, TheBetterReadOfEachBlockIsHandedOn) {
  synth::BlockSpec game;
  game.name = "GAME";
  game.load = game.exec = 0x1100;
  game.data = countingBytes(256);
  auto read = [&](int64_t at, Verdict header, Verdict data) {
    Block b;
    b.tapeBytes = synth::blockBytes(game);
    b.dataOffset = static_cast<uint32_t>(b.tapeBytes.size() - game.data.size() - 2);
    b.fieldsFromHeader();
    b.headerVerdict = header;
    b.dataVerdict = data;
    if (header == Verdict::Repaired) b.repairs.push_back({true, 3, 2, at + 40});
    if (data == Verdict::Repaired) b.repairs.push_back({false, 9, 1, at + 900});
    if (data == Verdict::Fails) b.tapeBytes[b.dataOffset + 9] ^= 2;
    b.startBitAt = at;
    b.endAt = at + 100000;
    return b;
  };
  auto failed = [&](int64_t at, int fields) {
    HeaderProgress reached;
    reached.nameCharacters = 4;
    reached.fields = fields;
    return FailedAttempt{read(at, Verdict::NotChecked, Verdict::NotChecked), reached, Failure::StopBitMissing, at,
                         at + 5000};
  };
  struct Listed : TapeHandler {
    std::string line;
    std::ostringstream text;
    Listing listing{text, ""};
    void on(const BlockRead& r) override {
      listing.handle(r);
      line = "block at " + std::to_string(r.block.startBitAt);
    }
    void on(const FailedAttempt& f) override {
      listing.handle(f);
      line = "attempt at " + std::to_string(f.from);
    }
  };
  const Block standardClean = read(1000, Verdict::NotChecked, Verdict::Holds);
  const struct {
    const char* rule;
    std::vector<std::pair<std::size_t, FailedAttempt>> reads;  // a FailedAttempt with `at` 0 is a block
    std::string chosen, listing;
  } cases[] = {
      {"alike reads keep the standard reader's",
       {{1, {read(1010, Verdict::Holds, Verdict::Holds), {}, {}, 1010, 0}}, {0, {standardClean, {}, {}, 1000, 0}}},
       "block at 1000", "GAME\t1100\t1100\t0\t100\t0\n"},
      {"a clean read before one with its header repaired",
       {{0, {standardClean, {}, {}, 1000, 0}}, {1, {read(1010, Verdict::Repaired, Verdict::Holds), {}, {}, 1010, 0}}},
       "block at 1000", "GAME\t1100\t1100\t0\t100\t0\n"},
      {"a repaired read before one whose data fails",
       {{0, {read(1000, Verdict::NotChecked, Verdict::Fails), {}, {}, 1000, 0}},
        {1, {read(1010, Verdict::Holds, Verdict::Repaired), {}, {}, 1010, 0}}},
       "block at 1010", "GAME\t1100\t1100\t0\t100\t0 Data CRC error repaired (1 bit)\n"},
      {"a block before a failed attempt",
       {{0, failed(1000, 5)}, {1, {read(1010, Verdict::Holds, Verdict::Fails), {}, {}, 1010, 0}}}, "block at 1010",
       "GAME\t1100\t1100\t0\t100\t0 Data CRC error!\n"},
      {"of failed attempts, the one that read more of the header",
       {{0, failed(1000, 2)}, {1, failed(1010, 4)}}, "attempt at 1010", "GAME\t1100\t1100\t0\t100 Bad block!\n"},
      {"of failed attempts alike, the first",
       {{1, failed(1000, 3)}, {0, failed(1010, 3)}}, "attempt at 1000", "GAME\t1100\t1100\t0 Bad block!\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream log;
    Listed listed;
    ReadArbiter arbiter(log, listed);
    arbiter.restart({{"", "standard reader"}, {"r", "recovery reader"}});
    arbiter.setBitLength(36.75);
    for (const auto& [reader, r] : c.reads) {
      if (r.at == 0)
        arbiter.block(reader, r.block);
      else
        arbiter.failed(reader, r);
    }
    arbiter.flush();
    EXPECT_EQ(listed.line, c.chosen) << c.rule;
    EXPECT_EQ(listed.text.str(), c.listing) << c.rule;
  }
}
