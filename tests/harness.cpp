#include "harness.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "front/command_line.h"
#include "signal/sample_source.h"

namespace testing_support {

SignalHarness::SignalHarness(const std::vector<uint8_t>& samples)
    : state_(std::make_unique<SignalState>(debug_)) {
  load(samples);
}

void SignalHarness::load(const std::vector<uint8_t>& samples) {
  input_ = std::make_unique<std::istringstream>(
      std::string(samples.begin(), samples.end()), std::ios::binary);
  restartInput(*state_, *input_);
}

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

std::vector<uint8_t> countingBytes(std::size_t size, unsigned seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed);
  return bytes;
}

DecoderRun runWexlor(const std::vector<std::string>& args) {
  std::ostringstream listing, errors;
  std::stringbuf console;
  DecoderChannels channels{listing, errors, [&console] { return &console; }};
  DecoderRun run;
  run.status = runDecoder(args, channels);
  run.listing = listing.str();
  run.errors = errors.str();
  run.log = console.str();
  return run;
}

ScratchFolder::ScratchFolder() : previous_(std::filesystem::current_path()) {
  std::random_device random;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("wexlor-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(path_)) break;
  }
  std::filesystem::current_path(path_);
}

ScratchFolder::~ScratchFolder() {
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string readText(const std::filesystem::path& path) {
  auto bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace testing_support
