#pragma once

// Decoder test support: driving the signal layer over samples held in
// memory, reading blocks, and running the whole decoder with every channel
// captured.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/replace_file.h"
#include "decoder/blocks/block.h"
#include "decoder/signal/signal_state.h"
#include "tests/support/files.h"
#include "tests/synth/tape.h"

namespace testing_support {

// A SignalState reading from bytes in memory, with its log captured.
class SignalHarness {
 public:
  explicit SignalHarness(const std::vector<uint8_t>& samples = {});
  // Starts the next recording, as the per-file loop does.
  void load(const std::vector<uint8_t>& samples);
  SignalState& state() { return *state_; }
  std::string log() const { return debug_.str(); }

 private:
  std::ostringstream debug_;
  std::unique_ptr<std::istringstream> input_;
  std::unique_ptr<SignalState> state_;
};

// A square wave as a list of half-cycle lengths, alternating between +level
// and -level starting with +level, around the zero line 127.
std::vector<uint8_t> squareWave(const std::vector<int>& halfCycles, int high = 100,
                                int low = -100);
std::vector<int> repeated(int halfCycle, int count);
// Bit cells as square half-cycles: a '1' is four half-cycles of `half`
// samples, a '0' two of twice that.
std::vector<int> halfCyclesOf(const std::string& cells, int half);
std::vector<int> joined(std::initializer_list<std::vector<int>> parts);

// A tape holding the cassette files one after another, each block after its
// own leader, ending in a short stretch of leader.
synth::Tape tapeOfFiles(const std::vector<synth::CassetteFile>& files);
std::vector<uint8_t> recordingOf(const synth::Tape& tape, int rate = 44100);

// The tape with its cells weakened: in each the tone of the other bit as
// well, a little louder, so that they read wrong, and with little
// confidence.
std::vector<uint8_t> recordingWithWeakCells(const synth::Tape& tape, const std::vector<std::size_t>& cells,
                                            int rate = 44100);

// File contents that differ from byte to byte: byte i is i * 31 + seed,
// modulo 256.
std::vector<uint8_t> countingBytes(std::size_t size, unsigned seed = 0);

// The two cassette files many tests record: PROGRAM, three blocks of
// counting bytes, and DATA, one locked block; the listing's lines for them
// and their catalogue.
struct TwoFiles {
  synth::CassetteFile program, data;
  std::string programLines, dataLine, catalogue;
};
const TwoFiles& twoFiles();

// What readBlock left in the reused record after one complete block.
struct BlockSeen {
  std::string name;
  uint32_t load = 0;
  uint32_t exec = 0;
  uint16_t number = 0;
  uint16_t length = 0;
  uint8_t flag = 0;
  std::vector<uint8_t> data;  // the first `length` bytes of the buffer
  uint16_t dataCrc = 0;
  std::vector<uint8_t> tapeBytes;  // sync byte to data checksum, as read
  bool operator==(const BlockSeen& other) const;
};
void PrintTo(const BlockSeen& block, std::ostream* out);

// The block a spec describes, as the decoder should see it.
BlockSeen seen(const synth::BlockSpec& spec);
std::vector<BlockSeen> seenBlocks(const std::vector<synth::BlockSpec>& specs);

struct BlocksRead {
  std::vector<BlockSeen> blocks;
  // Whether each one's data checksum holds, and the bits a repair changed.
  std::vector<bool> checksumHolds;
  std::vector<std::vector<Block::RepairedBit>> repairs;
  // Where each block's start bit began and its last bit ended.
  std::vector<std::pair<int64_t, int64_t>> positions;
  std::string listing;  // the block lines, without the header
  std::string log;
};

// Calibrates on the recording and reads blocks until it ends, as the
// per-file loop does, with the log on; with the recovery reader too when
// asked.
BlocksRead readBlocks(const std::vector<uint8_t>& samples, bool recovery = false);

// Whether the recovery reader reads a recording never worse than the
// standard reader: every block the standard reader reads with a data
// checksum that holds is read by -r too, where it lies, with the same bytes
// from the sync byte to the data checksum, but for header bits a repair
// changed. Returns a description of each block that breaks this.
std::string worseUnderRecovery(const std::vector<uint8_t>& samples);

// How often a text occurs in another.
std::size_t occurrences(const std::string& text, const std::string& what);

inline const std::string kListingHeader = "name\tload\texec\tblock\tlength\tflag (80=last)\n";

struct DecoderRun {
  std::string listing;
  std::string errors;
  std::string log;
  int status = 0;
};

// Runs the decoder as its command line would, with every channel captured
// and the given bytes on its standard input; tape images are written through
// temporary files of the given names, when there are any.
DecoderRun runWexlor(const std::vector<std::string>& args, const std::string& standardInput = {},
                     TemporaryNamer temporaryName = {});

// While alive, the process acts as an unprivileged user when it runs as
// root (as CI does), so that file permissions apply to it.
class AsUnprivilegedUser {
 public:
  AsUnprivilegedUser();
  ~AsUnprivilegedUser();
  AsUnprivilegedUser(const AsUnprivilegedUser&) = delete;
  AsUnprivilegedUser& operator=(const AsUnprivilegedUser&) = delete;

 private:
  bool dropped_ = false;
};

}  // namespace testing_support
