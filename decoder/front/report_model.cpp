/*
 * Gathers what the report shows while a recording is decoded. Collector owns three sinks that
 * share its Model. TakeSink adds one TakeData per opened take and fills its timeline and
 * close-ups. SampleSink keeps the take's recent samples in a ring, along with its level spans.
 * ResultSink lists the tape's blocks; at RecordingEnd it hands the Model to the done callback and
 * starts a fresh one. Model::files then groups those blocks into cassette files, from which File
 * works out what is missing, bad or failed its checksum. While enabled is false, current() is null
 * and ResultSink stays inactive, so nothing is gathered.
 */
#include "decoder/front/report_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "decoder/front/page_text.h"

namespace report {

namespace {

// What the samples of a close-up show: the likeliest cause of the failure,
// where there is one.
std::string causeOf(const TakeData& take, int64_t from, int64_t to, double bitLength) {
  // Only samples still kept in the ring count. If fewer than 8 survive, no cause is given.
  std::vector<uint8_t> x;
  for (int64_t p = from; p < to; ++p)
    if (take.kept(p)) x.push_back(take.at(p));
  if (x.size() < 8) return "";
  int rate = take.rate();
  // The level in stretches of 2 ms against the leader's.
  std::size_t stretch = std::max<std::size_t>(4, static_cast<std::size_t>(rate / 500));
  // Each stretch is rate/500 samples, which is 2 ms and at least 4 (88 at 44100 Hz). lowest
  // becomes the smallest peak-to-peak swing of any whole stretch, and a shorter tail is left out.
  int lowest = 255;
  for (std::size_t i = 0; i + stretch <= x.size(); i += stretch) {
    auto [lo, hi] = std::minmax_element(x.begin() + static_cast<std::ptrdiff_t>(i),
                                        x.begin() + static_cast<std::ptrdiff_t>(i + stretch));
    lowest = std::min(lowest, *hi - *lo);
  }
  // The tests run in this order, so a dropout hides clipping, offset and speed. Example: a leader
  // level of 90 and a stretch that swings only 25 give 75 < 90, which is a dropout.
  if (take.leaderLevel > 0 && lowest * 3 < take.leaderLevel) return "dropout: the level fell below a third of the leader's";
  // Three or more samples at 0 or 255 count as clipping.
  if (std::count_if(x.begin(), x.end(), [](uint8_t v) { return v == 0 || v == 255; }) >= 3)
    return "clipping: samples at the extreme code";
  auto [lo, hi] = std::minmax_element(x.begin(), x.end());
  double mean = 0;
  for (uint8_t v : x) mean += v;
  mean /= static_cast<double>(x.size());
  double swing = *hi - *lo;
  // Example: samples from 100 to 200 swing by 100. A mean of 140 lies 13 from 127, more than 10,
  // so the signal is off centre.
  if (swing > 0 && std::fabs(mean - 127) > swing / 10) return "DC offset: the signal is off centre";
  // The measured cell length must be within 5% of the length the latest leader's flank distance
  // implies.
  if (bitLength > 0 && take.flank > 0 && std::fabs(bitLength / tones::bitLength(take.flank) - 1) > 0.05)
    return "speed: the bit cells are not as long as the leader implies";
  return "";
}

}  // namespace

void TakeData::addLevel(const LevelSpan& span) {
  // meanSum and meanCount total every span ever added, so the halving below does not change them.
  meanSum += span.mean;
  ++meanCount;
  // When the list is full, it is halved in place before the new span is added. This keeps it at
  // kMostLevels or fewer, each span covering twice the time; an odd last span is kept as it is.
  if (levels.size() == kMostLevels) {
    // Each pair becomes one span with the pair's extremes, so a dropout
    // still shows.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < levels.size(); i += 2, ++kept) {
      LevelSpan merged = levels[i];
      if (i + 1 < levels.size()) {
        const LevelSpan& next = levels[i + 1];
        merged.to = next.to;
        merged.peakToPeak = std::max(merged.peakToPeak, next.peakToPeak);
        merged.lowestPeakToPeak = std::min(merged.lowestPeakToPeak, next.lowestPeakToPeak);
        // The mean of a pair is a plain average, not weighted by the spans' lengths.
        merged.mean = (merged.mean + next.mean) / 2;
      }
      levels[kept] = merged;
    }
    levels.resize(kept);
  }
  levels.push_back(span);
}

// take_, samples_ and result_ hold a reference to this Collector, so they cannot outlive it;
// Collector owns them.
Collector::Collector(const bool& enabled, const CassetteFiles& files, std::function<void(Model&)> done)
    : enabled_(enabled),
      files_(files),
      done_(std::move(done)),
      take_(std::make_unique<TakeSink>(*this)),
      samples_(std::make_unique<SampleSink>(*this)),
      result_(std::make_unique<ResultSink>(*this)) {}

// Returns null when disabled or before any take has opened, and every sink checks for this before
// storing anything.
TakeData* Collector::current() { return enabled_ && !model_.takes.empty() ? &model_.takes.back() : nullptr; }

// The events of one take: its timeline, level and close-ups.
class Collector::TakeSink : public TapeHandler {
 public:
  explicit TakeSink(Collector& impl) : impl_(impl) {}
  void on(const RecordingStart& start) override {
    if (!impl_.enabled_ || !start.opened) return;
    // One TakeData is added per opened recording, and all later events go to the newest one.
    impl_.model_.takes.emplace_back();
    impl_.model_.takes.back().start = start;
    // ringEnd starts one past the take's first position.
    impl_.model_.takes.back().ringEnd = start.firstPosition + 1;
  }
  void on(const Calibration& c) override {
    TakeData* t = impl_.current();
    if (!t) return;
    // firstFlank keeps the first calibration's flank distance, while flank follows the latest one.
    if (!(t->firstFlank > 0)) t->firstFlank = c.flankDistance;
    // A level from reader 0 replaces any earlier level, but only once. Failing that, the first
    // positive level is kept.
    if (c.peakToPeak > 0 && c.reader == 0 && !t->levelFromStandard) {
      t->leaderLevel = c.peakToPeak;
      t->levelFromStandard = true;
    } else if (t->leaderLevel == 0 && c.peakToPeak > 0) {
      t->leaderLevel = c.peakToPeak;
    }
    t->flank = c.flankDistance;
  }
  void on(const ToneStretch& s) override {
    if (TakeData* t = impl_.current()) t->timeline.push_back({Element::Kind::Tone, s.from, s.to, State::Leader, ""});
  }
  void on(const SilenceStretch& s) override {
    if (TakeData* t = impl_.current()) t->timeline.push_back({Element::Kind::Silence, s.from, s.to, State::Silence, ""});
  }
  void on(const FailedAttempt& f) override {
    TakeData* t = impl_.current();
    // An attempt that never began a header adds nothing to the timeline or close-ups.
    if (!t || !f.reached.begun()) return;
    std::string label = printable(f.block.nameText());
    t->timeline.push_back({Element::Kind::Attempt, f.from, f.at, State::Bad, label});
    double rate = t->rate();
    CloseUp c;
    // kBeforeFailure and kAfterFailure are multiplied by the rate, so they are in seconds; the
    // window runs from before the failure point to after it.
    c.from = f.at - static_cast<int64_t>(kBeforeFailure * rate);
    c.to = f.at + static_cast<int64_t>(kAfterFailure * rate);
    c.mark = f.at;
    // A header cut before its number keeps no number of its own.
    constexpr int kNumberRead = 3;  // fields: load, exec, number
    // fields counts load, exec and number in that order, so 3 means the number was read.
    if (f.reached.fields >= kNumberRead)
      c.what = "block " + hex(f.block.number) + " of \"" + f.block.nameText() + "\", not read to its end";
    else
      c.what = "a block of \"" + f.block.nameText() + "\" whose number could not be read" +
               (t->lastBlock.empty() ? "" : ", after " + t->lastBlock) + ", not read to its end";
    c.reason = failureWords(f.reason);
    // The cells of the bytes read, at the bit length the leader implies.
    double bit = tones::bitLength(t->flank);
    // Each byte is drawn as 10 cells from the attempt's start: a start bit of 0, eight data bits
    // least significant first, and a stop bit of 1. Example: 0x41 gives 0,1,0,0,0,0,0,1,0,1. A
    // zero bit length draws no cells.
    for (std::size_t byte = 0; byte < f.block.tapeBytes.size() && bit > 0; ++byte)
      for (int k = 0; k < 10; ++k) {
        double a = static_cast<double>(f.from) + (10.0 * static_cast<double>(byte) + k) * bit;
        int value = k == 0 ? 0 : k == 9 ? 1 : f.block.tapeBytes[byte] >> (k - 1) & 1;
        c.cells.push_back({static_cast<int64_t>(a), static_cast<int64_t>(a + bit), value});
      }
    impl_.closeUp(*t, std::move(c), 0);
  }
  void on(const BlockRead& read) override {
    const Block& b = read.block;
    TakeData* t = impl_.current();
    if (!t) return;
    std::string label = printable(b.nameText()) + " " + hex(b.number);
    t->timeline.push_back({Element::Kind::Block, b.startBitAt, b.endAt, stateOf(b), label});
    t->lastBlock = "block " + hex(b.number) + " of \"" + b.nameText() + "\"";
    // A block read cleanly gets a timeline entry but no close-up.
    if (cleanly(stateOf(b))) return;
    CloseUp c;
    c.what = "block " + hex(b.number) + " of \"" + b.nameText() + "\"";
    c.reason = reasonOf(b);
    if (!b.byteAt.empty()) {
      // Around the bit repaired first, or the least confident one.
      std::size_t bit = 0;
      if (!b.repairs.empty()) {
        const Block::RepairedBit& r = b.repairs.front();
        // Bits are counted over all tape bytes, and a data byte is offset by dataOffset. Example:
        // a data repair at byte 2, bit 5, with dataOffset 20 gives (20 + 2) * 8 + 5 = 181.
        bit = (r.header ? r.byte : b.dataOffset + r.byte) * 8 + static_cast<std::size_t>(r.bit);
      } else {
        // Without repairs, the least confident bit from the start of the data onward is chosen;
        // among equal lows, the first wins.
        std::size_t from = 8 * std::size_t{b.dataOffset};
        bit = from;
        for (std::size_t i = from; i < b.confidence.size(); ++i)
          if (b.confidence[i] < b.confidence[bit]) bit = i;
      }
      // The byte is clamped to the last known byte start, so a bit beyond byteAt still gets a
      // mark.
      std::size_t byte = std::min(bit / 8, b.byteAt.size() - 1);
      // byteAt holds where each byte's first data bit begins, and the mark is bit % 8 cells after
      // it.
      c.mark = b.byteAt[byte] + static_cast<int64_t>(std::llround(static_cast<double>(bit % 8) * b.bitLength));
      double rate = t->rate();
      c.from = c.mark - static_cast<int64_t>(kAroundBit * rate);
      c.to = c.mark + static_cast<int64_t>(kAroundBit * rate);
      for (std::size_t i = 0; i < b.byteAt.size(); ++i)
        for (int k = 0; k < 10; ++k) {
          // Because byteAt marks the first data bit, the start bit sits one cell before it (k - 1
          // = -1), and the stop bit sits eight cells after it.
          double a = static_cast<double>(b.byteAt[i]) + (k - 1) * double{b.bitLength};
          int value = k == 0 ? 0 : k == 9 ? 1 : b.tapeBytes[i] >> (k - 1) & 1;
          // Only cells that touch the close-up window are kept.
          if (a + b.bitLength >= c.from && a <= c.to)
            c.cells.push_back({static_cast<int64_t>(a), static_cast<int64_t>(a + b.bitLength), value});
        }
    } else {
      // No bit of it is known to be in doubt: its first data bytes (or its
      // first bytes, without data), at the bit length the leader implies.
      double bit = tones::bitLength(t->flank);
      // A block with no data is shown from byte 0.
      std::size_t first = b.length > 0 ? b.dataOffset : 0;
      // The count is clamped, so a dataOffset beyond the bytes read shows none.
      std::size_t shown = std::min<std::size_t>(kBytesShown, b.tapeBytes.size() - std::min(first, b.tapeBytes.size()));
      double at = static_cast<double>(b.startBitAt) + 10.0 * static_cast<double>(first) * bit;
      c.mark = static_cast<int64_t>(at);
      c.from = static_cast<int64_t>(at - bit);
      // The window runs from one cell before the first byte shown to one cell after the last.
      c.to = static_cast<int64_t>(at + (10.0 * static_cast<double>(shown) + 1) * bit);
      for (std::size_t byte = first; byte < first + shown && bit > 0; ++byte)
        for (int k = 0; k < 10; ++k) {
          double a = static_cast<double>(b.startBitAt) + (10.0 * static_cast<double>(byte) + k) * bit;
          int value = k == 0 ? 0 : k == 9 ? 1 : b.tapeBytes[byte] >> (k - 1) & 1;
          c.cells.push_back({static_cast<int64_t>(a), static_cast<int64_t>(a + bit), value});
        }
      c.note = "Its first data bytes; the recovery reader (-r) shows which bits are in doubt.";
    }
    impl_.closeUp(*t, std::move(c), b.bitLength);
  }
  void on(const RecordingEnd& end) override {
    if (TakeData* t = impl_.current()) t->end = end.end;
  }

 private:
  Collector& impl_;
};

// The samples of each take, kept for its close-ups, and its level.
class Collector::SampleSink : public SignalHandler {
 public:
  explicit SampleSink(Collector& impl) : impl_(impl) {}
  void on(const SampleBuffer& b) override {
    TakeData* t = impl_.current();
    if (!t) return;
    // Into the ring in at most two pieces, where it wraps.
    for (int done = 0; done < b.count;) {
      // b.first is an absolute sample position, and taking it modulo the ring size gives where it
      // lands. Only the latest kKeptSamples are therefore kept.
      std::size_t at = static_cast<std::size_t>(b.first + done) % kKeptSamples;
      std::size_t piece = std::min<std::size_t>(kKeptSamples - at, static_cast<std::size_t>(b.count - done));
      std::memcpy(t->ring.get() + at, b.bytes + done, piece);
      done += static_cast<int>(piece);
    }
    // ringEnd is one past the newest sample written.
    t->ringEnd = b.first + b.count;
  }
  void on(const LevelSpan& span) override {
    if (TakeData* t = impl_.current()) t->addLevel(span);
  }

 private:
  Collector& impl_;
};

// What came of the tape: its blocks in order, for the summary and files.
class Collector::ResultSink : public TapeHandler {
 public:
  explicit ResultSink(Collector& impl) : impl_(impl) {}
  void on(const RecordingStart& start) override {
    // This is set per recording, so events of a recording that did not open, or that arrive while
    // disabled, are ignored until the next start.
    active_ = impl_.enabled_ && start.opened;
    if (!active_) return;
    impl_.model_.start = start;
    // The items start empty for each recording, while the takes gathered by TakeSink stay in the
    // model.
    impl_.model_.items.clear();
  }
  void on(const FailedAttempt& f) override {
    // An attempt that never began a header is not listed, matching TakeSink.
    if (!active_ || !f.reached.begun()) return;
    ResultItem item;
    item.block = f.block;
    item.bad = true;
    item.reached = f.reached;
    item.state = State::Bad;
    item.reason = failureWords(f.reason);
    item.from = f.from;
    item.to = f.at;
    impl_.model_.items.push_back(std::move(item));
  }
  void on(const BlockRead& read) override {
    const Block& b = read.block;
    if (!active_) return;
    ResultItem item;
    item.block = b;
    // latest() is read when this event arrives, so the block is paired with the newest entry in
    // files at that moment.
    item.file = impl_.files_.latest().index;
    item.state = stateOf(b);
    item.reason = reasonOf(b);
    item.from = b.startBitAt;
    item.to = b.endAt;
    // Only what the report shows of it.
    item.block.confidence.clear();
    item.block.byteAt.clear();
    impl_.model_.items.push_back(std::move(item));
  }
  void on(const RecordingEnd&) override {
    if (!active_) return;
    active_ = false;
    // The host files are copied at the recording's end, once every block has been saved.
    const auto& files = impl_.files_.files();
    impl_.model_.hostFiles.assign(files.begin(), files.end());
    impl_.done_(impl_.model_);
    // The model is reset after the callback, so the next recording starts with no takes, items or
    // close-ups.
    impl_.model_ = Model();
  }

 private:
  Collector& impl_;
  bool active_ = false;
};

Collector::~Collector() = default;

TapeSink& Collector::take() { return *take_; }
SignalSink& Collector::samples() { return *samples_; }
TapeSink& Collector::tape() { return *result_; }

void Collector::closeUp(TakeData& take, CloseUp c, double bitLength) {
  // Once kMostCloseUps is reached, later failures get no close-up, but they still appear in the
  // timeline and the results.
  if (model_.closeUps.size() >= kMostCloseUps) return;
  // The close-up belongs to the newest take, the one being decoded.
  c.take = model_.takes.size() - 1;
  c.cause = causeOf(take, c.from, c.to, bitLength);
  // The waveform, a column at a time.
  int64_t span = std::max<int64_t>(1, c.to - c.from);
  // There are at most kCloseUpColumns columns, and fewer when the span has fewer samples, so each
  // column covers at least one sample.
  int columns = static_cast<int>(std::min<int64_t>(span, kCloseUpColumns));
  for (int col = 0; col < columns; ++col) {
    // Column bounds are split by integer proportion. Example: a span of 1000 over 400 columns
    // gives columns of 2 or 3 samples.
    int64_t a = c.from + span * col / columns, b = c.from + span * (col + 1) / columns;
    uint8_t lo = 255, hi = 0;
    bool any = false;
    for (int64_t p = a; p < std::max(b, a + 1); ++p)
      if (take.kept(p)) {
        lo = std::min(lo, take.at(p));
        hi = std::max(hi, take.at(p));
        any = true;
      }
    // A column with no kept samples is drawn flat at 127.
    c.low.push_back(any ? lo : 127);
    c.high.push_back(any ? hi : 127);
  }
  // Too many cells are dropped altogether rather than cut short.
  if (static_cast<int>(c.cells.size()) > kMostCellsDrawn) c.cells.clear();
  model_.closeUps.push_back(std::move(c));
}

std::vector<File> Model::files() const {
  std::vector<File> list;
  // rowOf maps a host file index to its row in list. The cast -1 means not yet listed, which the
  // row >= list.size() test catches.
  std::vector<std::size_t> rowOf(hostFiles.size(), static_cast<std::size_t>(-1));
  constexpr int kNumberRead = 3;  // fields read of a header: load, exec, number
  for (const ResultItem& item : items) {
    const Block& b = item.block;
    if (!item.bad) {
      // A read block whose file index is beyond hostFiles is left out.
      if (item.file >= hostFiles.size()) continue;
      std::size_t& row = rowOf[item.file];
      if (row >= list.size()) {
        const HostFile& host = hostFiles[item.file];
        // Bad blocks of its name just before it, numbered below it, are its.
        bool adopts = !list.empty() && !list.back().saved && list.back().name == host.cassetteName;
        // An unsaved entry of the same name just before this one, made of bad blocks seen before
        // the first good one, becomes this file's row if all of its numbers are below this
        // block's. Unread numbers are -1, so they never prevent it.
        for (long n : adopts ? list.back().blocks : std::vector<long>{}) adopts &= n < long{b.number};
        if (!adopts) list.push_back(File{});
        File& f = list.back();
        f.name = host.cassetteName;
        f.saved = true;
        f.savedAs = host.savedAs;
        f.load = host.load;
        f.exec = host.exec;
        f.length = host.length;
        row = list.size() - 1;
      }
      list[row].blocks.push_back(b.number);
      list[row].states.push_back(item.state);
      // The last-block flag in any read block marks the file as ended.
      if (b.flag & tape::kLastBlockFlag) list[row].last = true;
      continue;
    }
    // A bad block whose name was read (perhaps in part) belongs to the
    // latest file of that name that has not ended and holds no block
    // numbered as high.
    if (item.reached.nameCharacters == 0) continue;
    // -1 when the number was not read.
    long number = item.reached.fields >= kNumberRead ? long{b.number} : -1;
    File* joins = nullptr;
    // Only the latest file of the name is considered: the loop stops at the first match, whether
    // the block joins it or not.
    for (std::size_t i = list.size(); i > 0 && !joins; --i) {
      File& f = list[i - 1];
      if (f.name != b.nameText()) continue;
      long highest = -1;
      for (long n : f.blocks) highest = std::max(highest, n);
      // Example: file X holds 0, 1 and 2 and has not ended. A bad X block numbered 2 starts a new
      // entry, while one numbered 3, or one whose number was not read, joins X.
      if (!f.last && (number < 0 || number > highest)) joins = &f;
      break;
    }
    if (!joins) {
      list.push_back(File{});
      joins = &list.back();
      joins->name = b.nameText();
    }
    joins->blocks.push_back(number);
    joins->states.push_back(State::Bad);
    constexpr int kFlagRead = 5;
    // A bad block whose flag field was read and says last still settles that the file has a last
    // block.
    if (item.reached.fields >= kFlagRead && (b.flag & tape::kLastBlockFlag)) joins->lastKnown = true;
  }
  return list;
}

std::vector<std::pair<unsigned, unsigned>> File::missingRuns() const {
  // Every number up to the highest known, of a block read or a bad one,
  // that no block read has.
  std::vector<std::pair<long, bool>> known;  // number, read
  // Blocks whose number was not read are left out of the runs.
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i] >= 0) known.push_back({blocks[i], states[i] != State::Bad});
  // Sorting by number groups all entries of one number together.
  std::sort(known.begin(), known.end());
  std::vector<std::pair<unsigned, unsigned>> runs;
  // Numbering is taken to start at 0.
  long expected = 0;
  for (std::size_t i = 0; i < known.size(); ++i) {
    bool read = false;
    std::size_t j = i;
    // A number counts as read if any block with that number was read.
    for (; j < known.size() && known[j].first == known[i].first; ++j) read |= known[j].second;
    long n = known[i].first;
    if (read) {
      // Example: read 0 and 3, and bad 5. After 3, expected is 4; 5 is bad and the highest, so the
      // runs are 1-2 and 4-5.
      if (n > expected) runs.push_back({static_cast<unsigned>(expected), static_cast<unsigned>(n - 1)});
      expected = n + 1;
    } else if (j == known.size()) {
      runs.push_back({static_cast<unsigned>(expected), static_cast<unsigned>(n)});
      expected = n + 1;
    }
    i = j - 1;
  }
  return runs;
}

std::string File::missing() const {
  std::string missing;
  for (auto [from, to] : missingRuns())
    missing += (missing.empty() ? "" : ", ") + hex(from) + (to > from ? " to " + hex(to) : "");
  // Example: runs 1-2 and 4 with no last block known give "1 to 2, 4, the last".
  if (!last && !lastKnown) missing += std::string(missing.empty() ? "" : ", ") + "the last";
  return missing;
}

std::vector<unsigned> File::bad() const {
  std::vector<unsigned> list;
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (states[i] == State::Bad && blocks[i] >= 0) list.push_back(static_cast<unsigned>(blocks[i]));
  return list;
}

std::vector<unsigned> File::checksumErrors() const {
  std::vector<unsigned> errors;
  // Checksum errors come only from blocks that were read, whose numbers are never negative.
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (states[i] == State::ChecksumError) errors.push_back(static_cast<unsigned>(blocks[i]));
  return errors;
}

std::string File::summary() const {
  std::string missing = this->missing();
  std::string text = missing.empty() ? "complete" : "missing " + missing;
  std::vector<unsigned> errors = checksumErrors();
  if (errors.empty()) return text;
  // Example: errors in blocks 3 and 1a give ", blocks 3, 1a with a checksum error".
  text += errors.size() == 1 ? ", block " : ", blocks ";
  for (std::size_t i = 0; i < errors.size(); ++i) text += (i ? ", " : "") + hex(errors[i]);
  return text + " with a checksum error";
}

}  // namespace report
