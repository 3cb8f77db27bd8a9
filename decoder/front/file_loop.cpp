#include "decoder/front/file_loop.h"

#include <cstring>
#include <fstream>

#include "decoder/blocks/block.h"
#include "decoder/blocks/block_reader.h"
#include "decoder/front/block_outputs.h"
#include "decoder/front/help.h"
#include "decoder/signal/calibration.h"
#include "decoder/signal/errors.h"
#include "decoder/signal/sample_source.h"

bool decodeStream(std::istream& input, bool opened, SignalState& state,
                  BlockOutputs& outputs, std::ostream& listing) {
  restartInput(state, input);
  try {
    // A recording that cannot be opened reads as empty, so its end of input
    // is reported like any other.
    if (!opened) {
      listing << "Sample file not found.\n\n";
      printHelp(listing);
    }
    calibrate(state);
    listing << "name\tload\texec\tblock\tlength\tflag (80=last)\n";
    Block block;
    for (;;) {
      readBlock(state, block, listing);
      outputs.handle(block);
    }
  } catch (const GiveUpInputEx& end) {
    writeReport(state.debug, end);
  }
  state.input = nullptr;
  return state.inputError == 0;
}

bool decodeRecording(const std::string& fileName, SignalState& state,
                     BlockOutputs& outputs, std::ostream& listing,
                     std::ostream& errors) {
  std::ifstream input(fileName, std::ios::binary);
  bool opened = input.is_open();
  if (!decodeStream(input, opened, state, outputs, listing)) {
    errors << "wexlor: cannot read \"" << fileName
           << "\": " << std::strerror(state.inputError) << std::endl;
    return false;
  }
  return opened;
}
