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
