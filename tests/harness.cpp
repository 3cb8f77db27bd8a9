/*
 * Test support that turns synthesised tapes and hand-built half-cycle lists into 8-bit sample
 * recordings, runs them through the signal and block readers or the whole command line with
 * captured streams, and records what was read as BlockSeen values to compare with what was
 * written. SignalHarness owns the stream its SignalState reads, and load must run before any
 * reading. ScratchFolder and AsUnprivilegedUser each change process-wide state in their
 * constructor (current folder, effective user and group) and put it back in their destructor, so
 * nested guards must end in reverse order.
 */
#include "harness.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "blocks/block.h"
#include "blocks/block_reader.h"
#include "front/command_line.h"
#include "signal/calibration.h"
#include "signal/errors.h"
#include "signal/sample_source.h"

namespace testing_support {

// The state exists before load, which restarts it on the stream that load builds.
SignalHarness::SignalHarness(const std::vector<uint8_t>& samples)
    : state_(std::make_unique<SignalState>(debug_)) {
  load(samples);
}

void SignalHarness::load(const std::vector<uint8_t>& samples) {
  // Kept as a member rather than a local, so the stream lives as long as the harness while the
  // state reads it; a second load replaces it and restarts the state on the new one.
  input_ = std::make_unique<std::istringstream>(
      std::string(samples.begin(), samples.end()), std::ios::binary);
  restartInput(*state_, *input_);
}

// Each entry is one half cycle's length in samples, alternating high then low, with levels as
// offsets from 127: {3, 2} with high 100 and low -100 gives three bytes of 227, then two of 27.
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

// A '1' cell is four halves of `half` samples and any other character is two halves of twice that,
// so each cell lasts 4 * half samples: "10" with half 4 gives {4,4,4,4,8,8}.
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

// Files follow one another with nothing added between them; only the closing leader(100) is added,
// after the last block.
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

// Byte i is (i * 31 + seed) mod 256: seed 7 gives 7, 38, 69. Since 31 is odd, every run of 256
// bytes holds each value once.
std::vector<uint8_t> countingBytes(std::size_t size, unsigned seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed);
  return bytes;
}

// Compares every field that PrintTo shows, so a failed comparison shows both sides in full.
bool BlockSeen::operator==(const BlockSeen& o) const {
  return name == o.name && load == o.load && exec == o.exec && number == o.number &&
         length == o.length && flag == o.flag && data == o.data && dataCrc == o.dataCrc;
}

// Numbers are printed in hex, with at most eight data bytes, and the stream is set back to decimal
// at the end.
void PrintTo(const BlockSeen& b, std::ostream* out) {
  *out << std::hex << "{" << b.name << " load " << b.load << " exec " << b.exec << " number "
       << b.number << " length " << b.length << " flag " << unsigned(b.flag) << " crc "
       << b.dataCrc << " data";
  for (std::size_t i = 0; i < b.data.size() && i < 8; ++i) *out << " " << unsigned(b.data[i]);
  *out << (b.data.size() > 8 ? " ...}" : "}") << std::dec;
}

// The length comes from the header's length field, not from the size of the data. The CRC is the
// spec's own if it sets one, so a deliberately bad CRC is expected as written; otherwise it is the
// XMODEM CRC of the data.
BlockSeen seen(const synth::BlockSpec& spec) {
  BlockSeen block;
  block.name = spec.name;
  block.load = spec.load;
  block.exec = spec.exec;
  block.number = spec.number;
  block.length = spec.lengthField();
  block.flag = spec.flag;
  block.data = spec.data;
  block.dataCrc = spec.dataCrc.value_or(synth::xmodemCrc(spec.data));
  return block;
}

std::vector<BlockSeen> seenBlocks(const std::vector<synth::BlockSpec>& specs) {
  std::vector<BlockSeen> blocks;
  for (const auto& spec : specs) blocks.push_back(seen(spec));
  return blocks;
}

// Calibrates, then reads blocks until GiveUpInputEx ends the input; that exception is the only way
// out of the loop. Every block readBlock returns is recorded, whether or not it was read cleanly.
BlocksRead readBlocks(const std::vector<uint8_t>& samples) {
  std::ostringstream listing, errors;
  SignalHarness harness(samples);
  SignalState& state = harness.state();
  BlocksRead read;
  Block block;
  try {
    calibrate(state);
    for (;;) {
      readBlock(state, block, listing, errors);
      BlockSeen copy;
      copy.name = block.nameText();
      copy.load = block.load;
      copy.exec = block.exec;
      copy.number = block.number;
      copy.length = block.length;
      copy.flag = block.flag;
      // Data is copied only for a positive length; an empty block takes the CRC of no bytes, so it
      // equals seen() of a spec with no data.
      if (block.length > 0) copy.data.assign(block.data.get(), block.data.get() + block.length);
      copy.dataCrc = block.length > 0 ? block.dataCrc : synth::xmodemCrc({});
      read.blocks.push_back(copy);
    }
  } catch (const GiveUpInputEx& end) {
    // The reason the input ended goes to the debug log before the log is taken below.
    writeReport(state.debug, end);
  }
  read.listing = listing.str();
  read.log = harness.log();
  return read;
}

DecoderRun runWexlor(const std::vector<std::string>& args) {
  std::ostringstream listing, errors;
  std::stringbuf console;
  // Like the real console device, it can be opened once; asking again falls
  // back to the error stream.
  bool opened = false;
  DecoderChannels channels{listing, errors, [&]() -> std::streambuf* {
    if (opened) return errors.rdbuf();
    opened = true;
    return &console;
  }};
  DecoderRun run;
  // Runs the whole command line; the listing, errors and anything written to the console buffer
  // are captured and returned with the exit status.
  run.status = runDecoder(args, channels);
  run.listing = listing.str();
  run.errors = errors.str();
  run.log = console.str();
  return run;
}

// The folder name is random and is retried until create_directory makes a new folder, so no
// existing folder is reused. The previous current folder is saved before the new one is entered.
ScratchFolder::ScratchFolder() : previous_(std::filesystem::current_path()) {
  std::random_device random;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("wexlor-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(path_)) break;
  }
  std::filesystem::current_path(path_);
}

// Leaves the folder before removing it, and first gives the owner full permissions on it so that a
// test that made it unreadable or unwritable can still be removed. Errors are ignored so the
// destructor never throws.
ScratchFolder::~ScratchFolder() {
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

namespace {
constexpr uid_t kNobody = 65534;
}

// Acts only when the effective user is root; otherwise dropped_ stays false and nothing changes.
// The group goes first because once the effective user is no longer root, setegid would be
// refused.
AsUnprivilegedUser::AsUnprivilegedUser() {
  if (geteuid() != 0) return;
  if (setegid(kNobody) != 0 || seteuid(kNobody) != 0)
    throw std::runtime_error("cannot act as an unprivileged user");
  dropped_ = true;
}

// Undoes in the opposite order, the user first, since only root may set the group back. If either
// step fails the process aborts, so no later test runs as the wrong user.
AsUnprivilegedUser::~AsUnprivilegedUser() {
  if (!dropped_) return;
  // The saved set-user-ID is still root's, so both can be taken back.
  if (seteuid(0) != 0 || setegid(0) != 0) std::abort();
}

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Catches a failure either to open the file or to write it, since the stream's state covers
  // both.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // Reads every byte to the end of the file; an empty file gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string readText(const std::filesystem::path& path) {
  auto bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace testing_support
