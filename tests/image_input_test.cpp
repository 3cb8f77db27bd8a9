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

// The chunks that hold the tape's bytes, cycles and speed.
std::vector<UefChunk> tapeChunks(const std::vector<uint8_t>& image) {
  std::vector<UefChunk> kept;
  for (UefChunk& c : synth::uefChunks(image))
    if (c.id == 0x0100 || c.id == 0x0104 || c.id == 0x0114 || c.id == 0x0117) kept.push_back(std::move(c));
  return kept;
}

MATCHER_P(SameChunks, expected, "") {
  if (arg.size() != expected.size()) {
    *result_listener << arg.size() << " chunks, not " << expected.size();
    return false;
  }
  for (std::size_t i = 0; i < arg.size(); ++i)
    if (arg[i].id != expected[i].id || arg[i].body != expected[i].body) {
      *result_listener << "chunk " << i << " (" << std::hex << arg[i].id << ") differs";
      return false;
    }
  return true;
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
      // -u of our image holds the same framed bytes as it.
      std::filesystem::remove_all("t/again");
      decodeIn("t/again", with("../original/tape.uef"), {});
      EXPECT_THAT(tapeChunks(readFile("t/again/tape.uef")), SameChunks(tapeChunks(readFile("t/original/tape.uef"))));
    }
  }
}
