#include "decoder/front/run_decoder.h"

#include <functional>
#include <ostream>

#include "decoder/blocks/tape_decoder.h"
#include "decoder/front/cassette_files.h"
#include "decoder/front/catalogue.h"
#include "decoder/front/csw_image.h"
#include "decoder/front/file_loop.h"
#include "decoder/front/help.h"
#include "decoder/front/listing.h"
#include "decoder/front/report.h"
#include "decoder/front/saved_files.h"
#include "decoder/front/sound_image.h"
#include "decoder/front/uef_image.h"
#include "decoder/signal/fatal.h"

namespace {

// -c, -m, -p, -r, -s, -u and -w are switched off by a '-' as their third
// character (-c-).
bool switchValue(const std::string& arg) { return arg.size() < 3 || arg[2] != '-'; }

// The help lines of the switches that are not outputs.
const char kDebugHelp[] =
    "-d : enable verbose debugging and error messages\n"
    "     (You don't want this unless you get CRC errors.)\n";
const char kRecoveryHelp[] = "-r : recovery reader for worn or noisy tapes (slower)\n";
const char kTakesHelp[] =
    "-m : the recordings that follow, up to -m-, are takes of one tape\n"
    "     (a switch among them counts for the whole group)\n";

// One output of the decoder: the switch that turns it on and off (none for
// the listing, always on), its help line, the sinks it takes the tape into
// (the tape as read, merged under -m; each take under -m; a recording of
// its own goes to both, the take first), the signal it registers for,
// whether it wants every framed byte on the tape (not only the blocks), and
// its finish step at the end of the run, which says whether it failed.
// Adding an output is its class and a row of this table.
struct OutputRow {
  char letter;
  const char* help;
  bool* enabled;
  TapeSink* tape;
  TapeSink* take;
  SignalSink* pulses;
  SignalSink* samples;
  bool everyByte;
  std::function<bool()> finish;
};

// The sinks of the outputs switched on, wired for the next recording or
// group of takes.
struct Wiring {
  SinkList recording, eachTake, mergedTape;
  SignalSinkList pulses, samples;
  bool everyByte = false;

  explicit Wiring(const std::vector<OutputRow>& rows) {
    for (const OutputRow& row : rows) {
      if (row.enabled && !*row.enabled) continue;
      if (row.take) {
        recording.add(*row.take);
        eachTake.add(*row.take);
      }
      if (row.tape) {
        recording.add(*row.tape);
        mergedTape.add(*row.tape);
      }
      if (row.pulses) pulses.add(*row.pulses);
      if (row.samples) samples.add(*row.samples);
      everyByte |= row.everyByte;
    }
  }
  OutputSinks sinks() {
    return {recording, eachTake, mergedTape,
            {pulses.empty() ? nullptr : &pulses, samples.empty() ? nullptr : &samples}, everyByte};
  }
};

}  // namespace

int runDecoder(const std::vector<std::string>& args, DecoderChannels& channels) {
  std::ostream& listing = channels.listing;
  std::ostream& errors = channels.errors;

  // The log discards everything until -d attaches it to the console. Like
  // the error stream, it flushes the listing before every line, so that a
  // log that shares a file with the listing keeps its place in it.
  std::ostream debug(nullptr);
  debug.tie(&listing);
  FlushOnFatal flushListing(listing);
  TapeDecoder decoder(debug);
  // Which host file each block joins, for saving, the catalogue and the
  // report alike.
  CassetteFiles cassetteFiles;
  SavedFiles saved(errors, cassetteFiles, {}, channels.temporaryName);
  Catalogue catalogue(errors, cassetteFiles);
  UefImages uef(errors, {}, channels.temporaryName);
  CswImages csw(errors, {}, channels.temporaryName);
  SoundImages sound(errors, {}, channels.temporaryName);
  Reports reports(errors, cassetteFiles, {}, channels.temporaryName);
  const char* const kCatalogueHelp =
      "-c : append file info to __CATALOG__ (Vendral style)\n"
      "     (You will probably need the load and exec addresses anyway!)\n";
  // The help text lists the switches in this order.
  const std::string kHelpOrder = "cdrmsiuawp";
  std::vector<OutputRow> rows{
      {'s', "-s : save decoded files to DOS files\n", &saved.enabled, &saved, nullptr, nullptr, nullptr, false,
       [&] { return saved.failed(); }},
      {'i', "-i : with -s, write NAME.inf beside each file saved (load, exec, length)\n", &saved.infFiles, nullptr,
       nullptr, nullptr, nullptr, false, [] { return false; }},
      {'c', kCatalogueHelp, &catalogue.enabled, &catalogue, nullptr, nullptr, nullptr, false,
       [&] { return catalogue.failed(); }},
      {'u', "-u : write a UEF tape image of each recording (name.uef)\n", &uef.enabled, &uef, nullptr, nullptr,
       nullptr, true, [&] { return uef.failed(); }},
      {'a', "-a : write the tape as sound, a WAV file of each recording (name.tape.wav)\n", &sound.enabled, &sound,
       nullptr, nullptr, nullptr, true, [&] { return sound.failed(); }},
      {'w', "-w : write a CSW pulse image of each recording (name.csw)\n", &csw.enabled, nullptr, &csw.tape(),
       &csw.signal(), nullptr, false, [&] { return csw.failed(); }},
      {'p', "-p : write a report page of each recording (name.html, name.json)\n", &reports.enabled,
       &reports.tape(), &reports.take(), nullptr, &reports.samples(), false, [&] { return reports.failed(); }},
  };
  std::vector<const char*> helpLines;
  for (char letter : kHelpOrder) {
    if (letter == 'd') helpLines.push_back(kDebugHelp);
    if (letter == 'r') helpLines.push_back(kRecoveryHelp);
    if (letter == 'm') helpLines.push_back(kTakesHelp);
    for (const OutputRow& row : rows)
      if (row.letter == letter) helpLines.push_back(row.help);
  }
  const std::string help = helpText(helpLines);
  auto printHelp = [&] {
    listing << help;
    listing.flush();
  };
  // The listing comes first: the line of a block before the messages of
  // saving it.
  Listing listed(listing, help);
  rows.insert(rows.begin(), {'\0', "", nullptr, &cassetteFiles, nullptr, nullptr, nullptr, false, [] { return false; }});
  rows.insert(rows.begin(), {'\0', "", nullptr, &listed, nullptr, nullptr, nullptr, false, [] { return false; }});

  if (args.empty()) {
    printHelp();
    return 0;
  }
  // --help and --version answer at once, wherever they stand.
  for (const std::string& arg : args) {
    if (arg == "--help") {
      printHelp();
      return 0;
    }
    if (arg == "--version") {
      listing << "wexlor " << kVersion << std::endl;
      return 0;
    }
  }

  RecordingReader reader(decoder, channels.standardInput, errors, debug);
  bool failed = false;

  // A switch takes effect at once, and stays in force.
  auto apply = [&](const std::string& arg) {
    char letter = arg.size() > 1 ? arg[1] : '\0';
    for (OutputRow& row : rows)
      if (row.enabled && row.letter == letter) {
        *row.enabled = switchValue(arg);
        return;
      }
    switch (letter) {
      case 'r':
        reader.recovery = switchValue(arg);
        break;
      case 'd':
        if (!debug.rdbuf()) debug.rdbuf(channels.openConsole());
        break;
      case '?':
      case 'h':
        printHelp();
        break;
      default:
        errors << "unknown switch " << arg << std::endl;
        printHelp();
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
      Wiring wiring(rows);
      if (!reader.decode(arg, wiring.sinks())) failed = true;
      continue;
    }
    if (!isTakes(arg)) {
      apply(arg);
      continue;
    }
    if (!switchValue(arg)) continue;  // -m- outside a group
    // The takes up to -m-, the next -m or the end. The group gives one
    // result, so the switches anywhere in it take effect before it is read.
    std::vector<std::string> takes, switches;
    for (; i + 1 < args.size() && !isTakes(args[i + 1]); ++i)
      (isRecording(args[i + 1]) ? takes : switches).push_back(args[i + 1]);
    if (i + 1 < args.size() && !switchValue(args[i + 1])) ++i;  // -m- ends the group
    for (const std::string& arg : switches) apply(arg);
    if (!takes.empty()) {
      Wiring wiring(rows);
      if (!reader.decodeTakes(takes, wiring.sinks())) failed = true;
    }
  }
  for (const OutputRow& row : rows) failed |= row.finish();
  return failed ? 1 : 0;
}
