// UEF images round trip: a recording made by minimodem is decoded with -u,
// its image rendered into samples again by the synthesiser, and that
// decoded in its turn; the listing (but for its " Bad block!" lines), the
// saved files and the catalogue come out the same.
#include <gtest/gtest.h>

#include "tests/support/end_to_end.h"
#include "tests/synth/uef.h"

using namespace testing_support;

namespace {

std::string withoutBadBlocks(const std::string& listing) {
  std::string kept;
  std::size_t at = 0;
  while (at < listing.size()) {
    std::size_t end = listing.find('\n', at);
    std::string line = listing.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    if (line.find(" Bad block!") == std::string::npos) kept += line;
    at = end == std::string::npos ? listing.size() : end + 1;
  }
  return kept;
}

}  // namespace

TEST_F(EndToEndTest, AnImageDecodesBackToTheSameFiles) {
  synth::Tape damaged = cassette();
  damaged.set(damaged.blocks()[1].cell(synth::Field::Data, 100, 9), '0');
  struct Case {
    const char* name;
    synth::Tape tape;
    int rate;
  } cases[] = {{"clean at 22050 Hz", cassette(), 22050}, {"damaged at 44100 Hz", damaged, 44100}};
  for (const Case& c : cases) {
    std::filesystem::path first = folder.path() / c.name, second = first / "again";
    std::filesystem::create_directories(second);
    std::filesystem::current_path(first);
    makeRecording(c.tape, c.rate, "", "tape.raw");
    DecoderRun original = runProgram("-s -c -u tape.raw");
    ASSERT_EQ(original.errors, std::string(c.rate == 44100 ? "Missing block(s) 1 to 1\n" : "")) << c.name;
    synth::Modulation how;
    how.rate = 32000;
    writeFile(second / "image.raw", synth::modulate(synth::tapeOfUef(readFile("tape.uef")), how));
    std::filesystem::current_path(second);
    DecoderRun again = runProgram("-s -c image.raw");
    EXPECT_EQ(again.listing, withoutBadBlocks(original.listing)) << c.name;
    EXPECT_EQ(again.errors, original.errors) << c.name;
    for (const char* file : {"PROGRAM", "DATA", "KEY~1", "__CATALOG__"})
      EXPECT_EQ(readFile(second / file), readFile(first / file)) << c.name << ": " << file;
    std::filesystem::current_path(folder.path());
  }
}
