// Blocks recovered from damaged recordings, by kind and level of damage:
// the standard reader, the recovery reader (-r), and minimodem's receiver
// (`minimodem --rx -q -M 2400 -S 1200 -f FILE 1200`) with a small block
// parser. Two tapes, each modulated by the test synthesiser and by
// minimodem at 48 kHz, are played into 44.1 kHz 16-bit WAV files with the
// damage; a block counts as recovered when its bytes, sync byte to data
// checksum, are those that were sent. The recordings are made once and
// cached. A second table does the same for a tape recorded at 300 baud,
// which the standard reader does not read, against minimodem's receiver
// at 300 baud. A third merges three takes of each tape, each with damage of
// its own.
//
//   recovery_bench [--quick] [--only TEXT] [--no-takes]
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/blocks/tape_decoder.h"
#include "decoder/front/file_loop.h"
#include "tests/synth/damage.h"
#include "tests/synth/tape.h"
#include "tests/synth/uef.h"

namespace fs = std::filesystem;
using synth::Signal;

namespace {

constexpr int kSourceRate = 48000;
constexpr int kRate = 44100;
constexpr double kPeak = 0.5;

struct Source {
  std::string name;
  Signal signal;  // at kSourceRate
  std::vector<std::vector<uint8_t>> blocks;
  int baud = 1200;
};

std::vector<uint8_t> bytesOf(std::size_t size, unsigned seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

std::vector<synth::Tape> tapes(std::vector<std::vector<std::vector<uint8_t>>>& blocks) {
  std::vector<std::vector<synth::CassetteFile>> files = {
      {{"PROGRAM", 0xE00, 0x8023, bytesOf(1000, 1), false},
       {"DATA", 0x1900, 0x1900, bytesOf(600, 2), false},
       {"KEY", 0x7C00, 0x7C00, bytesOf(40, 3), true}},
      {{"GAME", 0x1100, 0x1100, bytesOf(2500, 4), false}},
  };
  std::vector<synth::Tape> result;
  for (const auto& list : files) {
    synth::Tape tape;
    tape.leader(2400);
    std::vector<std::vector<uint8_t>> sent;
    for (const auto& file : list) {
      tape.file(file).leader(300);
      for (const auto& spec : synth::fileBlocks(file)) sent.push_back(synth::blockBytes(spec));
    }
    tape.leader(600);
    result.push_back(tape);
    blocks.push_back(sent);
  }
  return result;
}

// A tape at 300 baud (*TAPE3): a 300-baud bit is four cells of 1200 baud,
// so both modulators play it as cells.
synth::Tape slowTape(std::vector<std::vector<uint8_t>>& blocks) {
  synth::Tape tape;
  tape.leader(2400);
  for (const synth::CassetteFile& file : {synth::CassetteFile{"SLOW", 0x1900, 0x1900, bytesOf(700, 5), false},
                                          synth::CassetteFile{"LOCKED", 0x7C00, 0x7C00, bytesOf(40, 6), true}}) {
    for (const auto& spec : synth::fileBlocks(file)) {
      tape.slowBlock(spec, 300);
      blocks.push_back(synth::blockBytes(spec));
    }
  }
  tape.leader(600);
  return tape;
}

const fs::path& cache() {
  static const fs::path dir = fs::path(BENCH_CACHE_DIR) / "recovery";
  return dir;
}

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The tapes, each as the synthesiser and as minimodem modulate it: those at
// 1200 baud, or the one at 300.
std::vector<Source> sources(bool slow) {
  std::vector<std::vector<std::vector<uint8_t>>> blocks;
  std::vector<synth::Tape> list;
  if (slow) {
    blocks.emplace_back();
    list.push_back(slowTape(blocks.back()));
  } else {
    list = tapes(blocks);
  }
  std::vector<Source> result;
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string tape = slow ? std::string("tape at 300 baud") : "tape " + std::string(1, static_cast<char>('A' + i));
    int baud = slow ? 300 : 1200;
    synth::Modulation how;
    how.rate = kSourceRate;
    how.amplitude = kPeak;
    result.push_back({tape + " synth", synth::modulateLevels(list[i], how), blocks[i], baud});
    if (!have("minimodem")) continue;
    std::string stem = slow ? std::string("tape-300") : "tape" + std::to_string(i);
    fs::path bits = cache() / (stem + ".bits");
    fs::path wav = cache() / (stem + "-minimodem.wav");
    if (!fs::exists(wav)) {
      std::ofstream(bits) << list[i].symbols();
      std::string command = "minimodem --tx --quiet --binary-raw 1 --mark 2400 --space 1200 -R 48000 -v 0.5 -f '" +
                            wav.string() + "' 1200 < '" + bits.string() + "'";
      if (std::system(command.c_str()) != 0) continue;
    }
    int rate = 0;
    Signal signal = synth::readWav(wav, rate);
    synth::scaleToPeak(signal, kPeak);
    result.push_back({tape + " minimodem", signal, blocks[i], baud});
  }
  return result;
}

struct Damage {
  std::string kind, level;
  std::function<Signal(const Signal&, unsigned seed)> make;
};

Signal at44(const Signal& x) { return synth::played(x, kSourceRate, kRate, 1.0); }

std::vector<Damage> damages() {
  std::vector<Damage> list;
  for (double snr : {20.0, 14.0, 11.0, 8.0})
    list.push_back({"white noise", std::to_string(static_cast<int>(snr)) + " dB", [snr](const Signal& x, unsigned seed) {
                      Signal y = at44(x);
                      synth::addNoise(y, kRate, snr, seed);
                      return y;
                    }});
  for (double snr : {11.0, 8.0})
    list.push_back({"hiss below 4 kHz", std::to_string(static_cast<int>(snr)) + " dB", [snr](const Signal& x, unsigned seed) {
                      Signal y = at44(x);
                      synth::addNoise(y, kRate, snr, seed, 4000);
                      return y;
                    }});
  list.push_back({"hum 50/100/150 Hz", "at the signal's RMS", [](const Signal& x, unsigned) {
                    Signal y = at44(x);
                    synth::addHum(y, kRate, 1.0);
                    synth::scaleToPeak(y, 0.9);
                    return y;
                  }});
  list.push_back({"DC offset, falling start bits", "+0.2", [](const Signal& x, unsigned) {
                    Signal y = at44(x);
                    for (float& v : y) v = -v;
                    synth::addOffset(y, 0.2);
                    return y;
                  }});
  for (double hz : {1400.0, 1000.0})
    list.push_back({"treble lost (2-pole low-pass)", std::to_string(static_cast<int>(hz)) + " Hz",
                    [hz](const Signal& x, unsigned) {
                      Signal y = at44(x);
                      synth::lowPass(y, kRate, hz);
                      return y;
                    }});
  for (double peak : {0.05, 0.025})
    list.push_back({"quiet, falling start bits", "peak " + std::to_string(peak).substr(0, 5), [peak](const Signal& x, unsigned) {
                      Signal y = at44(x);
                      for (float& v : y) v = -v;
                      synth::scaleToPeak(y, peak);
                      return y;
                    }});
  list.push_back({"slow, with wow", "10 %, 1 % at 0.5 Hz", [](const Signal& x, unsigned) {
                    return synth::played(x, kSourceRate, kRate, 0.9, 0.01, 0.5);
                  }});
  list.push_back({"flutter", "1 % at 8 Hz", [](const Signal& x, unsigned) {
                    return synth::played(x, kSourceRate, kRate, 1.0, 0, 0.5, 0.01, 8);
                  }});
  for (double gain : {0.1, 0.05})
    list.push_back({"dropouts, 10-40 ms, 4 a second", "to " + std::to_string(static_cast<int>(gain * 100)) + " %",
                    [gain](const Signal& x, unsigned seed) {
                      Signal y = at44(x);
                      synth::dropouts(y, kRate, gain, 4, seed);
                      synth::addNoise(y, kRate, 40, seed + 1);
                      return y;
                    }});
  list.push_back({"clipped", "+12 dB", [](const Signal& x, unsigned) {
                    Signal y = at44(x);
                    synth::clip(y, 12);
                    return y;
                  }});
  list.push_back({"worn, combined", "1: 3 % slow, 2.5 kHz, hiss 14 dB, 0.3 % flutter", [](const Signal& x, unsigned seed) {
                    Signal y = synth::played(x, kSourceRate, kRate, 0.97, 0, 0.5, 0.003, 8);
                    synth::lowPass(y, kRate, 2500);
                    synth::addNoise(y, kRate, 14, seed, 4000);
                    return y;
                  }});
  list.push_back({"worn, combined", "2: 5 % slow, 1.8 kHz, hiss 14 dB, 0.5 % flutter, dropouts to 30 %",
                  [](const Signal& x, unsigned seed) {
                    Signal y = synth::played(x, kSourceRate, kRate, 0.95, 0, 0.5, 0.005, 8);
                    synth::lowPass(y, kRate, 1800);
                    synth::dropouts(y, kRate, 0.3, 1, seed);
                    synth::addNoise(y, kRate, 14, seed + 1, 4000);
                    return y;
                  }});
  list.push_back({"worn, combined", "3: 8 % slow, 1 % wow, 1.4 kHz, hiss 11 dB, 1 % flutter, dropouts to 20 %, hum",
                  [](const Signal& x, unsigned seed) {
                    Signal y = synth::played(x, kSourceRate, kRate, 0.92, 0.01, 0.5, 0.01, 8);
                    synth::lowPass(y, kRate, 1400);
                    synth::dropouts(y, kRate, 0.2, 2, seed);
                    synth::addHum(y, kRate, 0.3);
                    synth::addNoise(y, kRate, 11, seed + 1, 4000);
                    synth::scaleToPeak(y, 0.9);
                    return y;
                  }});
  return list;
}

// The blocks of a list that were read, byte for byte.
int found(const std::vector<std::vector<uint8_t>>& sent, const std::vector<std::vector<uint8_t>>& read) {
  std::vector<bool> used(read.size(), false);
  int count = 0;
  for (const auto& block : sent)
    for (std::size_t i = 0; i < read.size(); ++i)
      if (!used[i] && read[i] == block) {
        used[i] = true;
        ++count;
        break;
      }
  return count;
}

// A file name for a recording: its words, with what a shell or a file
// system minds replaced.
std::string fileName(std::string words) {
  for (char& c : words)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') c = '_';
  return words + ".wav";
}

class Discard : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// The blocks the decoder reads to their end, as the files it saves get
// them (the tape image holds more: what the reader of every byte read of
// the blocks it lost too).
std::vector<std::vector<uint8_t>> wexlorBlocks(const fs::path& wav, bool recovery) {
  struct Blocks : TapeHandler {
    std::vector<std::vector<uint8_t>> read;
    void on(const BlockRead& block) override { read.push_back(block.block.tapeBytes); }
  } blocks;
  Discard discard;
  std::ostream errors(&discard), debug(&discard);
  TapeDecoder decoder(debug);
  RecordingReader reader(decoder, nullptr, errors, debug);
  reader.recovery = recovery;
  reader.decode(wav.string(), {blocks, blocks, blocks, {}});
  return blocks.read;
}

// Blocks in a stream of bytes: a sync byte, a name of up to 10 characters
// ended by 0, the 19 header bytes after it, and when the length is above 0
// the data and its 2 checksum bytes.
std::vector<std::vector<uint8_t>> parseBlocks(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> blocks;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (stream[i] != 0x2A) continue;
    std::size_t name = i + 1, end = name;
    while (end < stream.size() && end - name < 11 && stream[end] != 0) ++end;
    if (end >= stream.size() || stream[end] != 0) continue;
    std::size_t header = end + 1;
    if (header + 19 > stream.size()) continue;
    std::size_t length = stream[header + 10] | stream[header + 11] << 8;
    std::size_t total = header + 19 - i + (length > 0 ? length + 2 : 0);
    if (i + total > stream.size()) continue;
    blocks.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(i),
                        stream.begin() + static_cast<std::ptrdiff_t>(i + total));
  }
  return blocks;
}

std::vector<std::vector<uint8_t>> minimodemBlocks(const fs::path& wav, int baud) {
  fs::path out = cache() / "minimodem.out";
  std::string command = "minimodem --rx -q -M 2400 -S 1200 -f '" + wav.string() + "' " + std::to_string(baud) +
                        " > '" + out.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(out, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parseBlocks(bytes);
}

// The blocks a merge of takes reads (-m, with -r or not).
std::vector<std::vector<uint8_t>> mergedBlocks(const std::vector<fs::path>& takes, bool recovery) {
  struct Blocks : TapeHandler {
    std::vector<std::vector<uint8_t>> read;
    void on(const BlockRead& block) override { read.push_back(block.block.tapeBytes); }
  } blocks;
  TapeHandler nothing;
  Discard discard;
  std::ostream errors(&discard), debug(&discard);
  TapeDecoder decoder(debug);
  RecordingReader reader(decoder, nullptr, errors, debug);
  reader.recovery = recovery;
  std::vector<std::string> names;
  for (const fs::path& take : takes) names.push_back(take.string());
  reader.decodeTakes(names, {nothing, nothing, blocks, {}});
  return blocks.read;
}

// Damage beyond what -r reads from one take, for merges of three: each take
// has its own noise, dropouts and speed (the seed of each is its own).
std::vector<Damage> takeDamages() {
  std::vector<Damage> list;
  list.push_back({"dropouts to silence, 10-40 ms, 1 a second", "hiss 14 dB", [](const Signal& x, unsigned seed) {
                    Signal y = at44(x);
                    synth::dropouts(y, kRate, 0.0, 1, seed);
                    synth::addNoise(y, kRate, 14, seed + 1, 4000);
                    return y;
                  }});
  list.push_back({"drifting apart: 3 % slow, wow 2 % at 0.4-0.6 Hz, flutter 1 %", "hiss 10 dB",
                  [](const Signal& x, unsigned seed) {
                    Signal y = synth::played(x, kSourceRate, kRate, 0.97, 0.02, 0.4 + 0.1 * (seed % 3), 0.01,
                                             7 + seed % 3);
                    synth::addNoise(y, kRate, 10, seed + 1, 4000);
                    synth::scaleToPeak(y, 0.8);
                    return y;
                  }});
  list.push_back({"steady hiss below 4 kHz", "6 dB", [](const Signal& x, unsigned seed) {
                    Signal y = at44(x);
                    synth::addNoise(y, kRate, 6, seed, 4000);
                    return y;
                  }});
  return list;
}

struct Options {
  bool quick = false;
  bool takes = true;
  std::string only;
};

// Merged takes: for each damage, three takes of each tape (each damaged with
// its own seed), and the blocks read by -r from the best take alone, by -r
// from any of them (their union), by -r -m and by -m without -r (with the
// standard reader's best take alone beside it). A merge that holds fewer
// blocks than its best take alone is named at the end.
void takesTable(const std::vector<Source>& list, const Options& options, unsigned& seed,
                std::vector<std::string>& worse) {
  std::printf("\n| damage (three takes) | level | blocks | standard, best take | -m | -r, best take | -r, any take | -r -m |\n"
              "|---|---|---|---|---|---|---|---|\n");
  std::vector<Damage> all = takeDamages();
  for (const Damage& d : damages()) all.push_back(d);
  int totals[6] = {0, 0, 0, 0, 0, 0};
  for (const Damage& damage : all) {
    if (!options.only.empty() && (damage.kind + " " + damage.level).find(options.only) == std::string::npos) continue;
    int row[6] = {0, 0, 0, 0, 0, 0};
    for (const Source& source : list) {
      std::vector<fs::path> takes;
      int bestStandard = 0, bestRecovery = 0;
      std::vector<std::vector<uint8_t>> any;
      for (int t = 0; t < 3; ++t) {
        fs::path wav = cache() / fileName("take " + std::to_string(t + 1) + " " + damage.kind + " " + damage.level +
                                          " " + source.name);
        if (!fs::exists(wav)) synth::writeWav(wav, damage.make(source.signal, seed), kRate);
        ++seed;
        takes.push_back(wav);
        bestStandard = std::max(bestStandard, found(source.blocks, wexlorBlocks(wav, false)));
        std::vector<std::vector<uint8_t>> read = wexlorBlocks(wav, true);
        bestRecovery = std::max(bestRecovery, found(source.blocks, read));
        any.insert(any.end(), read.begin(), read.end());
      }
      int merged = found(source.blocks, mergedBlocks(takes, false));
      int mergedRecovery = found(source.blocks, mergedBlocks(takes, true));
      if (mergedRecovery < bestRecovery || merged < bestStandard)
        worse.push_back("the merge of " + takes[0].filename().string() + " and its other takes");
      int counts[6] = {static_cast<int>(source.blocks.size()), bestStandard, merged, bestRecovery,
                       found(source.blocks, any), mergedRecovery};
      for (int i = 0; i < 6; ++i) row[i] += counts[i];
      if (options.quick) break;
    }
    std::printf("| %s | %s | %d | %d | %d | %d | %d | %d |\n", damage.kind.c_str(), damage.level.c_str(), row[0],
                row[1], row[2], row[3], row[4], row[5]);
    std::fflush(stdout);
    for (int i = 0; i < 6; ++i) totals[i] += row[i];
    if (options.quick) break;
  }
  auto share = [&](int n) { return totals[0] ? 100.0 * n / totals[0] : 0.0; };
  std::printf("| all | | %d", totals[0]);
  for (int i = 1; i < 6; ++i) std::printf(" | %d (%.1f %%)", totals[i], share(totals[i]));
  std::printf(" |\n");
}

// One table: for each damage, the blocks sent and those each reader
// recovered, with a line of totals. The standard reader's column is left
// out for the tape at 300 baud, which it does not read.
void table(const std::vector<Source>& list, bool slow, const Options& options, unsigned& seed,
           std::vector<std::string>& worse) {
  bool modem = have("minimodem");
  if (slow)
    std::printf("\n| damage (300 baud) | level | blocks | -r | minimodem |\n|---|---|---|---|---|\n");
  else
    std::printf("| damage | level | blocks | standard | -r | minimodem |\n|---|---|---|---|---|---|\n");
  int totals[4] = {0, 0, 0, 0};
  for (const Damage& damage : damages()) {
    if (!options.only.empty() && (damage.kind + " " + damage.level).find(options.only) == std::string::npos) continue;
    int sent = 0, standard = 0, recovery = 0, minimodem = 0;
    for (const Source& source : list) {
      fs::path wav = cache() / fileName(damage.kind + " " + damage.level + " " + source.name);
      if (!fs::exists(wav)) synth::writeWav(wav, damage.make(source.signal, seed), kRate);
      ++seed;
      int s = slow ? 0 : found(source.blocks, wexlorBlocks(wav, false));
      int r = found(source.blocks, wexlorBlocks(wav, true));
      int m = modem ? found(source.blocks, minimodemBlocks(wav, source.baud)) : 0;
      if (r < s) worse.push_back(wav.filename().string());
      sent += static_cast<int>(source.blocks.size());
      standard += s;
      recovery += r;
      minimodem += m;
      if (options.quick) break;
    }
    std::string modemText = modem ? std::to_string(minimodem) : "-";
    if (slow)
      std::printf("| %s | %s | %d | %d | %s |\n", damage.kind.c_str(), damage.level.c_str(), sent, recovery,
                  modemText.c_str());
    else
      std::printf("| %s | %s | %d | %d | %d | %s |\n", damage.kind.c_str(), damage.level.c_str(), sent, standard,
                  recovery, modemText.c_str());
    std::fflush(stdout);
    totals[0] += sent;
    totals[1] += standard;
    totals[2] += recovery;
    totals[3] += minimodem;
    if (options.quick) break;
  }
  auto share = [&](int n) { return totals[0] ? 100.0 * n / totals[0] : 0.0; };
  if (slow)
    std::printf("| all | | %d | %d (%.0f %%) | %d (%.0f %%) |\n", totals[0], totals[2], share(totals[2]), totals[3],
                share(totals[3]));
  else
    std::printf("| all | | %d | %d (%.0f %%) | %d (%.0f %%) | %d (%.0f %%) |\n", totals[0], totals[1],
                share(totals[1]), totals[2], share(totals[2]), totals[3], share(totals[3]));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--quick") options.quick = true;
    if (arg == "--only" && i + 1 < argc) options.only = argv[++i];
    if (arg == "--no-takes") options.takes = false;
  }
  fs::create_directories(cache());
  // The seeds run on from the first table to the second, so the first
  // table's recordings are those they always were.
  unsigned seed = 1;
  std::vector<std::string> worse;
  table(sources(false), false, options, seed, worse);
  table(sources(true), true, options, seed, worse);
  for (const std::string& name : worse) std::printf("-r read fewer blocks than the standard reader: %s\n", name.c_str());
  if (!options.takes) return 0;
  std::vector<std::string> worseMerges;
  takesTable(sources(false), options, seed, worseMerges);
  for (const std::string& name : worseMerges)
    std::printf("a merge read fewer blocks than its best take alone: %s\n", name.c_str());
  return 0;
}
