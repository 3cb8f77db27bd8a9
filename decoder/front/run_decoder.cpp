#include "decoder/front/run_decoder.h"

#include <ostream>

#include "decoder/blocks/tape_decoder.h"
#include "decoder/front/catalogue.h"
#include "decoder/front/csw_image.h"
#include "decoder/front/file_loop.h"
#include "decoder/front/help.h"
#include "decoder/front/listing.h"
#include "decoder/front/report.h"
#include "decoder/front/saved_files.h"
#include "decoder/front/uef_image.h"
#include "decoder/signal/fatal.h"

namespace {

// -c, -m, -p, -r, -s, -u and -w are switched off by a '-' as their third
// character (-c-).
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
  TapeDecoder decoder(debug);
  // The outputs, in the order each event reaches them: the listing line of a
  // block comes before the messages of saving it. Under -m the CSW images
  // take each take, the rest the merged tape.
  Listing listed(listing);
  SavedFiles saved(errors);
  Catalogue catalogue(errors);
  UefImages uef(errors, {}, channels.temporaryName);
  CswImages csw(errors, {}, channels.temporaryName);
  Reports reports(errors, {}, channels.temporaryName);
  SinkList outputs, perTake, merged;
  for (TapeSink* sink : std::initializer_list<TapeSink*>{&listed, &saved, &catalogue, &uef, &csw, &reports.plain()})
    outputs.add(*sink);
  perTake.add(csw);
  perTake.add(reports.perTake());
  for (TapeSink* sink : std::initializer_list<TapeSink*>{&listed, &saved, &catalogue, &uef, &reports.merged()})
    merged.add(*sink);
  RecordingReader reader(decoder, outputs, perTake, merged, channels.standardInput, errors, debug);
  bool failed = false;

  // A switch, at once or, inside a group of takes, after the group.
  auto apply = [&](const std::string& arg) {
    switch (arg.size() > 1 ? arg[1] : '\0') {
      case 'c':
        catalogue.enabled = switchValue(arg);
        break;
      case 's':
        saved.enabled = switchValue(arg);
        break;
      case 'u':
        uef.enabled = switchValue(arg);
        break;
      case 'w':
        csw.enabled = switchValue(arg);
        break;
      case 'p':
        reports.enabled = switchValue(arg);
        break;
      case 'r':
        reader.recovery = switchValue(arg);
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
  };
  auto isRecording = [](const std::string& arg) {
    return arg.empty() || arg[0] != '-' || arg == kStandardInput;
  };
  auto isTakes = [](const std::string& arg) { return arg.size() > 1 && arg[0] == '-' && arg[1] == 'm'; };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (isRecording(arg)) {
      if (!reader.decode(arg)) failed = true;
      continue;
    }
    if (!isTakes(arg)) {
      apply(arg);
      continue;
    }
    if (!switchValue(arg)) continue;  // -m- outside a group
    // The takes up to -m-, the next -m or the end; the switches among them
    // wait for the group's end.
    std::vector<std::string> takes, later;
    for (; i + 1 < args.size() && !isTakes(args[i + 1]); ++i)
      (isRecording(args[i + 1]) ? takes : later).push_back(args[i + 1]);
    if (i + 1 < args.size() && !switchValue(args[i + 1])) ++i;  // -m- ends the group
    if (!takes.empty() && !reader.decodeTakes(takes)) failed = true;
    for (const std::string& held : later) apply(held);
  }
  bool outputsFailed = saved.failed() || catalogue.failed() || uef.failed() || csw.failed() || reports.failed();
  return failed || outputsFailed ? 1 : 0;
}
