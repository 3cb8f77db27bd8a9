/*
 * Test helpers that build sample recordings in memory and feed them to the decoder at three
 * levels: a bare SignalState, a TapeDecoder reading blocks, and the whole command-line decoder.
 * Square waves, synthetic tapes and recordings with weakened bit cells provide the samples.
 * readBlocks wires a listing sink and a collecting sink into one decode and returns parallel
 * per-block vectors. worseUnderRecovery compares two such runs. AsUnprivilegedUser drops root's
 * effective IDs for its lifetime and restores them afterwards.
 */
#include "tests/support/decoder_harness.h"

#include <unistd.h>

#include <cmath>
#include <stdexcept>

#include "decoder/blocks/block.h"
#include "decoder/blocks/recovery_reader.h"
#include "decoder/blocks/tape_decoder.h"
#include "decoder/front/listing.h"
#include "decoder/front/run_decoder.h"
#include "decoder/signal/sample_source.h"
#include "tests/support/corpus.h"

namespace testing_support {

// debug_ is declared before state_, so the log stream already exists when it is handed to the
// SignalState.
SignalHarness::SignalHarness(const std::vector<uint8_t>& samples)
    : state_(std::make_unique<SignalState>(debug_)) {
  load(samples);
}

void SignalHarness::load(const std::vector<uint8_t>& samples) {
  // Each load builds a fresh stream over a copy of the samples and keeps it owned by the harness,
  // so it outlives the call; restartInput then points the state at it.
  input_ = std::make_unique<std::istringstream>(
      std::string(samples.begin(), samples.end()), std::ios::binary);
  restartInput(*state_, *input_);
}

// With the default levels, {3, 2} gives three samples of 227 followed by two of 27.
std::vector<uint8_t> squareWave(const std::vector<int>& halfCycles, int high, int low) {
  std::vector<uint8_t> samples;
  bool up = true;
  for (int length : halfCycles) {
    samples.insert(samples.end(), length, static_cast<uint8_t>(127 + (up ? high : low)));
    up = !up;
  }
  return samples;
}

std::vector<int> repeated(int halfCycle, int count) {
  return std::vector<int>(count, halfCycle);
}

// With half 5, "10" gives 5, 5, 5, 5, 10, 10; any character other than '1' is treated as a '0'.
std::vector<int> halfCyclesOf(const std::string& cells, int half) {
  std::vector<int> halves;
  for (char cell : cells) {
    if (cell == '1') halves.insert(halves.end(), 4, half);
    else halves.insert(halves.end(), 2, 2 * half);
  }
  return halves;
}

std::vector<int> joined(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

synth::Tape tapeOfFiles(const std::vector<synth::CassetteFile>& files) {
  synth::Tape tape;
  for (const auto& file : files) tape.file(file);
  return tape.leader(100);
}

std::vector<uint8_t> recordingOf(const synth::Tape& tape, int rate) {
  synth::Modulation how;
  how.rate = rate;
  return synth::modulate(tape, how);
}

// Each listed index must lie within the tape's symbols, because it is not checked. A '0' becomes
// '1' and any other symbol becomes '0'. Both tapes have the same cells, so their level vectors are
// the same length, and each sample is 40% of the right level plus 60% of the wrong one.
std::vector<uint8_t> recordingWithWeakCells(const synth::Tape& tape, const std::vector<std::size_t>& cells,
                                            int rate) {
  synth::Tape flipped = tape;
  for (std::size_t cell : cells) flipped.set(cell, tape.symbols()[cell] == '0' ? '1' : '0');
  synth::Modulation how;
  how.rate = rate;
  std::vector<float> right = synth::modulateLevels(tape, how), wrong = synth::modulateLevels(flipped, how);
  std::vector<uint8_t> samples(right.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<uint8_t>(std::lround(127 + 0.4 * right[i] + 0.6 * wrong[i]));
  return samples;
}

std::vector<uint8_t> countingBytes(std::size_t size, unsigned seed) {
  std::vector<uint8_t> bytes(size);
  // The value is truncated to 8 bits; with seed 0, byte 9 is 279 mod 256 = 23.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed);
  return bytes;
}

const TwoFiles& twoFiles() {
  // Built once, on the first call. The 600 program bytes split into blocks of 0x100, 0x100 and
  // 0x58, and the catalogue shows their total as 258 hex. DATA has 40 bytes (28 hex), and its flag
  // 81 marks it as both locked and last.
  static const TwoFiles files{{"PROGRAM", 0xE00, 0x8023, countingBytes(600), false},
                              {"DATA", 0x1900, 0x1900, countingBytes(40, 5), true},
                              "PROGRAM\te00\t8023\t0\t100\t0\n"
                              "PROGRAM\te00\t8023\t1\t100\t0\n"
                              "PROGRAM\te00\t8023\t2\t58\t80\n",
                              "DATA\t1900\t1900\t0\t28\t81\n",
                              "\"PROGRAM\"               e00     8023  258    0\"PROGRAM\"\n"
                              "\"DATA\"          L      1900     1900   28    0\"DATA\"\n"};
  return files;
}

bool BlockSeen::operator==(const BlockSeen& o) const {
  return name == o.name && load == o.load && exec == o.exec && number == o.number &&
         length == o.length && flag == o.flag && data == o.data && dataCrc == o.dataCrc &&
         tapeBytes == o.tapeBytes;
}

// Used by gtest to print values in failures. Shows at most the first eight data bytes in hex,
// followed by " ..." when there are more, and leaves the stream in decimal.
void PrintTo(const BlockSeen& b, std::ostream* out) {
  *out << std::hex << "{" << b.name << " load " << b.load << " exec " << b.exec << " number "
       << b.number << " length " << b.length << " flag " << unsigned(b.flag) << " crc "
       << b.dataCrc << ", " << std::dec << b.tapeBytes.size() << " tape bytes, data" << std::hex;
  for (std::size_t i = 0; i < b.data.size() && i < 8; ++i) *out << " " << unsigned(b.data[i]);
  *out << (b.data.size() > 8 ? " ...}" : "}") << std::dec;
}

BlockSeen seen(const synth::BlockSpec& spec) {
  BlockSeen block;
  block.name = spec.name;
  block.load = spec.load;
  block.exec = spec.exec;
  block.number = spec.number;
  block.length = spec.lengthField();
  block.flag = spec.flag;
  block.data = spec.data;
  // Uses the spec's own data checksum when it sets one, which may be deliberately wrong, and
  // otherwise the XMODEM CRC of the data.
  block.dataCrc = spec.dataCrc.value_or(synth::xmodemCrc(spec.data));
  block.tapeBytes = synth::blockBytes(spec);
  return block;
}

std::vector<BlockSeen> seenBlocks(const std::vector<synth::BlockSpec>& specs) {
  std::vector<BlockSeen> blocks;
  for (const auto& spec : specs) blocks.push_back(seen(spec));
  return blocks;
}

namespace {

// Keeps a copy of every block read to its end.
class BlockCollector : public TapeHandler {
 public:
  explicit BlockCollector(BlocksRead& read) : read_(read) {}
  // Pushes one entry onto each of the four parallel vectors, so index i refers to the same block
  // in all of them. Data is copied only when length is positive, and an empty block records the
  // CRC of no bytes.
  void on(const BlockRead& read) override {
    const Block& block = read.block;
    BlockSeen copy;
    copy.name = block.nameText();
    copy.load = block.load;
    copy.exec = block.exec;
    copy.number = block.number;
    copy.length = block.length;
    copy.flag = block.flag;
    if (block.length > 0) copy.data.assign(block.data(), block.data() + block.length);
    copy.dataCrc = block.length > 0 ? block.dataCrc : synth::xmodemCrc({});
    copy.tapeBytes = block.tapeBytes;
    read_.blocks.push_back(copy);
    read_.positions.emplace_back(block.startBitAt, block.endAt);
    read_.checksumHolds.push_back(block.dataHolds());
    read_.repairs.push_back(block.repairs);
  }

 private:
  BlocksRead& read_;
};

}  // namespace

BlocksRead readBlocks(const std::vector<uint8_t>& samples, bool recovery) {
  // Keeps the recording in the corpus first; this does nothing unless the corpus variable is set.
  corpus::keep(samples, ".raw");
  std::ostringstream listing, debug;
  std::istringstream input(std::string(samples.begin(), samples.end()), std::ios::binary);
  TapeDecoder decoder(debug);
  Listing listed(listing, "");
  BlocksRead read;
  BlockCollector collector(read);
  SinkList sinks;
  sinks.add(listed);
  sinks.add(collector);
  SampleReaders readers;
  // Recovery needs both changes: the extra sample reader and the flag in the recording start.
  if (recovery) readers.readers.push_back(RecoveryReader::make);
  RecordingStart start;
  start.recovery = recovery;
  decoder.decode(start, input, readers, sinks);
  read.listing = listing.str();
  // The block lines only.
  if (read.listing.compare(0, kListingHeader.size(), kListingHeader) == 0)
    read.listing.erase(0, kListingHeader.size());
  read.log = debug.str();
  return read;
}

std::string worseUnderRecovery(const std::vector<uint8_t>& samples) {
  BlocksRead standard = readBlocks(samples), recovered = readBlocks(samples, true);
  std::string worse;
  // Blocks whose checksum failed under the standard reader impose no requirement. A recovered
  // block counts as the same block when its start lies within 64 of the standard one and its tape
  // bytes match once every header bit its repair flipped is flipped back with XOR.
  for (std::size_t i = 0; i < standard.blocks.size(); ++i) {
    if (!standard.checksumHolds[i]) continue;
    bool kept = false;
    for (std::size_t j = 0; j < recovered.blocks.size() && !kept; ++j) {
      if (std::llabs(recovered.positions[j].first - standard.positions[i].first) > 64) continue;
      std::vector<uint8_t> bytes = recovered.blocks[j].tapeBytes;
      // Undo what a repair did to the header.
      for (const Block::RepairedBit& bit : recovered.repairs[j])
        if (bit.header && bit.byte < bytes.size()) bytes[bit.byte] ^= static_cast<uint8_t>(1u << bit.bit);
      kept = bytes == standard.blocks[i].tapeBytes;
    }
    if (!kept)
      worse += "block " + standard.blocks[i].name + " " + std::to_string(standard.blocks[i].number) + " at " +
               std::to_string(standard.positions[i].first) + "\n";
  }
  return worse;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  // Advances by one character, so overlapping matches count: "aa" occurs twice in "aaa". An empty
  // `what` matches at every position, giving text.size() + 1.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

DecoderRun runWexlor(const std::vector<std::string>& args, const std::string& standardInput,
                     TemporaryNamer temporaryName) {
  corpus::keepCommand(args, standardInput);
  std::ostringstream listing, errors;
  std::istringstream input(standardInput);
  std::stringbuf console;
  // Like the real console device, it can be opened once; asking again falls
  // back to the error stream.
  bool opened = false;
  // The console callback hands out the console buffer on the first request and the errors buffer
  // on every later one; its result lands in run.log.
  DecoderChannels channels{listing, errors, [&]() -> std::streambuf* {
    if (opened) return errors.rdbuf();
    opened = true;
    return &console;
  }, &input};
  // The default temporary namer in DecoderChannels is replaced only when the caller supplies one.
  if (temporaryName) channels.temporaryName = std::move(temporaryName);
  DecoderRun run;
  run.status = runDecoder(args, channels);
  run.listing = listing.str();
  run.errors = errors.str();
  run.log = console.str();
  return run;
}

namespace {
constexpr uid_t kNobody = 65534;
}

AsUnprivilegedUser::AsUnprivilegedUser() {
  // Does nothing unless the effective user is root. The group is changed first, because once the
  // effective user is no longer root the process may not change its group. Failing to do so
  // throws, and the destructor then does nothing.
  if (geteuid() != 0) return;
  if (setegid(kNobody) != 0 || seteuid(kNobody) != 0)
    throw std::runtime_error("cannot act as an unprivileged user");
  dropped_ = true;
}

// Restores in the reverse order: the user must be root again before the group can be set back.
// Aborts on failure rather than go on running with the wrong IDs.
AsUnprivilegedUser::~AsUnprivilegedUser() {
  if (!dropped_) return;
  // The saved set-user-ID is still root's, so both can be taken back.
  if (seteuid(0) != 0 || setegid(0) != 0) std::abort();
}

}  // namespace testing_support
