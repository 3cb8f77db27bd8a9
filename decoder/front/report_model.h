#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decoder/blocks/tape_events.h"
#include "decoder/blocks/timebase.h"
#include "decoder/front/cassette_files.h"
#include "decoder/front/report_words.h"

// The facts of a tape report, gathered from the events of its takes and of
// what came of the tape, for its page and its data.
namespace report {

// Close-ups in one report at most, the samples kept for them, and their
// size on the page.
constexpr std::size_t kMostCloseUps = 200;
constexpr std::size_t kKeptSamples = 1 << 20;
// The most level spans a take keeps: many times the points the page draws,
// and hours of a recording at the usual rates before any is merged.
constexpr std::size_t kMostLevels = 1 << 18;
constexpr int kCloseUpColumns = 200;
constexpr int kMostCellsDrawn = 60;
constexpr int kTimelineWidth = 1000;
constexpr int kLevelPoints = 500;
// How much of the recording a close-up shows around where reading failed.
constexpr double kBeforeFailure = 0.05, kAfterFailure = 0.01, kAroundBit = 0.015;
// The bytes a close-up shows of a block whose bits' confidences are not
// known.
constexpr std::size_t kBytesShown = 4;

struct CloseUp {
  std::size_t take = 0;
  int64_t from = 0, to = 0;  // positions
  int64_t mark = 0;          // where reading failed, or the bit looked at
  std::string what, reason, cause;
  std::string note;  // a line below the reason
  // The waveform: a sample to a column, or the lowest and highest of each
  // column when there are more samples than columns.
  std::vector<uint8_t> low, high;
  struct Cell {
    int64_t from, to;
    int bit;  // -1 unknown
  };
  std::vector<Cell> cells;
};

struct Element {
  enum class Kind { Tone, Silence, Block, Attempt } kind;
  int64_t from = 0, to = 0;
  State state;
  std::string label;
};

struct TakeData {
  RecordingStart start;
  int64_t end = 0;
  // Peak-to-peak of the first leader, in codes: the standard reader's when
  // it measured one, else the first another reader measured.
  int leaderLevel = 0;
  bool levelFromStandard = false;
  float firstFlank = 0;       // its flank distance, for the rate
  float flank = 0;            // the latest one's
  std::vector<Element> timeline;
  // The level along the take, as the page draws it: spans of the tape in
  // order, neighbours merged pairwise whenever they grow past kMostLevels,
  // so that memory follows what is drawn, not the take's length.
  std::vector<LevelSpan> levels;
  // The mean of every span's mean as it came, for the DC offset.
  double meanSum = 0;
  std::size_t meanCount = 0;
  void addLevel(const LevelSpan& span);
  double dcOffset() const { return meanCount ? meanSum / static_cast<double>(meanCount) : 0; }
  std::string lastBlock;  // "block N of "NAME"", the latest read, for close-ups
  // The latest samples, for the close-ups; only those written are read.
  std::unique_ptr<uint8_t[]> ring{new uint8_t[kKeptSamples]};
  int64_t ringEnd = 0;  // the position after the newest sample kept

  int rate() const { return timebase::displayRate(start.sampleRate, firstFlank); }
  int64_t sample(int64_t position) const { return position - start.firstPosition - 1; }
  bool kept(int64_t position) const {
    return position < ringEnd && position >= ringEnd - static_cast<int64_t>(kKeptSamples) &&
           position > start.firstPosition;
  }
  uint8_t at(int64_t position) const { return ring[static_cast<std::size_t>(position) % kKeptSamples]; }
};

struct ResultItem {
  Block block;
  std::size_t file = 0;  // a block read: the cassette file it joined, in the run
  bool bad = false;
  HeaderProgress reached;
  State state = State::Read;
  std::string reason;
  int64_t from = 0, to = 0;
};

// A cassette file of the tape, with its blocks in order and what became of
// each, and the host file it was saved as.
struct File {
  std::string name;
  std::vector<long> blocks;  // numbers; -1 for a bad block whose number was not read
  std::vector<State> states;
  bool last = false;       // its last block was read
  bool lastKnown = false;  // a bad block's header said it was the last
  // Its host file, for a file of blocks read; a file of bad blocks alone
  // has none.
  bool saved = false;
  std::string savedAs;
  uint32_t load = 0, exec = 0, length = 0;
  // The runs of block numbers not read (missing, or bad), from and to, up
  // to the highest known.
  std::vector<std::pair<unsigned, unsigned>> missingRuns() const;
  // The blocks not read, as runs in hexadecimal ("2 to 7ff, the last");
  // empty when it is complete.
  std::string missing() const;
  // The blocks whose checksum failed, and the bad ones whose number is known.
  std::vector<unsigned> checksumErrors() const;
  std::vector<unsigned> bad() const;
  // What the page says of it: "complete", or the blocks missing, and the
  // blocks with a checksum error ("complete, block 1 with a checksum error").
  std::string summary() const;
};

struct Model {
  RecordingStart start;  // of the tape: the recording, or the first take
  std::vector<TakeData> takes;
  std::vector<CloseUp> closeUps;
  std::vector<ResultItem> items;  // the tape's blocks and failed attempts in order
  // The run's cassette files, as the tape ended.
  std::vector<HostFile> hostFiles;
  // The cassette files of the tape: its blocks as they joined the run's
  // files, and its bad blocks whose name was read, each with the latest
  // file of its name they could belong to, or as a file of their own.
  std::vector<File> files() const;
};

// Gathers a model: each take's events and its samples, and what came of the
// tape, after whose end the model is handed to `done` and begun afresh.
class Collector {
 public:
  // `files` tells which cassette file each block joined; it must outlive
  // the collector.
  Collector(const bool& enabled, const CassetteFiles& files, std::function<void(Model&)> done);
  ~Collector();
  TapeSink& take();
  SignalSink& samples();
  TapeSink& tape();

 private:
  class TakeSink;
  class SampleSink;
  class ResultSink;
  void closeUp(TakeData& take, CloseUp c, double bitLength);
  TakeData* current();

  const bool& enabled_;
  const CassetteFiles& files_;
  std::function<void(Model&)> done_;
  Model model_;
  std::unique_ptr<TakeSink> take_;
  std::unique_ptr<SampleSink> samples_;
  std::unique_ptr<ResultSink> result_;
};

// The page, XHTML with inline SVG and CSS, and the data, JSON.
std::string page(const Model& model);
std::string data(const Model& model);

}  // namespace report
