#include "decoder/front/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <sstream>

#include "decoder/blocks/timebase.h"
#include "decoder/front/help.h"
#include "decoder/front/host_files.h"

namespace {

// Close-ups in one report at most, the samples kept for them, and their
// size on the page.
constexpr std::size_t kMostCloseUps = 200;
constexpr std::size_t kKeptSamples = 1 << 20;
constexpr int kCloseUpColumns = 200;
constexpr int kMostCellsDrawn = 60;
constexpr int kTimelineWidth = 1000;
constexpr int kLevelPoints = 500;
// How much of the recording a close-up shows around where reading failed.
constexpr double kBeforeFailure = 0.05, kAfterFailure = 0.01, kAroundBit = 0.015;

struct CloseUp {
  std::size_t take = 0;
  int64_t from = 0, to = 0;  // positions
  int64_t mark = 0;          // where reading failed, or the bit looked at
  std::string what, reason, cause;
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
  std::string state, label;
};

struct TakeData {
  RecordingStart start;
  int64_t end = 0;
  int leaderLevel = 0;        // peak-to-peak of the first leader, in codes
  float firstFlank = 0;       // its flank distance, for the rate
  float flank = 0;            // the latest one's
  std::vector<Element> timeline;
  std::vector<LevelSpan> levels;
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
  bool bad = false;
  HeaderProgress reached;
  std::string state, reason;
  int64_t from = 0, to = 0;
};

const char* failureWords(Failure failure) {
  switch (failure) {
    case Failure::BadSyncByte: return "leader lost (no sync byte after the start bit)";
    case Failure::SyncBugFixByte: return "a sync bug fix byte instead of a block";
    case Failure::WeakSignal: return "start bit not found";
    case Failure::StartBitMissing: return "start bit missing";
    case Failure::StopBitMissing: return "stop bit missing";
    case Failure::NameTooLong: return "name too long";
    case Failure::RecordingEnded: return "recording ended";
  }
  return "unknown";
}

// A name for the page: bytes that are not printable ASCII as \xNN.
std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 32 || c > 126) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string xml(const std::string& text) {
  std::string out;
  for (char c : printable(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c > 127) {
      char hex[7];
      std::snprintf(hex, sizeof hex, "\\u%04X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string hex(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// floor(sample * 1000 / rate) milliseconds as h:mm:ss.mmm.
std::string timeOf(int64_t sample, int rate) {
  if (sample < 0) sample = 0;
  int64_t ms = sample * 1000 / rate;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return text;
}

std::string stateOf(const Block& b) {
  auto mended = [](Verdict v) { return v == Verdict::Repaired || v == Verdict::Combined; };
  if (mended(b.headerVerdict) || mended(b.dataVerdict)) return "repaired";
  if (b.headerVerdict == Verdict::Fails || b.dataVerdict == Verdict::Fails) return "checksum error";
  if (b.take > 0) return "from another take";
  return "read";
}

std::string reasonOf(const Block& b) {
  if (b.headerVerdict == Verdict::Fails) return "header checksum error";
  if (b.dataVerdict == Verdict::Fails) return "data checksum error";
  if (b.headerVerdict == Verdict::Repaired || b.headerVerdict == Verdict::Combined) return "header checksum error, repaired";
  if (b.dataVerdict == Verdict::Repaired || b.dataVerdict == Verdict::Combined) return "data checksum error, repaired";
  return "";
}

bool clean(const Block& b) { return stateOf(b) == "read" || stateOf(b) == "from another take"; }

// What the samples of a close-up show: the likeliest cause of the failure,
// where there is one.
std::string causeOf(const TakeData& take, int64_t from, int64_t to, double bitLength) {
  std::vector<uint8_t> x;
  for (int64_t p = from; p < to; ++p)
    if (take.kept(p)) x.push_back(take.at(p));
  if (x.size() < 8) return "";
  int rate = take.rate();
  // The level in stretches of 2 ms against the leader's.
  std::size_t stretch = std::max<std::size_t>(4, static_cast<std::size_t>(rate / 500));
  int lowest = 255;
  for (std::size_t i = 0; i + stretch <= x.size(); i += stretch) {
    auto [lo, hi] = std::minmax_element(x.begin() + static_cast<std::ptrdiff_t>(i),
                                        x.begin() + static_cast<std::ptrdiff_t>(i + stretch));
    lowest = std::min(lowest, *hi - *lo);
  }
  if (take.leaderLevel > 0 && lowest * 3 < take.leaderLevel) return "dropout: the level fell below a third of the leader's";
  if (std::count_if(x.begin(), x.end(), [](uint8_t v) { return v == 0 || v == 255; }) >= 3)
    return "clipping: samples at the extreme code";
  auto [lo, hi] = std::minmax_element(x.begin(), x.end());
  double mean = 0;
  for (uint8_t v : x) mean += v;
  mean /= static_cast<double>(x.size());
  double swing = *hi - *lo;
  if (swing > 0 && std::fabs(mean - 127) > swing / 10) return "DC offset: the signal is off centre";
  if (bitLength > 0 && take.flank > 0 && std::fabs(bitLength / tones::bitLength(take.flank) - 1) > 0.05)
    return "speed: the bit cells are not as long as the leader implies";
  return "";
}

}  // namespace

class Reports::Impl {
 public:
  explicit Impl(Reports& owner) : owner_(owner), take_(*this), samples_(*this), result_(*this) {}

  TapeSink& take() { return take_; }
  SignalSink& samples() { return samples_; }
  TapeSink& tape() { return result_; }

 private:
  TakeData* current() { return owner_.enabled && !takes_.empty() ? &takes_.back() : nullptr; }

  // The events of one take: its timeline, level and close-ups.
  class TakeSink : public TapeHandler {
   public:
    explicit TakeSink(Impl& impl) : impl_(impl) {}
    void on(const RecordingStart& start) override {
      if (!impl_.owner_.enabled || !start.opened) return;
      impl_.takes_.emplace_back();
      impl_.takes_.back().start = start;
      impl_.takes_.back().ringEnd = start.firstPosition + 1;
    }
    void on(const Calibration& c) override {
      TakeData* t = impl_.current();
      if (!t) return;
      if (!(t->firstFlank > 0)) t->firstFlank = c.flankDistance;
      if (t->leaderLevel == 0 && c.peakToPeak > 0) t->leaderLevel = c.peakToPeak;
      t->flank = c.flankDistance;
    }
    void on(const ToneStretch& s) override {
      if (TakeData* t = impl_.current()) t->timeline.push_back({Element::Kind::Tone, s.from, s.to, "leader", ""});
    }
    void on(const SilenceStretch& s) override {
      if (TakeData* t = impl_.current()) t->timeline.push_back({Element::Kind::Silence, s.from, s.to, "silence", ""});
    }
    void on(const FailedAttempt& f) override {
      TakeData* t = impl_.current();
      if (!t || !f.reached.begun()) return;
      std::string label = printable(f.block.nameText());
      t->timeline.push_back({Element::Kind::Attempt, f.from, f.at, "bad", label});
      double rate = t->rate();
      CloseUp c;
      c.from = f.at - static_cast<int64_t>(kBeforeFailure * rate);
      c.to = f.at + static_cast<int64_t>(kAfterFailure * rate);
      c.mark = f.at;
      c.what = "block " + hex(f.block.number) + " of \"" + f.block.nameText() + "\", not read to its end";
      c.reason = failureWords(f.reason);
      // The cells of the bytes read, at the bit length the leader implies.
      double bit = tones::bitLength(t->flank);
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
      if (clean(b)) return;
      CloseUp c;
      c.what = "block " + hex(b.number) + " of \"" + b.nameText() + "\"";
      c.reason = reasonOf(b);
      if (!b.byteAt.empty()) {
        // Around the bit repaired first, or the least confident one.
        std::size_t bit = 0;
        if (!b.repairs.empty()) {
          const Block::RepairedBit& r = b.repairs.front();
          bit = (r.header ? r.byte : b.dataOffset + r.byte) * 8 + static_cast<std::size_t>(r.bit);
        } else {
          std::size_t from = 8 * std::size_t{b.dataOffset};
          bit = from;
          for (std::size_t i = from; i < b.confidence.size(); ++i)
            if (b.confidence[i] < b.confidence[bit]) bit = i;
        }
        std::size_t byte = std::min(bit / 8, b.byteAt.size() - 1);
        c.mark = b.byteAt[byte] + static_cast<int64_t>(static_cast<double>(bit % 8) * b.bitLength);
        double rate = t->rate();
        c.from = c.mark - static_cast<int64_t>(kAroundBit * rate);
        c.to = c.mark + static_cast<int64_t>(kAroundBit * rate);
        for (std::size_t i = 0; i < b.byteAt.size(); ++i)
          for (int k = 0; k < 10; ++k) {
            double a = static_cast<double>(b.byteAt[i]) + (k - 1) * double{b.bitLength};
            int value = k == 0 ? 0 : k == 9 ? 1 : b.tapeBytes[i] >> (k - 1) & 1;
            if (a + b.bitLength >= c.from && a <= c.to)
              c.cells.push_back({static_cast<int64_t>(a), static_cast<int64_t>(a + b.bitLength), value});
          }
      } else {
        // The whole block: the bad bit may lie anywhere in it.
        c.from = b.startBitAt;
        c.to = b.endAt;
        c.mark = b.startBitAt;
      }
      impl_.closeUp(*t, std::move(c), b.bitLength);
    }
    void on(const RecordingEnd& end) override {
      if (TakeData* t = impl_.current()) t->end = end.end;
    }

   private:
    Impl& impl_;
  };

  // The samples of each take, kept for its close-ups, and its level.
  class SampleSink : public SignalHandler {
   public:
    explicit SampleSink(Impl& impl) : impl_(impl) {}
    void on(const SampleBuffer& b) override {
      TakeData* t = impl_.current();
      if (!t) return;
      // Into the ring in at most two pieces, where it wraps.
      for (int done = 0; done < b.count;) {
        std::size_t at = static_cast<std::size_t>(b.first + done) % kKeptSamples;
        std::size_t piece = std::min<std::size_t>(kKeptSamples - at, static_cast<std::size_t>(b.count - done));
        std::memcpy(t->ring.get() + at, b.bytes + done, piece);
        done += static_cast<int>(piece);
      }
      t->ringEnd = b.first + b.count;
    }
    void on(const LevelSpan& span) override {
      if (TakeData* t = impl_.current()) t->levels.push_back(span);
    }

   private:
    Impl& impl_;
  };

  // What came of the tape: its blocks in order, for the summary and files.
  class ResultSink : public TapeHandler {
   public:
    explicit ResultSink(Impl& impl) : impl_(impl) {}
    void on(const RecordingStart& start) override {
      active_ = impl_.owner_.enabled && start.opened;
      if (!active_) return;
      impl_.start_ = start;
      impl_.items_.clear();
    }
    void on(const FailedAttempt& f) override {
      if (!active_ || !f.reached.begun()) return;
      ResultItem item;
      item.block = f.block;
      item.bad = true;
      item.reached = f.reached;
      item.state = "bad";
      item.reason = failureWords(f.reason);
      item.from = f.from;
      item.to = f.at;
      impl_.items_.push_back(std::move(item));
    }
    void on(const BlockRead& read) override {
      const Block& b = read.block;
      if (!active_) return;
      ResultItem item;
      item.block = b;
      item.state = stateOf(b);
      item.reason = reasonOf(b);
      item.from = b.startBitAt;
      item.to = b.endAt;
      // Only what the report shows of it.
      item.block.confidence.clear();
      item.block.byteAt.clear();
      impl_.items_.push_back(std::move(item));
    }
    void on(const RecordingEnd&) override {
      if (!active_) return;
      active_ = false;
      impl_.write();
    }

   private:
    Impl& impl_;
    bool active_ = false;
  };

  void closeUp(TakeData& take, CloseUp c, double bitLength) {
    if (closeUps_.size() >= kMostCloseUps) return;
    c.take = takes_.size() - 1;
    c.cause = causeOf(take, c.from, c.to, bitLength);
    // The waveform, a column at a time.
    int64_t span = std::max<int64_t>(1, c.to - c.from);
    int columns = static_cast<int>(std::min<int64_t>(span, kCloseUpColumns));
    for (int col = 0; col < columns; ++col) {
      int64_t a = c.from + span * col / columns, b = c.from + span * (col + 1) / columns;
      uint8_t lo = 255, hi = 0;
      bool any = false;
      for (int64_t p = a; p < std::max(b, a + 1); ++p)
        if (take.kept(p)) {
          lo = std::min(lo, take.at(p));
          hi = std::max(hi, take.at(p));
          any = true;
        }
      c.low.push_back(any ? lo : 127);
      c.high.push_back(any ? hi : 127);
    }
    if (static_cast<int>(c.cells.size()) > kMostCellsDrawn) c.cells.clear();
    closeUps_.push_back(std::move(c));
  }

  void write();
  std::string page() const;
  std::string data() const;
  struct File {
    std::string name;
    std::vector<unsigned> blocks;
    bool last = false;
  };
  std::vector<File> files() const;

  Reports& owner_;
  TakeSink take_;
  SampleSink samples_;
  ResultSink result_;
  std::vector<TakeData> takes_;
  std::vector<CloseUp> closeUps_;
  RecordingStart start_;
  std::vector<ResultItem> items_;
};

// The cassette files of the tape, each with its blocks in order: a file
// runs from a block 0 (or the first block of a name) to its last block.
std::vector<Reports::Impl::File> Reports::Impl::files() const {
  std::vector<File> list;
  for (const ResultItem& item : items_) {
    if (item.bad) continue;
    const Block& b = item.block;
    if (list.empty() || list.back().last || list.back().name != b.nameText() || b.number == 0)
      list.push_back({b.nameText(), {}, false});
    list.back().blocks.push_back(b.number);
    if (b.flag & tape::kLastBlockFlag) list.back().last = true;
  }
  return list;
}

namespace {

std::string missingOf(const std::vector<unsigned>& blocks, bool last) {
  std::string missing;
  unsigned expected = 0;
  for (unsigned n : blocks) {
    for (; expected < n; ++expected) missing += (missing.empty() ? "" : ", ") + hex(expected);
    expected = std::max(expected, n + 1);
  }
  if (!last) missing += std::string(missing.empty() ? "" : ", ") + "the last";
  return missing;
}

// The class of an element of the timeline, by what became of it, which
// the style gives its colour.
std::string classOf(const std::string& state) {
  std::string name = state;
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

const char* colourOf(const std::string& state) {
  if (state == "read") return "#43a047";
  if (state == "checksum error") return "#fb8c00";
  if (state == "bad") return "#e53935";
  if (state == "repaired") return "#1e88e5";
  if (state == "from another take") return "#8e24aa";
  if (state == "silence") return "#eceff1";
  return "#b0bec5";  // leader
}

}  // namespace

std::string Reports::Impl::page() const {
  std::ostringstream out;
  std::string title = "Tape report: " + xml(start_.name);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
      << "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n<meta charset=\"UTF-8\"/>\n<title>" << title
      << "</title>\n<style>\n"
      << "body{font-family:sans-serif;margin:1.5em;color:#222}table{border-collapse:collapse;margin:0.5em 0}"
      << "td,th{border:1px solid #ccc;padding:0.2em 0.6em;text-align:left}th{background:#f3f3f3}"
      << ".key span{display:inline-block;width:0.9em;height:0.9em;margin:0 0.3em 0 1em;vertical-align:middle}"
      << ".closeup{margin:1em 0;page-break-inside:avoid}svg{display:block}\n";
  for (const char* state : {"read", "checksum error", "bad", "repaired", "from another take", "leader", "silence"})
    out << "." << classOf(state) << "{fill:" << colourOf(state) << "}";
  out << "\n</style>\n</head>\n<body>\n<h1>" << title << "</h1>\n";
  int counts[4] = {0, 0, 0, 0};  // read, checksum error, bad, repaired
  for (const ResultItem& item : items_) {
    if (item.state == "read" || item.state == "from another take") ++counts[0];
    if (item.state == "checksum error") ++counts[1];
    if (item.state == "bad") ++counts[2];
    if (item.state == "repaired") ++counts[3];
  }
  out << "<table class=\"summary\">\n<tr><th>blocks read cleanly</th><td>" << counts[0] << "</td></tr>\n"
      << "<tr><th>with a checksum error</th><td>" << counts[1] << "</td></tr>\n"
      << "<tr><th>bad</th><td>" << counts[2] << "</td></tr>\n"
      << "<tr><th>repaired</th><td>" << counts[3] << "</td></tr>\n</table>\n";
  out << "<h2>Files</h2>\n<table>\n<tr><th>name</th><th>blocks</th><th>complete</th><th>saved as</th></tr>\n";
  for (const File& f : files()) {
    std::string blocks;
    for (unsigned n : f.blocks) blocks += (blocks.empty() ? "" : " ") + hex(n);
    std::string missing = missingOf(f.blocks, f.last);
    out << "<tr><td>" << xml(f.name) << "</td><td>" << blocks << "</td><td>"
        << (missing.empty() ? "complete" : "missing " + missing) << "</td><td>" << xml(sanitiseName(f.name))
        << "</td></tr>\n";
  }
  out << "</table>\n<p class=\"key\">";
  for (const char* state : {"read", "checksum error", "bad", "repaired", "from another take", "leader", "silence"})
    out << "<span style=\"background:" << colourOf(state) << "\"></span>" << state;
  out << "</p>\n";
  for (std::size_t t = 0; t < takes_.size(); ++t) {
    const TakeData& take = takes_[t];
    int rate = take.rate();
    int64_t length = std::max<int64_t>(1, take.sample(take.end) );
    double level = 0, offset = 0;
    for (const LevelSpan& l : take.levels) offset += l.mean;
    if (!take.levels.empty()) offset /= static_cast<double>(take.levels.size());
    level = take.leaderLevel / 255.0;
    out << "<h2>Take " << t + 1 << ": " << xml(take.start.name) << ", channel " << take.start.channel << "</h2>\n"
        << "<table>\n<tr><th>format</th><td>" << xml(take.start.format) << "</td></tr>\n"
        << "<tr><th>sample rate</th><td>" << rate << " Hz" << (take.start.sampleRate > 0 ? "" : " (from the leader)")
        << "</td></tr>\n<tr><th>length</th><td>" << timeOf(length, rate) << " (" << length << " samples)</td></tr>\n";
    char text[64];
    std::snprintf(text, sizeof text, "%.0f %% of full scale (peak to peak, leader)", 100 * level);
    out << "<tr><th>signal level</th><td>" << text << "</td></tr>\n";
    std::snprintf(text, sizeof text, "%+.1f codes", std::fabs(offset) < 0.05 ? 0.0 : offset);
    out << "<tr><th>DC offset</th><td>" << text << "</td></tr>\n</table>\n";
    // The timeline: elements along the top, the level below.
    const int height = 130, top = 20, bar = 40, levelTop = 75, levelHeight = 50;
    auto x = [&](int64_t position) {
      return static_cast<double>(std::clamp<int64_t>(take.sample(position), 0, length)) * kTimelineWidth /
             static_cast<double>(length);
    };
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kTimelineWidth << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << kTimelineWidth << " " << height << "\">\n"
        << "<rect x=\"0\" y=\"" << top << "\" width=\"" << kTimelineWidth << "\" height=\"" << bar
        << "\" fill=\"#fafafa\" stroke=\"#ddd\"/>\n";
    for (const Element& e : take.timeline) {
      double a = x(e.from), w = std::max(1.0, x(e.to) - a);
      bool stretch = e.kind == Element::Kind::Tone || e.kind == Element::Kind::Silence;
      char geometry[96];
      std::snprintf(geometry, sizeof geometry, "x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"", static_cast<int>(a),
                    stretch ? top + bar / 3 : top, std::max(1, static_cast<int>(w + 0.5)), stretch ? bar / 3 : bar);
      out << "<rect class=\"" << (stretch ? "" : "block ") << classOf(e.state) << "\" " << geometry << "><title>"
          << xml(e.label.empty() ? e.state : e.label + ": " + e.state) << " at " << timeOf(take.sample(e.from), rate)
          << ", sample " << take.sample(e.from) << "</title></rect>\n";
      if (e.kind == Element::Kind::Block && !e.label.empty() && e.label.size() < 14 && w > 30)
        out << "<text x=\"" << a << "\" y=\"" << top - 4 << "\" font-size=\"9\">" << xml(e.label) << "</text>\n";
    }
    // The level: the highest and the lowest peak-to-peak in each of
    // kLevelPoints stretches, so that a dropout shows.
    std::vector<int> highest(kLevelPoints, -1), lowest(kLevelPoints, -1);
    for (const LevelSpan& l : take.levels) {
      auto i = static_cast<std::size_t>(std::clamp<double>(x(l.from) * kLevelPoints / kTimelineWidth, 0, kLevelPoints - 1));
      highest[i] = std::max(highest[i], l.peakToPeak);
      lowest[i] = lowest[i] < 0 ? l.lowestPeakToPeak : std::min(lowest[i], l.lowestPeakToPeak);
    }
    // Where a stretch of the level spans more than one point, it holds.
    for (std::size_t i = 0; i < highest.size(); ++i)
      if (highest[i] < 0) {
        highest[i] = i > 0 ? highest[i - 1] : 0;
        lowest[i] = i > 0 ? lowest[i - 1] : 0;
      }
    for (const auto* points : {&highest, &lowest}) {
      out << "<polyline fill=\"none\" stroke=\"" << (points == &highest ? "#546e7a" : "#b0bec5") << "\" points=\"";
      for (int i = 0; i < kLevelPoints; ++i)
        out << (i ? " " : "") << i * kTimelineWidth / kLevelPoints << ","
            << levelTop + levelHeight - (*points)[static_cast<std::size_t>(i)] * levelHeight / 255;
      out << "\"><title>signal level, peak to peak: the " << (points == &highest ? "highest" : "lowest")
          << " in each stretch</title></polyline>\n";
    }
    out << "</svg>\n";
  }
  if (!closeUps_.empty()) out << "<h2>Blocks not read cleanly</h2>\n";
  for (const CloseUp& c : closeUps_) {
    const TakeData& take = takes_[c.take];
    int rate = take.rate();
    out << "<div class=\"closeup\">\n<p><b>" << xml(c.what) << "</b>" << (takes_.size() > 1 ? ", take " + std::to_string(c.take + 1) : "")
        << " at " << timeOf(take.sample(c.mark), rate) << ", sample " << take.sample(c.mark) << ": " << xml(c.reason);
    if (!c.cause.empty()) out << "; likely cause: " << xml(c.cause);
    out << "</p>\n";
    const int width = 4 * kCloseUpColumns, height = 120;
    int64_t span = std::max<int64_t>(1, c.to - c.from);
    auto cx = [&](double position) { return (position - static_cast<double>(c.from)) * width / static_cast<double>(span); };
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << " " << height << "\">\n";
    // The bit cells: a line where each begins, the bit read in it above.
    if (!c.cells.empty()) {
      std::ostringstream lines, bits;
      for (const CloseUp::Cell& cell : c.cells) {
        int a = static_cast<int>(cx(static_cast<double>(cell.from))), b = static_cast<int>(cx(static_cast<double>(cell.to)));
        if (b <= 0 || a >= width) continue;
        if (a >= 0) lines << "M" << a << " 0V" << height;
        bits << "<tspan x=\"" << (std::max(a, 0) + std::min(b, width)) / 2 - 3 << "\">" << cell.bit << "</tspan>";
      }
      out << "<path d=\"" << lines.str() << "\" stroke=\"#c5cae9\"/>\n<text y=\"12\" font-size=\"10\">" << bits.str()
          << "</text>\n";
    }
    out << "<polyline fill=\"none\" stroke=\"#263238\" points=\"";
    std::size_t columns = c.low.size();
    for (std::size_t col = 0; col < columns; ++col) {
      int px = static_cast<int>((static_cast<double>(col) + 0.5) * width / static_cast<double>(columns));
      out << (col ? " " : "") << px << "," << 20 + (255 - c.high[col]) * 95 / 255;
      if (c.low[col] != c.high[col]) out << " " << px << "," << 20 + (255 - c.low[col]) * 95 / 255;
    }
    out << "\"/>\n<line x1=\"" << cx(static_cast<double>(c.mark)) << "\" y1=\"0\" x2=\"" << cx(static_cast<double>(c.mark))
        << "\" y2=\"" << height << "\" stroke=\"#e53935\"><title>" << timeOf(take.sample(c.mark), rate) << ", sample "
        << take.sample(c.mark) << "</title></line>\n</svg>\n</div>\n";
  }
  out << "<p>Made by wexlor " << xml(kVersion) << ".</p>\n</body>\n</html>\n";
  return out.str();
}

std::string Reports::Impl::data() const {
  std::ostringstream out;
  out << "{\n  \"version\": 1,\n  \"recording\": " << json(start_.name) << ",\n  \"takes\": [";
  for (std::size_t t = 0; t < takes_.size(); ++t) {
    const TakeData& take = takes_[t];
    int rate = take.rate();
    double offset = 0;
    for (const LevelSpan& l : take.levels) offset += l.mean;
    if (!take.levels.empty()) offset /= static_cast<double>(take.levels.size());
    char dc[32];
    std::snprintf(dc, sizeof dc, "%.2f", std::fabs(offset) < 0.005 ? 0.0 : offset);
    out << (t ? "," : "") << "\n    {\"name\": " << json(take.start.name) << ", \"channel\": " << take.start.channel
        << ", \"format\": " << json(take.start.format) << ", \"sampleRate\": " << rate
        << ", \"samples\": " << take.sample(take.end) << ", \"length\": " << json(timeOf(take.sample(take.end), rate))
        << ", \"leaderPeakToPeak\": " << take.leaderLevel << ", \"dcOffset\": " << dc << ",\n     \"timeline\": [";
    // Its leaders and silences; its blocks are among the tape's.
    bool first = true;
    for (const Element& e : take.timeline) {
      if (e.kind != Element::Kind::Tone && e.kind != Element::Kind::Silence) continue;
      out << (first ? "" : ",") << "\n      {\"kind\":" << json(e.kind == Element::Kind::Tone ? "leader" : "silence")
          << ",\"from\":" << take.sample(e.from) << ",\"to\":" << take.sample(e.to) << "}";
      first = false;
    }
    out << "]}";
  }
  out << "\n  ],\n  \"blocks\": [";
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const ResultItem& item = items_[i];
    const Block& b = item.block;
    std::size_t takeIndex = std::min<std::size_t>(static_cast<std::size_t>(b.take), takes_.empty() ? 0 : takes_.size() - 1);
    const TakeData* take = takes_.empty() ? nullptr : &takes_[takeIndex];
    int rate = take ? take->rate() : 44100;
    auto sample = [&](int64_t p) { return take ? take->sample(p) : p; };
    std::string cause;
    for (const CloseUp& c : closeUps_)
      if (c.take == takeIndex && (c.mark == item.to || (c.from <= item.to && c.to >= item.from))) cause = c.cause;
    out << (i ? "," : "") << "\n    {\"name\": " << json(b.nameText()) << ", \"number\": " << b.number << ", \"load\": " << json(hex(b.load)) << ", \"exec\": " << json(hex(b.exec))
        << ", \"length\": " << b.length << ", \"flag\": " << unsigned{b.flag} << ", \"take\": " << takeIndex + 1
        << ", \"state\": " << json(item.state) << ", \"from\": " << sample(item.from) << ", \"to\": " << sample(item.to)
        << ", \"time\": " << json(timeOf(sample(item.from), rate)) << ", \"reason\": "
        << (item.reason.empty() ? "null" : json(item.reason)) << ", \"cause\": " << (cause.empty() ? "null" : json(cause))
        << ", \"repairedBits\": [";
    for (std::size_t r = 0; r < b.repairs.size(); ++r)
      out << (r ? ", " : "") << "{\"header\": " << (b.repairs[r].header ? "true" : "false") << ", \"byte\": " << b.repairs[r].byte
          << ", \"bit\": " << b.repairs[r].bit << ", \"sample\": " << sample(b.repairs[r].at) << "}";
    out << "]}";
  }
  out << "\n  ],\n  \"files\": [";
  std::vector<File> list = files();
  for (std::size_t f = 0; f < list.size(); ++f) {
    out << (f ? "," : "") << "\n    {\"name\": " << json(list[f].name) << ", \"hostName\": " << json(sanitiseName(list[f].name))
        << ", \"blocks\": [";
    for (std::size_t n = 0; n < list[f].blocks.size(); ++n) out << (n ? ", " : "") << list[f].blocks[n];
    std::string missing = missingOf(list[f].blocks, list[f].last);
    out << "], \"complete\": " << (missing.empty() ? "true" : "false") << "}";
  }
  out << "\n  ]\n}\n";
  return out.str();
}

void Reports::Impl::write() {
  std::unique_ptr<ReplacingFile> html = owner_.html_.begin(start_.name), json = owner_.json_.begin(start_.name);
  if (html && json) {
    std::string page = this->page(), facts = data();
    html->write(page.data(), page.size());
    json->write(facts.data(), facts.size());
    // Both whole, or neither.
    if (!html->good()) {
      std::string reason = html->writeFailure();
      owner_.html_.writeFailed(std::move(html), reason);
    } else if (!json->good()) {
      std::string reason = json->writeFailure();
      owner_.json_.writeFailed(std::move(json), reason);
    } else {
      owner_.json_.finish(std::move(json));
      owner_.html_.finish(std::move(html));
    }
  }
  takes_.clear();
  closeUps_.clear();
  items_.clear();
}

Reports::Reports(std::ostream& errors, std::filesystem::path folder, TemporaryNamer temporaryName)
    : html_(errors, "report", ".html", folder, temporaryName),
      json_(errors, "report", ".json", folder, temporaryName),
      impl_(std::make_unique<Impl>(*this)) {}

Reports::~Reports() = default;

TapeSink& Reports::take() { return impl_->take(); }
SignalSink& Reports::samples() { return impl_->samples(); }
TapeSink& Reports::tape() { return impl_->tape(); }
