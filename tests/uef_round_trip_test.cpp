// UEF images round trip: a recording made by minimodem is decoded with -u,
// its image rendered into samples again by the synthesiser, and that
// decoded in its turn; the listing (a damaged block's " Bad block!" line
// too, the image holding the block as it was read), the saved files and
// the catalogue come out the same.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/end_to_end.h"
#include "tests/synth/uef.h"

#include <zlib.h>

using namespace testing_support;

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
    EXPECT_EQ(again.listing, original.listing) << c.name;
    EXPECT_EQ(again.errors, original.errors) << c.name;
    for (const char* file : {"PROGRAM", "DATA", "KEY~1", "__CATALOG__"})
      EXPECT_EQ(readFile(second / file), readFile(first / file)) << c.name << ": " << file;
    std::filesystem::current_path(folder.path());
  }
}

TEST_F(EndToEndTest, MamesCastoolPlaysOurImagesBackToTheSameFiles) {
  // MAME's tape code is the strictest reader of UEF images there is: it
  // drops chunks it does not know. Our images of plain tapes use none of
  // those, so what it renders decodes to the same files; also with a dummy
  // byte in a carrier and stray bytes after a block, which images now hold.
  if (!have("castool")) FAIL() << "MAME's castool is needed: run scripts/install-deps.sh";
  synth::Tape dummy;
  dummy.leader(300).byte(0xAA).leader(300);
  for (const synth::CassetteFile& file : cassetteFiles()) dummy.file(file, 300);
  dummy.leader(100);
  synth::Tape withStrays;
  for (const synth::CassetteFile& file : cassetteFiles())
    for (const synth::BlockSpec& block : synth::fileBlocks(file)) withStrays.block(block).bytes({0x00, 0xE5, 0x7F});
  withStrays.leader(120).leader(600);
  struct Case {
    const char* name;
    synth::Tape tape;
  } cases[] = {{"plain", cassette()}, {"dummy byte", dummy}, {"stray bytes", withStrays}};
  for (const Case& c : cases) {
    std::filesystem::path here = folder.path() / c.name;
    std::filesystem::create_directories(here / "played");
    std::filesystem::current_path(here);
    makeRecording(c.tape, 44100, "", "tape.raw");
    DecoderRun original = runProgram("-u tape.raw");
    ASSERT_EQ(original.errors, "") << c.name;
    ASSERT_EQ(shell("castool convert bbc tape.uef played/tape.wav >/dev/null 2>&1"), 0) << c.name;
    std::filesystem::current_path(here / "played");
    DecoderRun played = runProgram("-s -c tape.wav");
    EXPECT_EQ(played.listing, original.listing) << c.name;
    EXPECT_EQ(cassetteDifferences(here / "played"), "") << c.name;
    std::filesystem::current_path(folder.path());
  }
}

TEST_F(EndToEndTest, AGzipBombIsReadInBoundedMemory) {
  // A UEF image whose one chunk claims 4 GB, of which 32 MB are there,
  // compressed to under 40 KB: it is streamed, never held, and named.
  std::vector<uint8_t> head = {'U', 'E', 'F', ' ', 'F', 'i', 'l', 'e', '!', 0, 10, 0, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<uint8_t> packed(1 << 20), zeros(1 << 20, 0);
  z.next_out = packed.data();
  z.avail_out = static_cast<uInt>(packed.size());
  z.next_in = head.data();
  z.avail_in = static_cast<uInt>(head.size());
  ASSERT_EQ(deflate(&z, Z_NO_FLUSH), Z_OK);
  for (int mb = 0; mb < 32; ++mb) {
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(zeros.size());
    ASSERT_EQ(deflate(&z, Z_NO_FLUSH), Z_OK);
  }
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  packed.resize(z.total_out);
  deflateEnd(&z);
  ASSERT_LT(packed.size(), 40'000u);
  writeFile("bomb.uef", packed);
  // 200 MB of address space is far more than it needs, and less than the
  // chunk or the inflated image. (A build with AddressSanitizer reserves
  // terabytes of address space for its shadow, so there it runs unlimited.)
#if defined(WEXLOR_SANITIZED)
  const std::string limit;
#else
  const std::string limit = "ulimit -v 200000 && ";
#endif
  int status = shell(limit + shellQuoted(WEXLOR_BINARY) + " -s bomb.uef > out.txt 2> err.txt");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(readText("err.txt"),
            "wexlor: \"bomb.uef\": chunk 0x0100 at byte 12 (uncompressed) runs past the end of the image\n");
}

TEST_F(EndToEndTest, AnImageThatClaimsADayIsReadInBoundedTimeAndMemory) {
#if defined(WEXLOR_SANITIZED)
  GTEST_SKIP() << "the bound is on a build's own work; a sanitizer's is many times it";
#else
  // A CSW image of 126 bytes whose header gives 1 MHz and whose pulses,
  // 6,000 of 15 s each, inflate to 25 hours of tape: the report's memory
  // follows what it draws and the wave stops after a bounded number of
  // samples, with a word.
  std::vector<uint8_t> file = {'C', 'o', 'm', 'p', 'r', 'e', 's', 's', 'e', 'd', ' ', 'S', 'q', 'u', 'a', 'r', 'e',
                               ' ', 'W', 'a', 'v', 'e', 0x1A, 2, 0, 0x40, 0x42, 0x0F, 0x00, 0, 0, 0, 0, 2, 0, 0};
  file.resize(0x34, 0);
  std::vector<uint8_t> pulses;
  for (int i = 0; i < 6000; ++i) pulses.insert(pulses.end(), {0x00, 0xC0, 0xE1, 0xE4, 0x00});  // 15,000,000
  std::vector<uint8_t> packed(compressBound(static_cast<uLong>(pulses.size())));
  uLongf size = static_cast<uLongf>(packed.size());
  ASSERT_EQ(compress2(packed.data(), &size, pulses.data(), static_cast<uLong>(pulses.size()), 9), Z_OK);
  file.insert(file.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
  ASSERT_LT(file.size(), 200u);
  writeFile("day.csw", file);
  int status = shell("ulimit -v 300000 && timeout 120 " + shellQuoted(WEXLOR_BINARY) + " -p day.csw > out.txt 2> err.txt");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(readText("err.txt"),
            "wexlor: \"day.csw\": the image holds more than the 15 minutes of tape at 1000000 Hz that are read; the "
            "rest is not read\n");
  // The pulse that passes six hours at 44,100 Hz is the last played.
  EXPECT_THAT(readText("day.html"), ::testing::HasSubstr("<td>0:16:00.000 (960000000 samples)</td>"));
#endif
}

TEST_F(EndToEndTest, TheCswWeRenderOfAUefPlaysBackInMame) {
  // A recording's UEF image rendered by -w as a CSW image, and that turned
  // into a WAV file by MAME's castool: each decodes to the same files.
  if (!have("castool")) FAIL() << "MAME's castool is needed: run scripts/install-deps.sh";
  std::filesystem::path here = folder.path();
  for (const char* sub : {"image", "csw", "wav"}) std::filesystem::create_directories(here / sub);
  makeRecording(cassette(), 44100, "", "tape.raw");
  std::filesystem::current_path(here / "image");
  ASSERT_EQ(runProgram("-u ../tape.raw").errors, "");
  std::filesystem::current_path(here / "csw");
  DecoderRun rendered = runProgram("-s -c -w ../image/tape.uef");
  EXPECT_EQ(rendered.errors, "");
  EXPECT_EQ(rendered.listing, kCassetteListing);
  EXPECT_EQ(cassetteDifferences(here / "csw"), "");
  std::filesystem::current_path(here / "wav");
  ASSERT_EQ(shell("castool convert bbc ../csw/tape.csw tape.wav >/dev/null 2>&1"), 0);
  DecoderRun played = runProgram("-s -c tape.wav");
  EXPECT_EQ(played.listing, kCassetteListing);
  EXPECT_EQ(cassetteDifferences(here / "wav"), "");
  std::filesystem::current_path(here);
}
