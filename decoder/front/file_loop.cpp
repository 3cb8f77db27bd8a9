#include "decoder/front/file_loop.h"

#include <cstring>
#include <memory>
#include <sstream>

#include "decoder/blocks/block.h"
#include "decoder/blocks/block_reader.h"
#include "decoder/front/block_outputs.h"
#include "decoder/front/help.h"
#include "decoder/front/uef_image.h"
#include "decoder/signal/calibration.h"
#include "decoder/signal/errors.h"
#include "decoder/signal/recording.h"
#include "decoder/signal/sample_source.h"

Decoded decodeStream(std::istream& input, bool opened, SignalState& state, BlockOutputs& outputs,
                     std::ostream& listing, UefImage* image) {
  Decoded decoded;
  restartInput(state, input);
  state.quietStretches.clear();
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
      if (image) image->add(block, state);
      state.quietStretches.clear();
    }
  } catch (const GiveUpInputEx& end) {
    writeReport(state.debug, end);
    decoded.end = end.first;
  }
  state.input = nullptr;
  decoded.readToEnd = state.inputError == 0;
  return decoded;
}

bool decodeRecording(const std::string& name, std::istream* standardInput, SignalState& state,
                     BlockOutputs& outputs, UefImages& images, std::ostream& listing,
                     std::ostream& errors) {
  std::istringstream nothing;
  std::unique_ptr<Recording> recording =
      name == kStandardInput ? Recording::over(standardInput ? *standardInput : nothing)
                             : Recording::open(name);
  if (recording->state() == Recording::State::CannotRead) {
    // A sound file that cannot be decoded is not read as raw noise.
    errors << "wexlor: cannot read \"" << name << "\": " << recording->failure() << std::endl;
    return false;
  }
  bool opened = recording->state() == Recording::State::Open;
  std::unique_ptr<UefImage> image = images.forRecording(name, state.sampleCount);
  Decoded decoded = decodeStream(recording->samples(), opened, state, outputs, listing, image.get());
  // Also a recording cut short gives its image, with the blocks it held.
  if (image) image->finish(decoded.end, state);
  std::string readFailure = decoded.readToEnd ? recording->readFailure()
                                              : std::strerror(state.inputError);
  if (!opened) {
    errors << "wexlor: cannot open \"" << name << "\": " << recording->failure() << std::endl;
  } else if (!readFailure.empty()) {
    errors << "wexlor: cannot read \"" << name << "\": " << readFailure << std::endl;
  } else if (decoded.blocks == 0) {
    // No leader, or no block after it: most often a recording in a format
    // that is not raw samples, or a rate far from 22 to 48 kHz.
    errors << "wexlor: no blocks found in \"" << name << "\"" << std::endl;
  }
  return opened && readFailure.empty();
}
