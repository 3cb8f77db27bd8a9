#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

#include <cstdint>

struct SignalState;
class BlockOutputs;
class UefImage;
class UefImages;

// What came of decoding one recording.
struct Decoded {
  bool readToEnd = true;   // false when a read failed before the end
  std::size_t blocks = 0;  // blocks read to their end
  int64_t end = 0;         // the position just after its last sample
};

// The name that stands for standard input.
constexpr const char* kStandardInput = "-";

// Decodes one recording, named or "-" for the standard input given: opens
// it, calibrates on its leader, prints the listing header and reads blocks
// until the recording ends, handing each to the outputs. Reports on the
// error stream when the recording cannot be opened or read, or holds no
// block. Returns false when it could not be opened or read.
bool decodeRecording(const std::string& name, std::istream* standardInput, SignalState& state,
                     BlockOutputs& outputs, UefImages& images, std::ostream& listing,
                     std::ostream& errors);

// The same for a recording already open (or, when !opened, one that could
// not be opened, which reads as empty), without the messages; every block
// also goes to the image, when there is one.
Decoded decodeStream(std::istream& input, bool opened, SignalState& state, BlockOutputs& outputs,
                     std::ostream& listing, UefImage* image = nullptr);
