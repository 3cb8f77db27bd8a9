// Decoder throughput against its floor: a loop that only reads the same
// recording in 64 KiB blocks and finds its flanks with a one-third
// hysteresis. The recording, many cassette files at 44100 Hz, is
// synthesised once and cached; WEXLOR_BENCH_SECONDS sets its length (30
// minutes by default).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <streambuf>

#include "decoder/front/run_decoder.h"
#include "tests/synth/tape.h"

namespace {

constexpr int kRate = 44100;

// Unset gives 1800 s. atoi turns text that is not a number into 0, and std::max lifts that, or any
// negative value, to 1, so the recording always lasts at least one second.
int benchSeconds() {
  const char* value = std::getenv("WEXLOR_BENCH_SECONDS");
  return value ? std::max(1, std::atoi(value)) : 1800;
}

// Cassette files of a few kilobytes each, one after another, until the tape
// lasts the given time.
synth::Tape longTape(int seconds) {
  synth::Tape tape;
  tape.leader(2400);
  // The tape counts 1200 cells per second, so the default 1800 s asks for 2,160,000 cells. The
  // loop adds whole files until that count is reached, so the tape can run past it by up to one
  // file and its leader.
  std::size_t cells = static_cast<std::size_t>(seconds) * 1200;
  for (unsigned n = 0; tape.symbols().size() < cells; ++n) {
    synth::CassetteFile file;
    file.name = "FILE" + std::to_string(n);
    file.load = 0x1900;
    file.exec = 0x8023;
    // Data lengths run from 1000 to 8999 bytes and vary from file to file: n = 0 gives 1000, n = 1
    // gives 4271, n = 2 gives 7542 and n = 3 gives 2813.
    file.data.resize(1000 + (n * 3271) % 8000);
    for (std::size_t i = 0; i < file.data.size(); ++i)
      file.data[i] = static_cast<uint8_t>(i * 131 + n);
    tape.file(file).leader(1200);
  }
  return tape;
}

const std::string& recording() {
  // The static lambda runs once per process. The cache name carries the length in seconds, so
  // recordings of different lengths are kept side by side.
  static const std::string path = [] {
    int seconds = benchSeconds();
    std::filesystem::path dir = BENCH_CACHE_DIR;
    std::filesystem::create_directories(dir);
    std::filesystem::path file = dir / ("tape-" + std::to_string(seconds) + "s.raw");
    // Samples are written to a .part file and renamed only once complete, so an interrupted run
    // leaves no file under the name this check looks for.
    if (!std::filesystem::exists(file)) {
      synth::Modulation how;
      how.rate = kRate;
      how.noise = 2;
      std::vector<uint8_t> samples = synth::modulate(longTape(seconds), how);
      std::filesystem::path partial = file.string() + ".part";
      // The temporary ofstream is destroyed at the end of this statement, which flushes and closes
      // it before the rename.
      std::ofstream(partial, std::ios::binary)
          .write(reinterpret_cast<const char*>(samples.data()),
                 static_cast<std::streamsize>(samples.size()));
      std::filesystem::rename(partial, file);
    }
    return file.string();
  }();
  return path;
}

// There is one byte per sample, so this byte count is also the number of samples; dividing it by
// kRate gives seconds.
int64_t recordingBytes() { return static_cast<int64_t>(std::filesystem::file_size(recording())); }

void putLittle(std::ofstream& out, uint32_t value, int bytes) {
  // Writes the low byte first, as WAV requires: 0x12345678 with 4 bytes gives 78 56 34 12.
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(value >> (8 * i)));
}

// The same recording as a 16-bit mono WAV file, each sample the raw byte's
// offset from 128 in the top byte, so that it decodes to the same listing.
std::string wavOf(const std::string& raw, const std::filesystem::path& file) {
  // An existing file is returned as it is, without comparing it with the raw recording.
  if (std::filesystem::exists(file)) return file.string();
  std::ifstream in(raw, std::ios::binary);
  std::filesystem::path partial = file.string() + ".part";
  std::ofstream out(partial, std::ios::binary);
  uint32_t frames = static_cast<uint32_t>(std::filesystem::file_size(raw));
  out.write("RIFF", 4);
  // The RIFF size counts the 36 header bytes that follow it plus 2 data bytes per frame: 1000
  // frames give 2036.
  putLittle(out, 36 + 2 * frames, 4);
  out.write("WAVEfmt ", 8);
  putLittle(out, 16, 4);
  putLittle(out, 1, 2);  // PCM
  putLittle(out, 1, 2);  // mono
  putLittle(out, kRate, 4);
  // Byte rate is 2 bytes per frame times 44100, which is 88200. The next two fields are a block
  // alignment of 2 bytes and 16 bits per sample.
  putLittle(out, kRate * 2, 4);
  putLittle(out, 2, 2);
  putLittle(out, 16, 2);
  out.write("data", 4);
  putLittle(out, 2 * frames, 4);
  std::vector<char> bytes(65536), samples(2 * 65536);
  // A final short block makes read fail, but gcount still holds its length, so the tail is
  // converted too. The loop ends only when nothing more was read.
  while (in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) || in.gcount() > 0) {
    std::size_t got = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i < got; ++i) {
      samples[2 * i] = 0;
      // Raw 200 becomes a high byte of 72 (sample 18432), and raw 0 becomes -128 (sample -32768),
      // so the waveform's shape is kept.
      samples[2 * i + 1] = static_cast<char>(static_cast<uint8_t>(bytes[i]) - 128);
    }
    out.write(samples.data(), static_cast<std::streamsize>(2 * got));
  }
  // Closing flushes the data before the rename publishes the file under its final name.
  out.close();
  std::filesystem::rename(partial, file);
  return file.string();
}

const std::string& wavRecording() {
  static const std::string path =
      wavOf(recording(), std::filesystem::path(recording()).replace_extension(".wav"));
  return path;
}

// Accepts and drops everything, so the listing is still formatted.
class DiscardingBuffer : public std::streambuf {
 protected:
  // Returning a value other than EOF keeps the stream from entering a failed state, so formatting
  // goes on to the end. xsputn likewise reports all n characters as taken.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void BM_Floor(benchmark::State& state) {
  const std::string& path = recording();
  static unsigned char buffer[65536];
  int64_t flanks = 0;
  for (auto _ : state) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    // The loop alternates between waiting for a rising flank (direction 1, tracking peakMin) and a
    // falling one (direction -1, tracking peakMax). With peakMin -60 and peakMax 60 the threshold
    // is 120 / 3 = 40: rising from -60, a sample of -20 differs by 40 and is not counted, but -19
    // is counted. At the start both peaks are 0, so any change counts.
    int peakMin = 0, peakMax = 0, direction = 1;
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
      for (std::size_t i = 0; i < got; ++i) {
        int sample = buffer[i] - 127;
        int& tracked = direction > 0 ? peakMin : peakMax;
        int diff = sample - tracked;
        // A zero difference counts as falling, so a flat run while waiting for a rising flank
        // keeps resetting the tracked minimum.
        if ((diff > 0 ? 1 : -1) == -direction) {
          tracked = sample;  // still moving away from the flank
        } else if (std::abs(diff) > (peakMax - peakMin) / 3) {
          ++flanks;
          direction = -direction;
          (direction > 0 ? peakMin : peakMax) = sample;
        }
      }
    }
    std::fclose(in);
  }
  // Using the total flank count stops the compiler from dropping the counting loop.
  benchmark::DoNotOptimize(flanks);
  // Byte counts are per iteration times the raw file size, which makes the reported rate bytes of
  // recording read per second.
  state.SetBytesProcessed(state.iterations() * recordingBytes());
}

void runWexlor(benchmark::State& state, const std::vector<std::string>& options,
               const std::string& input = recording()) {
  std::vector<std::string> args = options;
  args.push_back(input);
  DiscardingBuffer discard;
  std::ostream listing(&discard), errors(&discard);
  // Listing and error text go to buffers that drop everything, so formatting is still timed but
  // nothing is printed.
  DecoderChannels channels{listing, errors, [] { return nullptr; }};
  std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::path scratch = std::filesystem::path(BENCH_CACHE_DIR) / "saved";
  std::filesystem::create_directories(scratch);
  // The working directory belongs to the whole process. Changing it sends anything the decoder
  // saves into a scratch directory, which is removed after the timing loop.
  std::filesystem::current_path(scratch);
  for (auto _ : state) benchmark::DoNotOptimize(runDecoder(args, channels));
  std::filesystem::current_path(home);
  std::filesystem::remove_all(scratch);
  // For WAV inputs the size is still that of the raw file, so every benchmark counts samples of
  // the same recording rather than bytes actually read.
  state.SetBytesProcessed(state.iterations() * recordingBytes());
  // Seconds of recording per iteration, divided by elapsed time because of kIsRate, give a speed
  // in multiples of real time: the 1800 s recording decoded in 0.9 s gives 2000.
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * recordingBytes() / kRate, benchmark::Counter::kIsRate);
}

void BM_WexlorListing(benchmark::State& state) { runWexlor(state, {}); }
void BM_WexlorSaving(benchmark::State& state) { runWexlor(state, {"-s", "-c"}); }
void BM_WexlorUef(benchmark::State& state) { runWexlor(state, {"-u"}); }
void BM_WexlorWav16(benchmark::State& state) { runWexlor(state, {}, wavRecording()); }
void BM_WexlorCsw(benchmark::State& state) { runWexlor(state, {"-w"}); }
void BM_WexlorRecovery(benchmark::State& state) { runWexlor(state, {"-r"}); }
void BM_WexlorRecoveryWav16(benchmark::State& state) { runWexlor(state, {"-r"}, wavRecording()); }

// Real time is measured because each iteration includes file reads.
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WexlorListing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WexlorSaving)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WexlorUef)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WexlorWav16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WexlorCsw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WexlorRecovery)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WexlorRecoveryWav16)->Unit(benchmark::kMillisecond)->UseRealTime();

// Remembers each benchmark's time per iteration, for the ratio at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  // Plain runs and mean aggregates are kept, and median and spread rows are dropped. A later entry
  // under the same function name overwrites an earlier one.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.aggregate_name.empty() || run.aggregate_name == "mean")
        seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // Values come from GetAdjustedRealTime, in each benchmark's own unit (milliseconds here), so
  // ratios between entries carry no unit.
  std::map<std::string, double> seconds;
};

// Peak resident memory of the wexlor program decoding a recording, in KiB,
// as GNU time measures it (a child forked from this process would count
// this process's memory too); -1 when that cannot be measured.
long peakMemoryOfWexlor(const std::string& path, const std::string& options = "") {
  std::filesystem::path report = std::filesystem::path(BENCH_CACHE_DIR) / "peak-memory.txt";
  // Each call overwrites the same report file. A nonzero status, whether time or wexlor failed,
  // gives -1. The decoder's output is thrown away.
  std::string command = "/usr/bin/time -f %M -o '" + report.string() + "' " WEXLOR_BINARY " " + options + " '" +
                        path + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return -1;
  long kib = -1;
  std::ifstream(report) >> kib;
  return kib;
}

// The first seconds of the recording, to show that memory does not grow
// with the recording's length.
std::string shortRecording() {
  std::filesystem::path path = std::filesystem::path(BENCH_CACHE_DIR) / "first-20s.raw";
  std::ifstream in(recording(), std::ios::binary);
  // 20 × 44100 = 882,000 bytes, which is 20 s at one byte per sample. A shorter recording yields
  // only what gcount read.
  std::vector<char> head(20 * kRate);
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  std::ofstream(path, std::ios::binary).write(head.data(), in.gcount());
  return path.string();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Calling recording() here builds and caches the recording before any benchmark starts, so
  // synthesis is never timed. Seconds come from integer division.
  std::cout << "recording: " << recording() << ", " << recordingBytes() / 1e6 << " MB, "
            << recordingBytes() / kRate << " s at " << kRate << " Hz\n";
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A ratio is printed only when both benchmarks ran, so a benchmark filter that skips one leaves
  // the line out. Above 1 means slower than the base.
  auto ratio = [&](const char* name, const char* base) {
    auto run = reporter.seconds.find(name), against = reporter.seconds.find(base);
    if (run != reporter.seconds.end() && against != reporter.seconds.end())
      std::cout << name << " / " << base << ": " << run->second / against->second << "\n";
  };
  ratio("BM_WexlorListing", "BM_Floor");
  ratio("BM_WexlorSaving", "BM_Floor");
  ratio("BM_WexlorUef", "BM_WexlorListing");
  ratio("BM_WexlorWav16", "BM_WexlorListing");
  ratio("BM_WexlorCsw", "BM_WexlorListing");
  ratio("BM_WexlorRecovery", "BM_WexlorListing");
  ratio("BM_WexlorRecoveryWav16", "BM_WexlorWav16");
  // The short raw file is rewritten on each run, but its WAV twin is built only if missing, since
  // wavOf returns an existing file unchanged.
  std::string head = shortRecording();
  std::cout << "peak resident memory of wexlor: " << peakMemoryOfWexlor(head) << " KiB on 20 s, "
            << peakMemoryOfWexlor(recording()) << " KiB on the whole recording; as 16-bit WAV: "
            << peakMemoryOfWexlor(wavOf(head, head + ".wav")) << " KiB on 20 s, "
            << peakMemoryOfWexlor(wavRecording()) << " KiB on the whole; with -r: "
            << peakMemoryOfWexlor(head, "-r") << " KiB on 20 s, " << peakMemoryOfWexlor(recording(), "-r")
            << " KiB on the whole\n";
  benchmark::Shutdown();
  return 0;
}
