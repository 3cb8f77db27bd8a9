// Arbitrary bytes as a tape image, read with saving, the catalogue and both
// images on, into a scratch folder. The first byte chooses what the rest is
// given as: a UEF image (its header put before them), the same compressed
// with gzip, a CSW image (a version 2.0 header put before them, RLE or
// Z-RLE, or the bytes as they are), read without -r and with it, with the
// report (-p) or without.
#include <zlib.h>

#include "decoder/blocks/csw_source.h"
#include "decoder/blocks/uef_source.h"
#include "tests/fuzz/decoder_fuzzing.h"

namespace {

std::string gzipped(const std::string& bytes) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string cswHeader(uint8_t compression) {
  std::string head("Compressed Square Wave\x1A\x02\x00", 25);
  head += std::string("\x44\xAC\x00\x00", 4);  // 44100 Hz
  head += std::string(4, '\0');
  head += static_cast<char>(compression);
  head += '\x01';
  head += '\0';
  head += std::string(16, '\0');
  return head;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path folder = scratchFolder("wexlor-fuzz-image");
  if (size == 0) return 0;
  const uint8_t kind = data[0];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string image;
  switch (kind % 5) {
    case 0: image = std::string("UEF File!\0\x0a\x00", 12) + rest; break;
    case 1: image = gzipped(std::string("UEF File!\0\x0a\x00", 12) + rest); break;
    case 2: image = cswHeader(1) + rest; break;
    case 3: image = cswHeader(2) + gzipped(rest).substr(10); break;  // a zlib-less deflate: damaged at once
    default: image = rest; break;
  }
  bool recovery = kind & 0x80;
  DecoderWithEveryOutput run(folder, kind & 0x40);
  RecordingStart start;
  start.name = "fuzz.uef";
  start.recovery = recovery;
  std::istringstream input(image);
  if (kind % 5 <= 1 || (kind % 5 == 4 && UefTape::plainImage(image))) {
    UefTape tape(input, kind % 5 == 1, run.debug);
    start.firstPosition = run.decoder.position();
    tape.play(start, run.sinks, run.taps());
  } else {
    SampleReaders reading;
    if (recovery) reading.readers.push_back(RecoveryReader::make);
    CswTape tape(run.decoder, input, reading);
    // The bound itself, at a size this build reads within the fuzzer's
    // timeout: a sanitized sample costs fifty times a plain one.
    tape.mostSamples = CswTape::kMostSamples / 64;
    tape.play(start, run.sinks, run.taps());
  }
  run.finish();
  return 0;
}
