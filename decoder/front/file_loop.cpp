#include "decoder/front/file_loop.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "decoder/blocks/block.h"
#include "decoder/blocks/block_reader.h"
#include "decoder/front/block_outputs.h"
#include "decoder/front/help.h"
#include "decoder/signal/calibration.h"
#include "decoder/signal/errors.h"
#include "decoder/signal/sample_source.h"

Decoded decodeStream(std::istream& input, bool opened, SignalState& state,
                     BlockOutputs& outputs, std::ostream& listing) {
  Decoded decoded;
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
      ++decoded.blocks;
      outputs.handle(block);
    }
  } catch (const GiveUpInputEx& end) {
    writeReport(state.debug, end);
  }
  state.input = nullptr;
  decoded.readToEnd = state.inputError == 0;
  return decoded;
}

bool decodeRecording(const std::string& fileName, SignalState& state,
                     BlockOutputs& outputs, std::ostream& listing,
                     std::ostream& errors) {
  errno = 0;
  std::ifstream input(fileName, std::ios::binary);
  int openErrno = errno;
  bool opened = input.is_open();
  Decoded decoded = decodeStream(input, opened, state, outputs, listing);
  if (!opened) {
    errors << "wexlor: cannot open \"" << fileName
           << "\": " << std::strerror(openErrno ? openErrno : ENOENT) << std::endl;
  } else if (!decoded.readToEnd) {
    errors << "wexlor: cannot read \"" << fileName
           << "\": " << std::strerror(state.inputError) << std::endl;
  } else if (decoded.blocks == 0) {
    // No leader, or no block after it: most often a recording in a format
    // that is not raw samples, or a rate far from 22 to 48 kHz.
    errors << "wexlor: no blocks found in \"" << fileName << "\"" << std::endl;
  }
  return opened && decoded.readToEnd;
}
