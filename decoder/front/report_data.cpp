/*
 * Renders a report Model as JSON by hand, into a string stream. The output holds the recording;
 * each take with its rate, length, level, and leader and silence stretches; each block with its
 * state, reason and repaired bits; and each cassette file with its block numbers, missing runs,
 * bad blocks and checksum errors. Positions go through the take's sample() before output, and
 * every string goes through json(), so it is quoted and escaped.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "decoder/front/page_text.h"
#include "decoder/front/report_model.h"

namespace report {

std::string data(const Model& model) {
  std::ostringstream out;
  out << "{\n  \"version\": 1,\n  \"recording\": " << json(model.start.name) << ",\n  \"takes\": [";
  for (std::size_t t = 0; t < model.takes.size(); ++t) {
    const TakeData& take = model.takes[t];
    int rate = take.rate();
    double offset = 0;
    offset = take.dcOffset();
    char dc[32];
    // Offsets smaller than 0.005 in size print as 0.00, so a tiny negative offset never shows as
    // "-0.00".
    std::snprintf(dc, sizeof dc, "%.2f", std::fabs(offset) < 0.005 ? 0.0 : offset);
    // A comma goes before every element but the first, which keeps each array valid JSON.
    out << (t ? "," : "") << "\n    {\"name\": " << json(take.start.name) << ", \"channel\": " << take.start.channel
        << ", \"input\": " << json(inputName(take.start.input)) << ", \"format\": " << json(take.start.format)
        << ", \"sampleRate\": " << rate << ", \"samples\": " << take.sample(take.end)
        << ", \"length\": " << json(timeOf(take.sample(take.end), rate));
    // A UEF image has no signal, so no level.
    if (take.start.input == InputKind::Uef)
      out << ", \"leaderPeakToPeak\": null, \"dcOffset\": null";
    else
      out << ", \"leaderPeakToPeak\": " << take.leaderLevel << ", \"dcOffset\": " << dc;
    // Only leaders and silences go into a take's timeline here.
    out << ",\n     \"timeline\": [";
    // Its leaders and silences; its blocks are among the tape's.
    bool first = true;
    for (const Element& e : take.timeline) {
      if (e.kind != Element::Kind::Tone && e.kind != Element::Kind::Silence) continue;
      out << (first ? "" : ",") << "\n      {\"kind\":" << json(e.kind == Element::Kind::Tone ? "leader" : "silence")
          << ",\"from\":" << take.sample(e.from) << ",\"to\":" << take.sample(e.to) << "}";
      first = false;
    }
    out << "]}";
  }
  out << "\n  ],\n  \"blocks\": [";
  for (std::size_t i = 0; i < model.items.size(); ++i) {
    const ResultItem& item = model.items[i];
    const Block& b = item.block;
    // A block's take index is clamped to the last take. With no takes, the rate falls back to
    // 44100 and positions are written as they are.
    std::size_t takeIndex = std::min<std::size_t>(static_cast<std::size_t>(b.take), model.takes.empty() ? 0 : model.takes.size() - 1);
    const TakeData* take = model.takes.empty() ? nullptr : &model.takes[takeIndex];
    int rate = take ? take->rate() : 44100;
    auto sample = [&](int64_t p) { return take ? take->sample(p) : p; };
    std::string cause;
    // A close-up of the same take supplies the cause when its mark is the block's end or its span
    // overlaps the block. If several match, the last one wins.
    for (const CloseUp& c : model.closeUps)
      if (c.take == takeIndex && (c.mark == item.to || (c.from <= item.to && c.to >= item.from))) cause = c.cause;
    // take is written counting from 1.
    out << (i ? "," : "") << "\n    {\"name\": " << json(b.nameText()) << ", \"number\": " << b.number << ", \"load\": " << json(hex(b.load)) << ", \"exec\": " << json(hex(b.exec))
        << ", \"length\": " << b.length << ", \"flag\": " << unsigned{b.flag} << ", \"take\": " << takeIndex + 1
        << ", \"state\": " << json(std::string(lookOf(item.state).words)) << ", \"from\": " << sample(item.from) << ", \"to\": " << sample(item.to)
        << ", \"time\": " << json(timeOf(sample(item.from), rate)) << ", \"reason\": "
        << (item.reason.empty() ? "null" : json(item.reason)) << ", \"cause\": " << (cause.empty() ? "null" : json(cause))
        << ", \"repairedBits\": [";
    for (std::size_t r = 0; r < b.repairs.size(); ++r)
      out << (r ? ", " : "") << "{\"header\": " << (b.repairs[r].header ? "true" : "false") << ", \"byte\": " << b.repairs[r].byte
          << ", \"bit\": " << b.repairs[r].bit << ", \"sample\": " << sample(b.repairs[r].at) << "}";
    out << "]}";
  }
  out << "\n  ],\n  \"files\": [";
  std::vector<File> list = model.files();
  for (std::size_t f = 0; f < list.size(); ++f) {
    const File& file = list[f];
    out << (f ? "," : "") << "\n    {\"name\": " << json(file.name) << ", \"hostName\": "
        << (file.saved ? json(file.savedAs) : "null");
    if (file.saved) out << ", \"load\": " << file.load << ", \"exec\": " << file.exec << ", \"length\": " << file.length;
    out << ", \"blocks\": [";
    for (std::size_t n = 0; n < file.blocks.size(); ++n) {
      out << (n ? ", " : "");
      // A block whose number was not read is held as a negative number and written as null.
      if (file.blocks[n] < 0)
        out << "null";
      else
        out << file.blocks[n];
    }
    std::string missing = list[f].missing();
    // complete is false whenever missing() is non-empty, which includes the case where only the
    // last block is unknown. In that case no missing key is written.
    out << "], \"complete\": " << (missing.empty() ? "true" : "false");
    // What is wrong with it, where something is: an hour's tape holds
    // thousands of files.
    std::vector<std::pair<unsigned, unsigned>> runs = list[f].missingRuns();
    // The missing, bad and checksumErrors keys appear only when they are non-empty.
    if (!runs.empty()) {
      out << ", \"missing\": [";
      for (std::size_t r = 0; r < runs.size(); ++r)
        out << (r ? ", " : "") << "{\"from\": " << runs[r].first << ", \"to\": " << runs[r].second << "}";
      out << "]";
    }
    std::vector<unsigned> bad = list[f].bad();
    if (!bad.empty()) {
      out << ", \"bad\": [";
      for (std::size_t b = 0; b < bad.size(); ++b) out << (b ? ", " : "") << bad[b];
      out << "]";
    }
    std::vector<unsigned> errors = list[f].checksumErrors();
    if (!errors.empty()) {
      out << ", \"checksumErrors\": [";
      for (std::size_t e = 0; e < errors.size(); ++e) out << (e ? ", " : "") << errors[e];
      out << "]";
    }
    out << "}";
  }
  out << "\n  ]\n}\n";
  return out.str();
}

}  // namespace report
