// Converter throughput on a large program, beside a plain copy of the same
// file through the same kind of reads and writes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "converter/quenby_main.h"

namespace {

std::filesystem::path folder() {
  static const std::filesystem::path path = [] {
    auto dir = std::filesystem::temp_directory_path() / "quenby-bench";
    std::filesystem::create_directories(dir);
    return dir;
  }();
  return path;
}

// A BBC Micro program of 8 MB: lines of up to 251 bytes, numbered upwards.
const std::string& largeProgram() {
  static const std::string path = [] {
    std::string file = (folder() / "large.bbc").string();
    std::ofstream out(file, std::ios::binary);
    out.put(13);
    std::size_t written = 1;
    for (unsigned n = 0; written < 8u << 20; ++n) {
      unsigned number = n % 0xFF00;
      unsigned length = 20 + n % 232;
      out.put(static_cast<char>(number >> 8)).put(static_cast<char>(number & 255));
      out.put(static_cast<char>(length + 4));
      for (unsigned i = 0; i < length; ++i) out.put(static_cast<char>(0x80 + (i + n) % 100));
      out.put(13);
      written += length + 4;
    }
    out.put(static_cast<char>(255));
    return file;
  }();
  return path;
}

int64_t programBytes() { return static_cast<int64_t>(std::filesystem::file_size(largeProgram())); }

void BM_PlainCopy(benchmark::State& state) {
  std::string target = (folder() / "copy").string();
  for (auto _ : state) {
    std::FILE* in = std::fopen(largeProgram().c_str(), "rb");
    std::FILE* out = std::fopen(target.c_str(), "wb");
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) std::fwrite(buffer, 1, got, out);
    std::fclose(in);
    std::fclose(out);
  }
  state.SetBytesProcessed(state.iterations() * programBytes());
}

void convert(benchmark::State& state, const char* option, const std::string& input) {
  std::string target = (folder() / "converted").string();
  std::ostringstream messages;
  for (auto _ : state) benchmark::DoNotOptimize(runConverter({option, input, target}, messages));
  state.SetBytesProcessed(state.iterations() * programBytes());
}

void BM_FromBbc(benchmark::State& state) { convert(state, "-from", largeProgram()); }

void BM_ToBbc(benchmark::State& state) {
  std::string pc = (folder() / "large.pc").string();
  std::ostringstream messages;
  runConverter({"-from", largeProgram(), pc}, messages);
  convert(state, "-to", pc);
}

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FromBbc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToBbc)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
