#include "decoder/front/run_decoder.h"

#include <memory>
#include <ostream>

#include "decoder/front/block_outputs.h"
#include "decoder/front/file_loop.h"
#include "decoder/front/help.h"
#include "decoder/signal/signal_state.h"

namespace {

// -c and -s are switched off by a '-' as their third character (-c-, -s-).
bool switchValue(const std::string& arg) { return arg.size() < 3 || arg[2] != '-'; }

}  // namespace

int runDecoder(const std::vector<std::string>& args, DecoderChannels& channels) {
  std::ostream& listing = channels.listing;
  std::ostream& errors = channels.errors;
  if (args.empty()) {
    printHelp(listing);
    return 0;
  }

  // The log discards everything until -d attaches it to the console.
  std::ostream debug(nullptr);
  auto state = std::make_unique<SignalState>(debug);
  BlockOutputs outputs(errors);
  bool failed = false;

  for (const std::string& arg : args) {
    if (arg.empty() || arg[0] != '-') {
      if (!decodeRecording(arg, *state, outputs, listing, errors)) failed = true;
      continue;
    }
    switch (arg.size() > 1 ? arg[1] : '\0') {
      case 'c':
        outputs.catalogue = switchValue(arg);
        break;
      case 's':
        outputs.save = switchValue(arg);
        break;
      case 'd':
        if (!debug.rdbuf()) debug.rdbuf(channels.openConsole());
        break;
      case '?':
      case 'h':
        printHelp(listing);
        break;
      default:
        errors << "unknown switch " << arg << std::endl;
        printHelp(listing);
        failed = true;
        break;
    }
  }
  return failed || outputs.failed() ? 1 : 0;
}
