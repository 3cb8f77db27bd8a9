#include "decoder/front/run_decoder.h"

#include <memory>
#include <ostream>

#include "decoder/front/block_outputs.h"
#include "decoder/front/file_loop.h"
#include "decoder/front/help.h"
#include "decoder/front/uef_image.h"
#include "decoder/signal/fatal.h"
#include "decoder/signal/signal_state.h"

namespace {

// -c, -s and -u are switched off by a '-' as their third character (-c-).
bool switchValue(const std::string& arg) { return arg.size() < 3 || arg[2] != '-'; }

}  // namespace

int runDecoder(const std::vector<std::string>& args, DecoderChannels& channels) {
  std::ostream& listing = channels.listing;
  std::ostream& errors = channels.errors;
  if (args.empty()) {
    printHelp(listing);
    return 0;
  }
  // --help and --version answer at once, wherever they stand.
  for (const std::string& arg : args) {
    if (arg == "--help") {
      printHelp(listing);
      return 0;
    }
    if (arg == "--version") {
      listing << "wexlor " << kVersion << std::endl;
      return 0;
    }
  }

  // The log discards everything until -d attaches it to the console. Like
  // the error stream, it flushes the listing before every line, so that a
  // log that shares a file with the listing keeps its place in it.
  std::ostream debug(nullptr);
  debug.tie(&listing);
  FlushOnFatal flushListing(listing);
  auto state = std::make_unique<SignalState>(debug);
  BlockOutputs outputs(errors);
  UefImages images(errors);
  bool failed = false;

  for (const std::string& arg : args) {
    if (arg.empty() || arg[0] != '-' || arg == kStandardInput) {
      if (!decodeRecording(arg, channels.standardInput, *state, outputs, images, listing, errors))
        failed = true;
      continue;
    }
    switch (arg.size() > 1 ? arg[1] : '\0') {
      case 'c':
        outputs.catalogue = switchValue(arg);
        break;
      case 's':
        outputs.save = switchValue(arg);
        break;
      case 'u':
        images.enabled = switchValue(arg);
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
  return failed || outputs.failed() || images.failed() ? 1 : 0;
}
