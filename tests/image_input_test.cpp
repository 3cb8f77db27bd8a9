// Tape images as input: UEF images (plain and gzip-compressed) read as the
// tape they hold, CSW images read as their pulses, each giving the listing,
// files and catalogue of a recording of the same tape; the conversions
// between them; and damaged images, each with its message and what is
// still saved.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "tests/support/decoder_harness.h"
#include "tests/support/protected_tapes.h"
#include "tests/support/same_chunks.h"
#include "tests/synth/csw.h"
#include "tests/synth/uef.h"

using namespace testing_support;
using synth::CassetteFile;
using synth::Tape;
using synth::UefChunk;

namespace {

std::string withoutBadBlocks(const std::string& listing) {
  std::istringstream lines(listing);
  std::string kept, line;
  while (std::getline(lines, line))
    if (line.find(" Bad block!") == std::string::npos) kept += line + "\n";
  return kept;
}

std::string withoutData(const std::string& listing) {
  std::istringstream lines(listing);
  std::string kept, line;
  while (std::getline(lines, line))
    if (line.rfind("(data)", 0) != 0) kept += line + "\n";
  return kept;
}

struct Decoded {
  DecoderRun run;
  std::map<std::string, std::vector<uint8_t>> files;
};

// The decoder run in a folder of its own on the file, with the files it
// saved.
Decoded decodeIn(const std::string& folder, const std::vector<std::string>& args,
                 const std::vector<std::string>& files) {
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  Decoded d;
  d.run = runWexlor(args);
  for (const std::string& f : files)
    if (std::filesystem::exists(f)) d.files[f] = readFile(f);
  std::filesystem::current_path(previous);
  return d;
}

// The chunks that hold the tape: its bytes, carriers, gaps, cycles and
// speed (all but the origin).
std::vector<UefChunk> tapeChunks(const std::vector<uint8_t>& image) {
  std::vector<UefChunk> kept;
  for (UefChunk& c : synth::uefChunks(image))
    if (c.id != 0x0000) kept.push_back(std::move(c));
  return kept;
}

struct TestTape {
  std::string name;
  Tape tape;
  std::vector<std::string> files;
  bool standard;  // whether the standard reader reads all its blocks
};

std::vector<TestTape> testTapes() {
  std::vector<TestTape> tapes;
  const TwoFiles& two = twoFiles();
  tapes.push_back({"two files", tapeOfFiles({two.program, two.data}), {"PROGRAM", "DATA", "__CATALOG__"}, true});
  // A block whose data checksum fails, and a silence between the files.
  std::vector<synth::BlockSpec> blocks = synth::fileBlocks(two.program);
  blocks[1].dataCrc = 0xBEEF;
  Tape damaged;
  for (const auto& b : blocks) damaged.block(b);
  damaged.silence(1200).file(two.data).leader(100);
  tapes.push_back({"a checksum error and a silence", damaged, {"PROGRAM", "DATA", "__CATALOG__"}, true});
  for (ProtectedTape& t : protectedTapes()) {
    std::vector<std::string> files;
    for (const CassetteFile& f : t.files) files.push_back(f.name);
    if (!files.empty()) files.push_back("__CATALOG__");
    tapes.push_back({t.name, t.tape, files, t.standard});
  }
  return tapes;
}

class ImageInput : public ::testing::Test {
 protected:
  ScratchFolder folder;
};

}  // namespace

TEST_F(ImageInput, ImagesReadAsTheRecordingOfTheirTape) {
  // An image holds the tape's bytes as they are, so it reads as a clean
  // recording does under -r, which reads every block of these tapes (the
  // standard reader alone misses those in other framings or after
  // security cycles); without -r its stretches of data are not listed.
  for (const TestTape& t : testTapes()) {
    SCOPED_TRACE(t.name);
    std::filesystem::remove_all("t");
    std::filesystem::create_directories("t");
    writeFile("t/tape.raw", recordingOf(t.tape));
    writeFile("t/synth.uef", synth::uefOf(t.tape));
    writeFile("t/synth-gz.uef", synth::uefOf(t.tape, true));
    writeFile("t/synth.csw", synth::cswOf(t.tape));
    Decoded original = decodeIn("t/original", {"-r", "-s", "-c", "-u", "-w", "../tape.raw"}, t.files);
    for (bool recovery : {false, true}) {
      SCOPED_TRACE(recovery ? "-r" : "without -r");
      std::vector<std::string> options = {"-s", "-c", "-u", "-w"};
      if (recovery) options.insert(options.begin(), "-r");
      auto with = [&](const std::string& file) {
        std::vector<std::string> args = options;
        args.push_back(file);
        return args;
      };
      std::string listing = withoutBadBlocks(original.run.listing);
      if (!recovery) listing = withoutData(listing);
      // Our own images, and the synthesiser's, plain and compressed: the
      // same listing (but for the failed attempts an image has no samples
      // for), the same files.
      for (const char* image : {"../original/tape.uef", "../synth.uef", "../synth-gz.uef", "../original/tape.csw",
                                "../synth.csw"}) {
        SCOPED_TRACE(image);
        bool csw = std::string(image).find(".csw") != std::string::npos;
        std::filesystem::remove_all("t/again");
        Decoded again = decodeIn("t/again", with(image), t.files);
        // A CSW image is read as a recording is, by the standard reader
        // alone without -r.
        if (csw && !recovery && !t.standard) continue;
        EXPECT_EQ(withoutBadBlocks(again.run.listing), listing);
        EXPECT_EQ(again.run.errors, original.run.errors);
        EXPECT_EQ(again.files, original.files);
      }
      // -u of our image holds the same tape as it: the same framed bytes,
      // carriers and gaps.
      std::filesystem::remove_all("t/again");
      decodeIn("t/again", with("../original/tape.uef"), {});
      EXPECT_THAT(tapeChunks(readFile("t/again/tape.uef")), SameChunks(tapeChunks(readFile("t/original/tape.uef"))));
    }
  }
}

namespace {

// Where each chunk's head stands in an uncompressed image.
std::vector<std::size_t> chunkOffsets(const std::vector<uint8_t>& image) {
  std::vector<std::size_t> at;
  for (std::size_t i = 12; i + 6 <= image.size();) {
    at.push_back(i);
    uint32_t size = image[i + 2] | image[i + 3] << 8 | image[i + 4] << 16 | static_cast<uint32_t>(image[i + 5]) << 24;
    i += 6 + size;
  }
  return at;
}

std::vector<uint8_t> firstBytes(const std::vector<uint8_t>& bytes, std::size_t count) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// A deflate stream of stored blocks, one for each part, wrapped as gzip or
// zlib wraps it, without its trailer: inflating it gives each byte as it
// comes, so where it stops is known to the byte. `spoilLast` breaks the
// last block's check of its length; `cutTo` ends the stream after that
// many bytes of the last part.
std::vector<uint8_t> storedStream(const std::vector<std::vector<uint8_t>>& parts, bool gzip, bool spoilLast,
                                  std::size_t cutTo = SIZE_MAX) {
  std::vector<uint8_t> out = gzip ? std::vector<uint8_t>{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3}
                                  : std::vector<uint8_t>{0x78, 0x01};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    auto size = static_cast<uint16_t>(parts[i].size());
    auto check = static_cast<uint16_t>(~size ^ (last && spoilLast ? 1 : 0));
    out.insert(out.end(), {static_cast<uint8_t>(last ? 1 : 0), static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                           static_cast<uint8_t>(check), static_cast<uint8_t>(check >> 8)});
    std::size_t keep = last ? std::min(cutTo, parts[i].size()) : parts[i].size();
    out.insert(out.end(), parts[i].begin(), parts[i].begin() + static_cast<std::ptrdiff_t>(keep));
  }
  return out;
}

std::vector<uint8_t> gzipOf(const std::vector<uint8_t>& bytes) {
  std::string path = "gz.tmp";
  writeFile(path, bytes);
  EXPECT_EQ(std::system("gzip -n -f gz.tmp"), 0);
  std::vector<uint8_t> out = readFile("gz.tmp.gz");
  std::filesystem::remove("gz.tmp.gz");
  return out;
}

}  // namespace

TEST_F(ImageInput, DamagedImagesAreNamedWithTheirFaultAndWhatWasReadStands) {
  const TwoFiles& two = twoFiles();
  const std::vector<uint8_t> image = synth::uefOf(tapeOfFiles({two.program, two.data}));
  const std::vector<std::size_t> at = chunkOffsets(image);
  // The chunks: origin, then carrier and data for each of the four blocks,
  // then the last carrier; the data of DATA is chunk 8.
  ASSERT_EQ(at.size(), 10u);
  std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(at[8] + 40));
  std::vector<uint8_t> huge(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(at[8]));
  huge.insert(huge.end(), {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x2A, 0x41});
  // Compressed, and cut 40 bytes into DATA's data chunk.
  std::vector<uint8_t> gzCut = storedStream({image}, true, false, at[8] + 40);
  std::vector<uint8_t> notUef = gzipOf(std::vector<uint8_t>(100, 'x'));
  std::vector<uint8_t> unknown = image;
  unknown.insert(unknown.begin() + static_cast<std::ptrdiff_t>(at[1]), {0x99, 0x09, 0x03, 0x00, 0x00, 0x00, 1, 2, 3});

  std::vector<uint8_t> csw = synth::cswOf(tapeOfFiles({two.program, two.data}));
  // The same pulses uncompressed (RLE), and compressed in two stored blocks
  // of which the second is damaged: near the end, after PROGRAM's blocks.
  synth::CswImage pulses = synth::readCsw(csw);
  std::vector<uint8_t> rle = synth::writeCsw(pulses.pulses, pulses.rate, pulses.firstHigh, 2, 1);
  const std::size_t cswHead = 0x34;
  std::vector<uint8_t> cswDamaged(rle.begin(), rle.begin() + cswHead);
  cswDamaged[0x21] = 2;
  const std::size_t sound = rle.size() - 60;
  std::vector<uint8_t> beforeDamage(rle.begin() + cswHead, rle.begin() + static_cast<std::ptrdiff_t>(sound));
  for (uint8_t b : storedStream({beforeDamage, std::vector<uint8_t>(rle.begin() + static_cast<std::ptrdiff_t>(sound), rle.end())},
                                false, true))
    cswDamaged.push_back(b);
  // Cut inside a pulse of four bytes.
  std::vector<uint8_t> cswCutPulse = rle;
  cswCutPulse.insert(cswCutPulse.end(), {0x00, 0x10, 0x27});
  std::vector<uint8_t> cswUnknown = csw;
  cswUnknown[0x21] = 7;
  std::vector<uint8_t> cswLying(csw.begin(), csw.begin() + 0x34);
  cswLying[0x23] = 200;
  cswLying.insert(cswLying.end(), 20, 0);

  const std::string programLines = two.programLines;
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::string message;  // after "wexlor: "NAME": "
    std::string listing;  // without the header
    bool programSaved;
  } cases[] = {
      {"cut.uef", cut, "chunk 0x0100 at byte " + std::to_string(at[8]) + " (uncompressed) runs past the end of the image",
       programLines + "DATA\t1900\t1900\t0\t28\t81 Bad block!\n", true},
      {"huge.uef", huge,
       "chunk 0x0100 at byte " + std::to_string(at[8]) + " (uncompressed) runs past the end of the image",
       programLines + "A Bad block!\n", true},
      {"cut-gz.uef", gzCut, "the compressed stream is cut short at byte " + std::to_string(at[8] + 40) + " (uncompressed)",
       programLines + "DATA\t1900\t1900\t0\t28\t81 Bad block!\n", true},
      {"not.uef", notUef, "gzip-compressed, but not a UEF image", "", false},
      // Cut inside the head of a chunk, before its id and after it.
      {"head.uef", firstBytes(image, at[1] + 1), "a chunk head at byte " + std::to_string(at[1]) + " (uncompressed) is cut off",
       "", false},
      {"id.uef", firstBytes(image, at[1] + 3),
       "chunk 0x0110 at byte " + std::to_string(at[1]) + " (uncompressed) is cut off in its head", "", false},
      {"damaged.csw", cswDamaged, "the compressed stream is damaged at byte " + std::to_string(sound) + " (uncompressed)",
       "", true},
      {"pulse.csw", cswCutPulse, "the pulse at byte " + std::to_string(rle.size()) + " (uncompressed) runs past the end of the image",
       "", true},
      {"unknown.csw", cswUnknown, "the CSW header gives an unknown compression, 7", "", false},
      {"lying.csw", cswLying, "the CSW header claims an extension of 200 bytes that the image does not hold", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder run;
    writeFile(c.name, c.file);
    DecoderRun decoded = runWexlor({"-s", c.name});
    EXPECT_EQ(decoded.status, 1);
    std::string prefix = std::string("wexlor: \"") + c.name + "\": ";
    EXPECT_THAT(decoded.errors, ::testing::HasSubstr(prefix + c.message + "\n"));
    if (!c.listing.empty()) {
      EXPECT_EQ(decoded.listing, kListingHeader + c.listing);
    }
    ASSERT_EQ(std::filesystem::exists("PROGRAM"), c.programSaved);
    if (c.programSaved) {
      EXPECT_EQ(readFile("PROGRAM"), two.program.data);
    }
  }
  // A chunk it does not know is passed over, and counted in the log.
  writeFile("unknown.uef", unknown);
  DecoderRun decoded = runWexlor({"-d", "-s", "unknown.uef"});
  EXPECT_EQ(decoded.status, 0);
  EXPECT_EQ(decoded.errors, "");
  EXPECT_THAT(decoded.log, ::testing::HasSubstr("u: chunk 0x0999 at byte " + std::to_string(at[1]) + " passed over\n"));
  EXPECT_THAT(decoded.log, ::testing::HasSubstr("u: 1 chunk passed over\n"));
  EXPECT_EQ(readFile("PROGRAM"), two.program.data);
}

namespace {

// The numbers after each `"key": ` in a text.
std::vector<long> numbersAfter(const std::string& text, const std::string& key) {
  std::vector<long> numbers;
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
    numbers.push_back(std::stol(text.substr(at + key.size())));
  return numbers;
}

}  // namespace

TEST_F(ImageInput, AUefAndItsCswAgreeOnWhereEachBlockLies) {
  // The positions of a UEF image are those of the 44,100 Hz rendering that
  // -w writes of it: decoding that rendering puts each block within a bit
  // of where the image put it. Information chunks are copied through, after
  // our origin chunk; the JSON names the input and gives no level.
  const TwoFiles& two = twoFiles();
  std::vector<UefChunk> chunks = synth::uefChunks(synth::uefOf(tapeOfFiles({two.program, two.data})));
  chunks.insert(chunks.begin() + 1, UefChunk{0x0001, {'h', 'i', 0}});
  chunks.insert(chunks.begin() + 3, UefChunk{0x0120, {'G', 'A', 'M', 'E', 0}});
  std::filesystem::create_directories("csw");
  writeFile("tape.uef", synth::uefImage(chunks));
  std::filesystem::current_path("csw");
  DecoderRun image = runWexlor({"-p", "-u", "-w", "../tape.uef"});
  DecoderRun rendering = runWexlor({"-p", "tape.csw"});
  EXPECT_EQ(rendering.listing, image.listing);
  std::filesystem::current_path("..");
  std::vector<long> a = numbersAfter(readText("csw/tape.json"), "\"from\": ");
  ASSERT_EQ(a.size(), 4u);
  EXPECT_THAT(readText("csw/tape.json"), ::testing::HasSubstr("\"input\": \"csw\""));
  std::filesystem::create_directories("uef");
  std::filesystem::current_path("uef");
  runWexlor({"-p", "../tape.uef"});
  std::string json = readText("tape.json");
  std::filesystem::current_path("..");
  std::vector<long> b = numbersAfter(json, "\"from\": ");
  ASSERT_EQ(b.size(), 4u);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 37) << "block " << i;
  EXPECT_THAT(json, ::testing::HasSubstr("\"input\": \"uef\", \"format\": \"UEF tape image\""));
  EXPECT_THAT(json, ::testing::HasSubstr("\"leaderPeakToPeak\": null, \"dcOffset\": null"));
  // The image written of it: our origin chunk first, theirs after it in
  // their places.
  std::vector<UefChunk> written = synth::uefChunks(readFile("csw/tape.uef"));
  ASSERT_GE(written.size(), 4u);
  EXPECT_EQ(written[0].id, 0x0000);
  EXPECT_EQ(written[1].id, 0x0000);
  EXPECT_EQ(written[1].body, chunks[0].body);
  EXPECT_EQ(written[2].id, 0x0001);
  EXPECT_EQ(written[2].body, chunks[1].body);
  std::vector<uint16_t> ids;
  for (const UefChunk& c : written) ids.push_back(c.id);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x0120), 1);
}

TEST_F(ImageInput, AFailedAttemptInAnImageListsAsInItsRendering) {
  // Attempts an image holds whole bytes of, read as its rendering is read:
  // a name that runs past ten characters shows eleven of them, and what is
  // left of that block is no data of its own, with or without -r.
  auto word = [](unsigned v) { return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; };
  std::vector<uint8_t> longName{'*', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 0};
  longName.resize(longName.size() + 20, 0);
  const struct {
    const char* name;
    std::vector<UefChunk> chunks;
    std::string listing;
  } cases[] = {
      {"a name too long", {{0x0110, word(2400)}, {0x0100, longName}, {0x0110, word(600)}},
       "ABCDEFGHIJK Bad block!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* recovery : {"", "-r"}) {
      SCOPED_TRACE(recovery);
      ScratchFolder run;
      writeFile("tape.uef", synth::uefImage(c.chunks));
      std::vector<std::string> args{"-w", "tape.uef"};
      if (*recovery) args.insert(args.begin(), recovery);
      DecoderRun image = runWexlor(args);
      EXPECT_EQ(image.listing, kListingHeader + c.listing);
      args = {"tape.csw"};
      if (*recovery) args.insert(args.begin(), recovery);
      EXPECT_EQ(runWexlor(args).listing, kListingHeader + c.listing);
    }
  }
}

TEST_F(ImageInput, ImagesAreTakesToo) {
  // A UEF image with a block missing and a recording with another missing,
  // merged: the whole tape.
  const TwoFiles& two = twoFiles();
  Tape whole = tapeOfFiles({two.program, two.data});
  std::vector<UefChunk> chunks = synth::uefChunks(synth::uefOf(whole));
  // The data chunk of PROGRAM's second block, damaged.
  ASSERT_EQ(chunks[4].id, 0x0100);
  chunks[4].body[40] ^= 0xFF;
  writeFile("a.uef", synth::uefImage(chunks));
  Tape damaged = whole;
  damaged.set(damaged.blocks()[3].cell(synth::Field::Data, 5, 3), damaged.symbols()[damaged.blocks()[3].cell(synth::Field::Data, 5, 3)] == '0' ? '1' : '0');
  writeFile("b.raw", recordingOf(damaged));
  DecoderRun run = runWexlor({"-s", "-c", "-m", "a.uef", "b.raw"});
  EXPECT_EQ(run.listing, kListingHeader + two.programLines + two.dataLine);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(readFile("PROGRAM"), two.program.data);
  EXPECT_EQ(readFile("DATA"), two.data.data);
}

TEST_F(ImageInput, ImagesComeOnStandardInputToo) {
  const TwoFiles& two = twoFiles();
  Tape tape = tapeOfFiles({two.program, two.data});
  for (const auto& image : {synth::uefOf(tape, true), synth::cswOf(tape)}) {
    ScratchFolder run;
    DecoderRun decoded = runWexlor({"-s", "-"}, std::string(image.begin(), image.end()));
    EXPECT_EQ(decoded.listing, kListingHeader + two.programLines + two.dataLine);
    EXPECT_EQ(decoded.errors, "");
    EXPECT_EQ(readFile("PROGRAM"), two.program.data);
  }
}

TEST_F(ImageInput, AnImageIsNotWrittenOverItself) {
  const TwoFiles& two = twoFiles();
  std::vector<uint8_t> image = synth::uefOf(tapeOfFiles({two.program, two.data}));
  writeFile("game.uef", image);
  DecoderRun run = runWexlor({"-u", "game.uef"});
  EXPECT_EQ(run.errors, "wexlor: UEF image \"game.uef\" would replace its recording; not written\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readFile("game.uef"), image);
}
