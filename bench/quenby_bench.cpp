// Converter throughput on a large program, beside a plain copy of the same
// file through the same kind of reads and writes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "converter/run_converter.h"
#include "tests/support/basic_program.h"
#include "tests/support/files.h"

namespace {

std::filesystem::path folder() {
  // Created once per process under the system temporary directory; every benchmark's inputs and
  // outputs go there.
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
    testing_support::BasicProgram program;
    std::size_t size = 1;
    // Each line adds its content plus 4 bytes. Content averages 135.5 bytes, about 139.5 with the
    // 4, so 8 MiB (8,388,608) takes about 60,000 lines. That is fewer than 0xFF00, so the line
    // numbers never wrap.
    for (unsigned n = 0; size < 8u << 20; ++n) {
      std::vector<uint8_t> content(20 + n % 232);
      // Content lengths run from 20 to 251 bytes. Bytes run from 0x80 to 0xE3, with a start that
      // shifts for each line.
      for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(0x80 + (i + n) % 100);
      program.line(n % 0xFF00, content);
      size += content.size() + 4;
    }
    std::string file = (folder() / "large.bbc").string();
    testing_support::writeFile(file, program.bbc());
    return file;
  }();
  return path;
}

int64_t programBytes() { return static_cast<int64_t>(std::filesystem::file_size(largeProgram())); }

// The baseline uses the same 64 KiB fread and fwrite pattern and reopens both files on every
// iteration, as each conversion does.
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

// One message stream collects both output and errors across all iterations. Byte counts use the
// program's size, even when the input is the converted file.
void convert(benchmark::State& state, const char* option, const std::string& input) {
  std::string target = (folder() / "converted").string();
  std::ostringstream messages;
  for (auto _ : state) benchmark::DoNotOptimize(runConverter({option, input, target}, messages, messages));
  state.SetBytesProcessed(state.iterations() * programBytes());
}

void BM_FromBbc(benchmark::State& state) { convert(state, "-from", largeProgram()); }

void BM_ToBbc(benchmark::State& state) {
  std::string pc = (folder() / "large.pc").string();
  std::ostringstream messages;
  // The -from conversion runs once, before timing starts, so only the -to direction is timed.
  runConverter({"-from", largeProgram(), pc}, messages, messages);
  convert(state, "-to", pc);
}

// A listing of 8 MB: 32768 lines (all a program can have) of typical
// statements, each line as long as a line can be.
const std::string& largeListing() {
  static const std::string path = [] {
    static const char* const statements[] = {
        " PRINT \"HELLO \";A%;TAB(10);STRING$(3,\"-\")", " FORI%=1TO10:X=SIN(I%)*TIME:NEXT",
        " IF X>3 THEN 100 ELSE GOSUB 2000", " REM a comment with PRINT and GOTO in it",
        " DEF PROCdraw(X%,Y%):MOVE X%,Y%:DRAW X%+&40,Y%:ENDPROC", " ON N% GOTO 10,20,30,40",
        " A$=LEFT$(B$,3)+MID$(C$,2,1):TOTAL=TOTAL+1", " DATA 1,2,3,PRINT,TIME"};
    std::string text;
    // s keeps counting across lines, so successive lines start with different statements. Each
    // line grows until it reaches at least 190 characters and ends with a colon.
    for (unsigned n = 0, s = 0; n < 32768; ++n) {
      std::string line = std::to_string(n);
      while (line.size() < 190) line += std::string(statements[s++ % 8]) + ":";
      text += line + "\n";
    }
    std::string file = (folder() / "large.txt").string();
    testing_support::writeFile(file, std::vector<uint8_t>(text.begin(), text.end()));
    return file;
  }();
  return path;
}

void BM_List(benchmark::State& state) {
  std::string target = (folder() / "listed").string();
  std::ostringstream messages;
  for (auto _ : state) benchmark::DoNotOptimize(runConverter({"-list", largeProgram(), target}, messages, messages));
  state.SetBytesProcessed(state.iterations() * programBytes());
}

void BM_Tokenise(benchmark::State& state) {
  std::string target = (folder() / "tokenised").string();
  std::ostringstream messages;
  for (auto _ : state)
    benchmark::DoNotOptimize(runConverter({"-tokenise", largeListing(), target}, messages, messages));
  // Throughput here is measured against the listing file's size, not the tokenised program's.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(largeListing())));
}

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FromBbc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToBbc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_List)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tokenise)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Expands to a main that runs every benchmark registered above.
BENCHMARK_MAIN();
