// Tape images as input: UEF images (plain and gzip-compressed) read as the
// tape they hold, CSW images read as their pulses, each giving the listing,
// files and catalogue of a recording of the same tape; the conversions
// between them; and damaged images, each with its message and what is
// still saved.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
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

namespace {

std::vector<uint8_t> littleEndian(uint32_t value, int size) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return bytes;
}

std::vector<uint8_t> floatBytes(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return littleEndian(bits, 4);
}

float floatOf(const std::vector<uint8_t>& body) {
  float value;
  std::memcpy(&value, body.data(), sizeof value);
  return value;
}

UefChunk carrierChunk(unsigned cycles) { return {0x0110, littleEndian(cycles, 2)}; }

std::string hexOf(const std::vector<uint8_t>& bytes, std::size_t from = 0) {
  std::string text;
  char two[4];
  for (std::size_t i = from; i < bytes.size(); ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    text += two;
  }
  return text;
}

// The chunks as text, adjacent carriers as one: "0110:1200 0100:4142
// 0104:7E1:4142 0116:1.500 block"; the block given is "block", the origin
// chunk left out.
std::string chunkText(const std::vector<UefChunk>& chunks, const std::vector<uint8_t>& block) {
  std::string text;
  unsigned carrier = 0;
  auto flush = [&] {
    if (carrier) text += "0110:" + std::to_string(carrier) + " ";
    carrier = 0;
  };
  for (const UefChunk& c : chunks) {
    if (c.id == 0x0000) continue;
    if (c.id == 0x0110) {
      carrier += c.body[0] | c.body[1] << 8;
      continue;
    }
    flush();
    char id[8];
    std::snprintf(id, sizeof id, "%04x:", c.id);
    if (c.id == 0x0100 && c.body == block) {
      text += "block ";
    } else if (c.id == 0x0104) {
      text += std::string(id) + std::to_string(c.body[0]) + static_cast<char>(c.body[1]) +
              std::to_string(static_cast<int8_t>(c.body[2])) + ":" + hexOf(c.body, 3) + " ";
    } else if (c.id == 0x0116) {
      char s[16];
      std::snprintf(s, sizeof s, "%.3f", floatOf(c.body));
      text += std::string(id) + s + " ";
    } else if (c.id == 0x0117) {
      text += std::string(id) + std::to_string(c.body[0] | c.body[1] << 8) + " ";
    } else {
      text += std::string(id) + hexOf(c.body) + " ";
    }
  }
  flush();
  return text;
}

// What the bits of a tape (synth::framedSegments) leave out: its carriers'
// cycles, adjacent carriers as one, and its gaps in tenths of a second.
struct TapeLengths {
  std::vector<unsigned> carriers;
  std::vector<long> gaps;
};

TapeLengths lengthsOf(const std::vector<UefChunk>& chunks) {
  TapeLengths lengths;
  bool inCarrier = false;
  for (const UefChunk& c : chunks) {
    if (c.id == 0x0110) {
      unsigned cycles = c.body[0] | c.body[1] << 8;
      if (inCarrier)
        lengths.carriers.back() += cycles;
      else
        lengths.carriers.push_back(cycles);
      inCarrier = true;
      continue;
    }
    // Bytes and gaps end a carrier; a carrier is the same tone at either
    // speed, and other chunks play nothing.
    if (c.id == 0x0116) lengths.gaps.push_back(std::lround(floatOf(c.body) * 10));
    if (c.id == 0x0100 || c.id == 0x0104 || c.id == 0x0116) inCarrier = false;
  }
  return lengths;
}

}  // namespace

TEST_F(ImageInput, EveryChunkRoundTrips) {
  // Each chunk the reader knows, between two carriers and before a block:
  // -u gives it back or its equivalent; -w gives a CSW that plays the same
  // bits at the same speed, with the carriers and gaps as long (within a
  // few cycles) and the block where the image put it.
  const std::vector<uint8_t> six{0x41, 0x42, 0x43, 0x10, 0x7E, 0x01};
  const std::string sixHex = hexOf(six);
  const std::vector<uint8_t> text = bytesOf("THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789");
  const std::string textHex = hexOf(text);
  synth::CassetteFile file{"B", 0x1900, 0x1900, bytesOf("DATA"), false};
  const std::vector<uint8_t> block = synth::blockBytes(synth::fileBlocks(file)[0]);
  // Explicit bits of 8N1 and 8E1 frames, four bits of the last byte unused.
  auto explicitBits = [](const std::vector<uint8_t>& bytes, bool even) {
    std::vector<int> bits;
    for (uint8_t v : bytes) {
      bits.push_back(0);
      int ones = 0;
      for (int i = 0; i < 8; ++i) {
        bits.push_back(v >> i & 1);
        ones += v >> i & 1;
      }
      if (even) bits.push_back(ones % 2);
      bits.push_back(1);
    }
    std::size_t unused = (8 - bits.size() % 8) % 8;
    std::vector<uint8_t> body{static_cast<uint8_t>(unused)};
    for (std::size_t i = 0; i < bits.size(); ++i) {
      if (i % 8 == 0) body.push_back(0);
      body.back() |= static_cast<uint8_t>(bits[i] << (i % 8));
    }
    return body;
  };
  auto framed = [&](const char* format, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> body{static_cast<uint8_t>(format[0] - '0'), static_cast<uint8_t>(format[1]),
                              static_cast<uint8_t>(format[2] == '-' ? -(format[3] - '0') : format[2] - '0')};
    body.insert(body.end(), bytes.begin(), bytes.end());
    return UefChunk{0x0104, body};
  };
  auto security = [](char first, char last) {
    // Three cycles, 011, the first in the top bit, just before a block, as
    // protected tapes have them.
    return UefChunk{0x0114, {3, 0, 0, static_cast<uint8_t>(first), static_cast<uint8_t>(last), 0x60}};
  };
  const struct {
    const char* name;
    std::vector<UefChunk> chunks;
    std::string written;  // -u's chunks to the block, adjacent carriers as one
  } cases[] = {
      {"0x0100", {{0x0100, six}}, "0110:1200 0100:" + sixHex + " 0110:1200 "},
      {"0x0102 of 8N1 frames", {{0x0102, explicitBits(six, false)}}, "0110:1200 0100:" + sixHex + " 0110:1200 "},
      {"0x0102 of 8E1 frames", {{0x0102, explicitBits(six, true)}}, "0110:1200 0104:8E1:" + sixHex + " 0110:1200 "},
      {"0x0104 7E1", {framed("7E1", text)}, "0110:1200 0104:7E1:" + textHex + " 0110:1200 "},
      {"0x0104 7E2", {framed("7E2", text)}, "0110:1200 0104:7E2:" + textHex + " 0110:1200 "},
      {"0x0104 7O1", {framed("7O1", text)}, "0110:1200 0104:7O1:" + textHex + " 0110:1200 "},
      {"0x0104 7O2", {framed("7O2", text)}, "0110:1200 0104:7O2:" + textHex + " 0110:1200 "},
      {"0x0104 8E1", {framed("8E1", text)}, "0110:1200 0104:8E1:" + textHex + " 0110:1200 "},
      {"0x0104 8N2", {framed("8N2", text)}, "0110:1200 0104:8N2:" + textHex + " 0110:1200 "},
      {"0x0104 8O1", {framed("8O1", text)}, "0110:1200 0104:8O1:" + textHex + " 0110:1200 "},
      {"0x0104 8N1", {framed("8N1", text)}, "0110:1200 0100:" + textHex + " 0110:1200 "},
      {"0x0104 with a negative stop count", {framed("8N-2", text)}, "0110:1200 0104:8N2:" + textHex + " 0110:1200 "},
      {"0x0111", {{0x0111, {0x58, 0x02, 0x2C, 0x01}}}, "0110:1800 0100:aa 0110:1500 "},
      {"0x0112", {{0x0112, littleEndian(2400, 2)}}, "0110:1200 0116:1.000 0110:1200 "},
      {"0x0116", {{0x0116, floatBytes(1.5f)}}, "0110:1200 0116:1.500 0110:1200 "},
      // Off speed after a gap, as a tape recorded slightly fast: folded
      // into the timing, the carrier's cycles and the bytes as they are.
      {"0x0113",
       {{0x0116, floatBytes(1.0f)}, {0x0113, floatBytes(1230.0f)}, carrierChunk(1200), {0x0100, six},
        {0x0113, floatBytes(1200.0f)}},
       "0110:1200 0116:1.000 0110:1200 0100:" + sixHex + " 0110:1200 "},
      {"0x0114 PP", {carrierChunk(1200), security('P', 'P')}, "0110:2400 0114:030000505060 "},
      {"0x0114 PW", {carrierChunk(1200), security('P', 'W')}, "0110:2400 0114:030000505760 "},
      {"0x0114 WP", {carrierChunk(1200), security('W', 'P')}, "0110:2400 0114:030000575060 "},
      {"0x0114 WW", {carrierChunk(1200), security('W', 'W')}, "0110:2400 0114:030000575760 "},
      {"0x0117 at both speeds",
       {{0x0117, littleEndian(300, 2)}, carrierChunk(600), {0x0100, six}, {0x0117, littleEndian(1200, 2)}},
       "0110:1200 0117:300 0110:600 0100:" + sixHex + " 0117:1200 0110:1200 "},
      {"information chunks", {{0x0001, {'h', 'i', 0}}, {0x0120, {'G', 'A', 'M', 'E', 0}}},
       "0110:1200 0001:686900 0120:47414d4500 0110:1200 "},
  };
  std::map<std::string, std::size_t> pulses;  // of each rendering
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder run;
    std::vector<UefChunk> chunks{carrierChunk(1200)};
    chunks.insert(chunks.end(), c.chunks.begin(), c.chunks.end());
    // A carrier before the block, unless the chunks end just before it.
    if (c.chunks.back().id != 0x0114) chunks.push_back(carrierChunk(1200));
    for (const UefChunk& after : {UefChunk{0x0100, block}, carrierChunk(600)}) chunks.push_back(after);
    std::filesystem::create_directories("in");
    writeFile("in/tape.uef", synth::uefImage(chunks));
    auto decodeIn = [](const char* folder, const char* input) {
      std::filesystem::create_directories(folder);
      std::filesystem::current_path(folder);
      DecoderRun decoded = runWexlor({"-r", "-p", "-u", "-w", input});
      std::filesystem::current_path("..");
      return decoded;
    };
    DecoderRun image = decodeIn("image", "../in/tape.uef");
    std::vector<UefChunk> written = synth::uefChunks(readFile("image/tape.uef"));
    EXPECT_EQ(chunkText(written, block), c.written + "block 0110:600 ");
    // The rendering plays the same tape: its reading lists the same, and
    // holds the same bits at the same speeds, carriers as long.
    DecoderRun rendering = decodeIn("rendering", "../image/tape.csw");
    EXPECT_EQ(rendering.listing, image.listing);
    std::vector<UefChunk> rendered = synth::uefChunks(readFile("rendering/tape.uef"));
    EXPECT_EQ(synth::framedSegments(synth::tapeOfUef(readFile("rendering/tape.uef"))),
              synth::framedSegments(synth::tapeOfUef(readFile("image/tape.uef"))));
    TapeLengths fromImage = lengthsOf(written), fromRendering = lengthsOf(rendered);
    EXPECT_EQ(fromRendering.gaps, fromImage.gaps);
    ASSERT_EQ(fromRendering.carriers.size(), fromImage.carriers.size());
    for (std::size_t i = 0; i < fromImage.carriers.size(); ++i)
      // A carrier's cycles at a base frequency other than 1200 Hz are read
      // back as its length at 1200: within a few per cent.
      EXPECT_NEAR(fromRendering.carriers[i], fromImage.carriers[i], std::max(3.0, 0.03 * fromImage.carriers[i]))
          << "carrier " << i;
    // The block lies where the rendering puts it.
    std::vector<long> a = numbersAfter(readText("image/tape.json"), "\"from\": ");
    std::vector<long> b = numbersAfter(readText("rendering/tape.json"), "\"from\": ");
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 37) << "block " << i;
    pulses[c.name] = synth::readCsw(readFile("image/tape.csw")).pulses.size();
  }
  // A cycle given as its half is one pulse, not two.
  EXPECT_EQ(pulses["0x0114 PW"], pulses["0x0114 WW"] - 1);
  EXPECT_EQ(pulses["0x0114 WP"], pulses["0x0114 WW"] - 1);
  EXPECT_EQ(pulses["0x0114 PP"], pulses["0x0114 WW"] - 2);
}

TEST_F(ImageInput, EachRecordingOfARunHasItsOwnSpeed) {
  // The first image ends at 300 baud; the second, read after it in the
  // same run, is at 1200 from its start, as it is read alone.
  const std::vector<uint8_t> six{0x41, 0x42, 0x43, 0x10, 0x7E, 0x01};
  writeFile("slow.uef", synth::uefImage({carrierChunk(1200), {0x0117, littleEndian(300, 2)}, {0x0100, six},
                                         carrierChunk(600)}));
  writeFile("fast.uef", synth::uefImage({carrierChunk(1200), {0x0100, six}, carrierChunk(600)}));
  std::filesystem::create_directories("alone");
  std::filesystem::current_path("alone");
  runWexlor({"-r", "-u", "-w", "../fast.uef"});
  std::filesystem::current_path("..");
  std::filesystem::create_directories("both");
  std::filesystem::current_path("both");
  runWexlor({"-r", "-u", "-w", "../slow.uef", "../fast.uef"});
  std::filesystem::current_path("..");
  EXPECT_EQ(readFile("both/fast.uef"), readFile("alone/fast.uef"));
  EXPECT_EQ(readFile("both/fast.csw"), readFile("alone/fast.csw"));
}

TEST_F(ImageInput, ExplicitBitsThatFrameNothingAreKept) {
  // Five bits, 01101, between carriers: no frame holds them, so the image
  // keeps them as explicit bits, and plays as the image it was made from.
  synth::CassetteFile file{"B", 0x1900, 0x1900, bytesOf("DATA"), false};
  const std::vector<uint8_t> block = synth::blockBytes(synth::fileBlocks(file)[0]);
  writeFile("in.uef", synth::uefImage({carrierChunk(1200), {0x0102, {3, 0x16}}, carrierChunk(1200), {0x0100, block},
                                       carrierChunk(600)}));
  std::filesystem::create_directories("image");
  std::filesystem::current_path("image");
  DecoderRun first = runWexlor({"-r", "-u", "-w", "../in.uef"});
  std::filesystem::current_path("..");
  EXPECT_EQ(first.listing, kListingHeader + "B\t1900\t1900\t0\t4\t80\n");
  EXPECT_EQ(chunkText(synth::uefChunks(readFile("image/in.uef")), block), "0110:1200 0102:0316 0110:1200 block 0110:600 ");
  std::filesystem::create_directories("again");
  std::filesystem::current_path("again");
  runWexlor({"-r", "-w", "../image/in.uef"});
  std::filesystem::current_path("..");
  EXPECT_EQ(synth::readCsw(readFile("again/in.csw")).pulses, synth::readCsw(readFile("image/in.csw")).pulses);
}
