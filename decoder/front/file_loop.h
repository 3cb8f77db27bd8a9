#pragma once

#include <iosfwd>
#include <string>

struct SignalState;
class BlockOutputs;

// Decodes one recording: calibrates on its leader, prints the listing header
// and reads blocks until the recording ends, handing each to the outputs.
// Returns false when the recording could not be opened or read.
bool decodeRecording(const std::string& fileName, SignalState& state,
                     BlockOutputs& outputs, std::ostream& listing,
                     std::ostream& errors);

// The same for a recording already open (or, when !opened, one that could
// not be opened, which reads as empty). Returns false when it could not be
// read to its end.
bool decodeStream(std::istream& input, bool opened, SignalState& state,
                  BlockOutputs& outputs, std::ostream& listing);
