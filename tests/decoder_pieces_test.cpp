// The decoder's pure pieces alone, and its seams: a reader and a source of
// tape events plugged in from outside, whose events the outputs take.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "decoder/blocks/tape_decoder.h"
#include "decoder/blocks/timebase.h"
#include "decoder/front/file_loop.h"
#include "decoder/front/listing.h"
#include "decoder/front/page_text.h"
#include "decoder/front/report_words.h"
#include "decoder/front/saved_files.h"
#include "decoder/front/uef_image.h"
#include "decoder/input/recording.h"
#include "decoder/signal/biquad.h"
#include "tests/support/decoder_harness.h"
#include "tests/synth/uef.h"

using namespace testing_support;

TEST(Biquad, TheFiltersPassWhatTheirDesignSays) {
  // At a corner of 0.1 cycles a sample and Q 1/sqrt(2), the gain at the
  // corner is 1/sqrt(2) (-3 dB); the band-pass passes its middle whole.
  const double q = 1 / std::sqrt(2.0), corner = 0.1;
  // Each filter is built at the same corner and Q, and its gain is checked at DC (frequency 0), at
  // the corner, and at Nyquist (0.5 cycles a sample).
  const struct {
    const char* name;
    Biquad filter;
    double dc, atCorner, nyquist;
  } cases[] = {
      {"low-pass", Biquad::lowPass(corner, q), 1, 1 / std::sqrt(2.0), 0},
      {"high-pass", Biquad::highPass(corner, q), 0, 1 / std::sqrt(2.0), 1},
      {"band-pass", Biquad::bandPass(corner, q), 0, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(c.filter.gain(0), c.dc, 1e-9) << c.name;
    EXPECT_NEAR(c.filter.gain(corner), c.atCorner, 1e-9) << c.name;
    EXPECT_NEAR(c.filter.gain(0.5), c.nyquist, 1e-9) << c.name;
  }
  // A filter's output follows its gain: a tone at the corner, once settled.
  Biquad low = Biquad::lowPass(corner, q);
  double peak = 0;
  // The first 1000 outputs are skipped so that the start-up transient is out of the peak.
  for (int n = 0; n < 2000; ++n) {
    double y = low.run(std::sin(2 * kPi * corner * n));
    if (n > 1000) peak = std::max(peak, std::fabs(y));
  }
  EXPECT_NEAR(peak, 1 / std::sqrt(2.0), 1e-3);
  // A low-pass at Q 0.5 delays a low tone by about 1 / (pi f_c) samples.
  EXPECT_NEAR(Biquad::lowPass(0.05, 0.5).groupDelay(1e-3), 1 / (kPi * 0.05), 0.1);
}

TEST(PageText, NamesAreEscapedForThePageAndTheData) {
  const struct {
    std::string name, page, data;
  } cases[] = {
      {"PLAIN", "PLAIN", "\"PLAIN\""},
      {"A<B>&\"C'", "A&lt;B&gt;&amp;&quot;C&#39;", "\"A<B>&\\\"C'\""},
      {std::string("\x01\x7F\xE9\\", 4), "\\x01\\x7F\\xE9\\", "\"\\u0001\x7F\\u00E9\\\\\""},
      {"", "", "\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(report::xml(c.name), c.page) << c.name;
    EXPECT_EQ(report::json(c.name), c.data) << c.name;
  }
  // hex writes lower case without leading zeros.
  EXPECT_EQ(report::hex(0x7FF), "7ff");
  // timeOf formats a sample position at the given rate as h:mm:ss.mmm. Here 44100 * 61 + 4410
  // samples is 61.1 seconds, so 0:01:01.100; a negative position gives zero.
  EXPECT_EQ(report::timeOf(44100 * 61 + 4410, 44100), "0:01:01.100");
  EXPECT_EQ(report::timeOf(-5, 44100), "0:00:00.000");
}

TEST(ReportWords, EachBlockIsShownByItsVerdicts) {
  const struct {
    Verdict header, data;
    int take;
    report::State state;
    std::string words, reason;
  } cases[] = {
      {Verdict::NotChecked, Verdict::Holds, 0, report::State::Read, "read", ""},
      {Verdict::Holds, Verdict::NotChecked, 0, report::State::Read, "read", ""},
      {Verdict::Holds, Verdict::Holds, 1, report::State::FromAnotherTake, "from another take", ""},
      {Verdict::NotChecked, Verdict::Fails, 0, report::State::ChecksumError, "checksum error",
       "data checksum error"},
      {Verdict::Fails, Verdict::Holds, 0, report::State::ChecksumError, "checksum error", "header checksum error"},
      {Verdict::Fails, Verdict::Fails, 2, report::State::ChecksumError, "checksum error", "header checksum error"},
      {Verdict::Holds, Verdict::Repaired, 0, report::State::Repaired, "repaired", "data checksum error, repaired"},
      {Verdict::Repaired, Verdict::Holds, 1, report::State::Repaired, "repaired", "header checksum error, repaired"},
      {Verdict::Holds, Verdict::Combined, 1, report::State::Repaired, "repaired", "data checksum error, repaired"},
      {Verdict::Combined, Verdict::Fails, 0, report::State::Repaired, "repaired", "data checksum error"},
  };
  // In these cases a Fails verdict gives a checksum error, and both parts failing names only the
  // header. A Repaired or Combined verdict makes the block repaired, even beside a Fails. A take
  // above 0 turns only a cleanly read block into "from another take".
  for (const auto& c : cases) {
    Block b;
    b.headerVerdict = c.header;
    b.dataVerdict = c.data;
    b.take = c.take;
    EXPECT_EQ(report::stateOf(b), c.state) << c.words;
    EXPECT_EQ(report::lookOf(c.state).words, c.words);
    EXPECT_EQ(report::reasonOf(b), c.reason) << c.words;
  }
  EXPECT_EQ(report::classOf(report::State::FromAnotherTake), "from-another-take");
  // Every state has a look of its own, in the key's order.
  for (std::size_t i = 0; i < std::size(report::kStates); ++i) EXPECT_EQ(&report::lookOf(report::kStates[i].state), &report::kStates[i]);
}

namespace {

// A block as the filing system writes it, read whole at `at`.
Block blockAt(const synth::BlockSpec& spec, int64_t at) {
  Block b;
  b.tapeBytes = synth::blockBytes(spec);
  // The data starts after the header: the tape bytes less the data and, when there is data, its
  // two CRC bytes. 40 data bytes in N tape bytes start at N - 42.
  b.dataOffset = static_cast<uint32_t>(b.tapeBytes.size() - spec.data.size() - (spec.data.empty() ? 0 : 2));
  // Fills the block's fields from its header bytes, so tapeBytes and dataOffset must be set before
  // this call.
  b.fieldsFromHeader();
  // The stored data CRC is the last two tape bytes.
  b.dataCrc = tape::storedChecksum(b.tapeBytes.data() + b.tapeBytes.size() - 2);
  b.dataVerdict = Verdict::Holds;
  b.startBitAt = at;
  b.endAt = at + 1000;
  return b;
}

// One block that is also the file's last, 40 counting bytes loaded and run at 0x1900; the listing
// shows its length as 28, 40 in hex.
synth::BlockSpec fileOfOneBlock(const char* name) {
  synth::BlockSpec spec;
  spec.name = name;
  spec.load = spec.exec = 0x1900;
  spec.flag = tape::kLastBlockFlag;
  spec.data = countingBytes(40);
  return spec;
}

// A reader of no tape at all: at the recording's end it hands over one
// block it claims to have found.
class FakeReader : public SampleReader {
 public:
  FakeReader(TapeSink& out) : out_(out) {}
  const char* logPrefix() const override { return "f"; }
  const char* description() const override { return "fake reader"; }
  // Keeps where the recording begins, so finish can place its block 100 samples after it.
  void restart(int64_t first, int) override { first_ = first; }
  // Only the position after the last sample seen is kept; the sample values are ignored.
  void samples(const float*, int count, int64_t first) override { seen_ = first + count; }
  // 9.1875 is the flank distance of 44100 Hz, as the Timebase test shows; the calibration is
  // handed on before the block.
  void finish(int64_t) override {
    Block block = blockAt(fileOfOneBlock("FAKED"), first_ + 100);
    out_.handle(Calibration{first_, 9.1875f, 0, false});
    out_.handle(BlockRead{block});
  }
  // Lags the last sample seen by 2000 samples.
  double frontier() const override { return static_cast<double>(seen_) - 2000; }

 private:
  TapeSink& out_;
  int64_t first_ = 0, seen_ = 0;
};

// A source that reads recordings which begin with "FAKE" as a tape of one
// block after a second of tone.
class FakeSource : public TapeSource {
 public:
  // Emits a whole tape's events in order. The start comes first, then a calibration one sample in
  // and a tone stretch to one past the block's first bit. Then come the block, one second (44100
  // samples) plus one after the start, and an end one past the block's end that counts one block.
  RecordingEnd play(const RecordingStart& start, TapeSink& out, const SignalTaps&) override {
    out.handle(start);
    out.handle(Calibration{start.firstPosition + 1, 9.1875f, 200, true});
    Block block = blockAt(fileOfOneBlock("SOURCED"), start.firstPosition + 44101);
    out.handle(ToneStretch{start.firstPosition + 1, block.startBitAt + 1, 2400});
    out.handle(BlockRead{block});
    RecordingEnd end;
    end.end = block.endAt + 1;
    end.blocks = 1;
    out.handle(end);
    return end;
  }
};

}  // namespace

TEST(Seams, AReaderPluggedInHandsItsBlocksToTheOutputs) {
  ScratchFolder folder;
  std::ostringstream listing, errors, debug;
  TapeDecoder decoder(debug);
  Listing listed(listing, "");
  CassetteFiles files;
  SavedFiles saved(errors, files);
  saved.enabled = true;
  SinkList sinks;
  sinks.add(listed);
  sinks.add(files);
  sinks.add(saved);
  SampleReaders reading;
  // The factory gets a log stream and the sink to hand events to; the fake uses only the sink.
  reading.readers.push_back([](std::ostream&, TapeSink& out) { return std::make_unique<FakeReader>(out); });
  // 20000 bytes at one flat level, so no block can come from the signal itself.
  std::istringstream silence(std::string(20000, '\x7F'));
  RecordingEnd end = decoder.decode(RecordingStart{}, silence, reading, sinks);
  EXPECT_EQ(end.blocks, 1u);
  // "at 101" in the debug text below is the reader's restart position plus the 100 that finish
  // adds.
  EXPECT_EQ(listing.str(), kListingHeader + "FAKED\t1900\t1900\t0\t28\t80\n");
  // Saved because saved.enabled is set; the file holds the block's data alone, without header or
  // CRC.
  EXPECT_EQ(readFile("FAKED"), countingBytes(40));
  EXPECT_EQ(errors.str(), "");
  EXPECT_THAT(debug.str(), ::testing::HasSubstr("f: block FAKED 0 at 101 from the fake reader"));
}

TEST(Seams, ASourcePluggedInHandsItsTapeToTheOutputs) {
  ScratchFolder folder;
  // The maker below looks only at the first four bytes; the rest is not a recording.
  writeText("tape.fake", "FAKE and nothing of a recording");
  std::ostringstream listing, errors, debug;
  TapeDecoder decoder(debug);
  Listing listed(listing, "");
  UefImages uef(errors);
  uef.enabled = true;
  SinkList sinks;
  sinks.add(listed);
  sinks.add(uef);
  SourceMaker fake = [](Recording& recording, const RecordingStart&) -> std::unique_ptr<TapeSource> {
    // Returning null declines the recording; this maker accepts only files whose first bytes begin
    // with FAKE.
    if (recording.firstBytes().compare(0, 4, "FAKE") != 0) return nullptr;
    return std::make_unique<FakeSource>();
  };
  RecordingReader reader(decoder, nullptr, errors, debug, {fake});
  EXPECT_TRUE(reader.decode("tape.fake", {sinks, sinks, sinks, {}}));
  EXPECT_EQ(listing.str(), kListingHeader + "SOURCED\t1900\t1900\t0\t28\t80\n");
  EXPECT_EQ(errors.str(), "");
  std::vector<synth::UefChunk> chunks = synth::uefChunks(readFile("tape.uef"));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[1].id, 0x0110);
  // 0x0110 holds 2400 as little-endian 0x0960, the cycle count of the fake tone stretch.
  EXPECT_EQ(chunks[1].body, (std::vector<uint8_t>{0x60, 0x09}));
  EXPECT_EQ(chunks[2].id, 0x0100);
  // The block chunk is the block's tape bytes exactly as blockBytes made them.
  EXPECT_EQ(chunks[2].body, synth::blockBytes(fileOfOneBlock("SOURCED")));
}

TEST(Timebase, SamplesBecomeCyclesAndSecondsAtTheLeadersRate) {
  const float flank = 9.1875f;  // 44100 Hz
  const struct {
    int64_t samples;
    uint64_t cycles;
  } cases[] = {{0, 0}, {-5, 0}, {18, 1}, {28, 2}, {27, 1}, {44100, 2400}};
  // cycles divides samples by twice the flank distance, 18.375, and rounds to nearest. 18 gives
  // 0.98 and so 1, 27 gives 1.47 and so 1, 28 gives 1.52 and so 2, and 44100 gives exactly 2400. A
  // negative position gives 0.
  for (const auto& c : cases) EXPECT_EQ(timebase::cycles(c.samples, flank), c.cycles) << c.samples;
  // A flank distance of 0, as before any calibration, gives 0 rather than dividing by zero.
  EXPECT_EQ(timebase::cycles(1000, 0), 0u);
  EXPECT_DOUBLE_EQ(timebase::seconds(44100, flank), 1.0);
  // A tenth of a second at that rate: 4410 samples.
  EXPECT_EQ(timebase::shortestSilence(flank), 4410);
  // The flank distance is snapped to a standard rate: 9.0 means 43200 Hz and becomes 44100, while
  // 8.0 means 38400 Hz and is kept.
  EXPECT_EQ(timebase::snappedRate(9.0f), 44100);
  EXPECT_EQ(timebase::snappedRate(8.0f), 38400);
  // A known rate wins; with neither rate nor flank distance the fallback is 44100.
  EXPECT_EQ(timebase::displayRate(22050, flank), 22050);
  EXPECT_EQ(timebase::displayRate(0, 0), 44100);
}

TEST(Stretches, TheToneAfterABlockBeginsWhereItsLastBitEnded) {
  struct Events : TapeHandler {
    std::vector<Block> blocks;
    std::vector<ToneStretch> tones;
    float flank = 0;
    void on(const Calibration& c) override { flank = c.flankDistance; }
    void on(const BlockRead& r) override { blocks.push_back(r.block); }
    void on(const ToneStretch& t) override { tones.push_back(t); }
  } events;
  std::ostringstream debug;
  TapeDecoder decoder(debug);
  std::vector<uint8_t> samples = recordingOf(tapeOfFiles({twoFiles().data}));
  std::istringstream input(std::string(samples.begin(), samples.end()));
  decoder.decode(RecordingStart{}, input, SampleReaders{}, events);
  ASSERT_EQ(events.blocks.size(), 1u);
  // One tone leads up to the block and one follows it.
  ASSERT_EQ(events.tones.size(), 2u);
  const ToneStretch& after = events.tones[1];
  // The tone after starts one sample past the block's end, and the tone before ends one past its
  // start bit.
  EXPECT_EQ(after.from, events.blocks[0].endAt + 1);
  EXPECT_EQ(events.tones[0].to, events.blocks[0].startBitAt + 1);
  // The tone's cycle count is its length in samples converted at the calibrated flank distance.
  EXPECT_EQ(after.cycles, timebase::cycles(after.to - after.from, events.flank));
}
