// Valid framing, hostile content: the input bytes go onto a clean tape
// after a leader, as framed bytes, so every header value, every name byte
// and every length reaches the block reader.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "decoder/blocks/tape_decoder.h"
#include "decoder/front/listing.h"
#include "tests/synth/tape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  synth::Tape tape;
  tape.leader(300).bytes(std::vector<uint8_t>(data, data + size)).leader(300);
  synth::Modulation how;
  how.rate = 9600;  // 8 samples a bit keeps the recordings short
  how.square = true;
  std::vector<uint8_t> samples = synth::modulate(tape, how);

  std::ostringstream listing, debug;
  std::istringstream input(std::string(samples.begin(), samples.end()));
  TapeDecoder decoder(debug);
  Listing listed(listing, "");
  decoder.decode(RecordingStart{}, input, SampleReaders{}, listed);
  // Every listing line that was begun has ended.
  std::string text = listing.str();
  if (!text.empty() && text.back() != '\n') __builtin_trap();
  return 0;
}
