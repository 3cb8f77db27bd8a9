/*
 * Builds the report page from a Model, only reading it, and writes all of it into one string
 * stream that is returned. A style sheet gives each state in kStates a class, so that the
 * timeline's shapes and the tables' text share colours. Below it come counts of the tape's items
 * by state, a table of the cassette files that Model::files() works out, and for each take a table
 * of facts with an SVG timeline and its level. Last comes a close-up for each CloseUp, drawn from
 * the samples and bit cells it holds.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "decoder/front/help.h"
#include "decoder/front/page_text.h"
#include "decoder/front/report_model.h"

namespace report {

std::string page(const Model& model) {
  std::ostringstream out;
  std::string title = "Tape report: " + xml(model.start.name);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
      << "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n<meta charset=\"UTF-8\"/>\n<title>" << title
      << "</title>\n<style>\n"
      << "body{font-family:sans-serif;margin:1.5em;color:#222}table{border-collapse:collapse;margin:0.5em 0}"
      << "td,th{border:1px solid #ccc;padding:0.2em 0.6em;text-align:left}th{background:#f3f3f3}"
      << ".key span{display:inline-block;width:0.9em;height:0.9em;margin:0 0.3em 0 1em;vertical-align:middle}"
      << ".closeup{margin:1em 0;page-break-inside:avoid}svg{display:block}\n";
  // Each class fills SVG shapes and colours text inside table cells, so the timeline's rects and
  // the file table's spans take the same colour for a state.
  for (const StateLook& look : kStates)
    out << "." << classOf(look.state) << "{fill:" << look.colour << "}td ." << classOf(look.state) << "{color:"
        << look.colour << "}";
  out << "\n</style>\n</head>\n<body>\n<h1>" << title << "</h1>\n";
  // The first count goes by cleanly(); each of the others matches one state exactly.
  int counts[4] = {0, 0, 0, 0};  // read, checksum error, bad, repaired
  for (const ResultItem& item : model.items) {
    if (cleanly(item.state)) ++counts[0];
    if (item.state == State::ChecksumError) ++counts[1];
    if (item.state == State::Bad) ++counts[2];
    if (item.state == State::Repaired) ++counts[3];
  }
  out << "<table class=\"summary\">\n<tr><th>blocks read cleanly</th><td>" << counts[0] << "</td></tr>\n"
      << "<tr><th>with a checksum error</th><td>" << counts[1] << "</td></tr>\n"
      << "<tr><th>bad</th><td>" << counts[2] << "</td></tr>\n"
      << "<tr><th>repaired</th><td>" << counts[3] << "</td></tr>\n</table>\n";
  out << "<h2>Files</h2>\n<table>\n<tr><th>name</th><th>blocks</th><th>complete</th><th>saved as</th><th>load</th>"
      << "<th>exec</th><th>length</th></tr>\n";
  for (const File& f : model.files()) {
    // A block not read cleanly in the colour of what became of it, as on
    // the timeline; so is a file with blocks missing or bad.
    std::string blocks;
    // Clean text stays plain; any other text is wrapped in a span whose class colours it as the
    // style sheet sets.
    auto coloured = [](const std::string& text, State state) {
      return cleanly(state) ? text : "<span class=\"" + classOf(state) + "\">" + text + "</span>";
    };
    // Block numbers are written in hexadecimal and separated by spaces; a number stored as -1
    // shows as "?".
    for (std::size_t i = 0; i < f.blocks.size(); ++i)
      blocks += (i ? " " : "") + coloured(f.blocks[i] < 0 ? "?" : hex(static_cast<uint32_t>(f.blocks[i])), f.states[i]);
    // A file with any block missing or bad takes the colour of Bad, else one with a checksum error
    // takes that of ChecksumError.
    State file = !f.missing().empty() ? State::Bad : !f.checksumErrors().empty() ? State::ChecksumError : State::Read;
    out << "<tr><td>" << xml(f.name) << "</td><td>" << blocks << "</td><td>" << coloured(xml(f.summary()), file)
        << "</td>";
    // An unsaved file still gets four cells, so that the columns stay in line.
    if (f.saved)
      out << "<td>" << xml(f.savedAs) << "</td><td>" << hex(f.load) << "</td><td>" << hex(f.exec) << "</td><td>"
          << hex(f.length) << "</td></tr>\n";
    else
      out << "<td>not saved: no block of it was read</td><td></td><td></td><td></td></tr>\n";
  }
  out << "</table>\n<p class=\"key\">";
  for (const StateLook& look : kStates) out << "<span style=\"background:" << look.colour << "\"></span>" << look.words;
  out << "</p>\n";
  for (std::size_t t = 0; t < model.takes.size(); ++t) {
    const TakeData& take = model.takes[t];
    int rate = take.rate();
    // At least one sample, so that x() and the tick positions never divide by zero.
    int64_t length = std::max<int64_t>(1, take.sample(take.end) );
    double level = 0, offset = 0;
    offset = take.dcOffset();
    // Codes out of 255: a leader of 204 codes peak to peak is 0.8, printed as "80 %".
    level = take.leaderLevel / 255.0;
    out << "<h2>Take " << t + 1 << ": " << xml(take.start.name) << ", channel " << take.start.channel << "</h2>\n"
        << "<table>\n<tr><th>format</th><td>" << xml(take.start.format) << "</td></tr>\n"
        << "<tr><th>sample rate</th><td>" << rate << " Hz" << (take.start.sampleRate > 0 ? "" : " (from the leader)")
        << "</td></tr>\n<tr><th>length</th><td>" << timeOf(length, rate) << " (" << length << " samples)</td></tr>\n";
    char text[64];
    // A tape image has no signal level and no DC offset rows.
    if (take.start.input == InputKind::Uef) {
      out << "<tr><th>signal level</th><td>none: a tape image holds the tape's bytes, not its signal</td></tr>\n"
          << "</table>\n";
    } else {
      std::snprintf(text, sizeof text, "%.0f %% of full scale (peak to peak, leader)", 100 * level);
      out << "<tr><th>signal level</th><td>" << text << "</td></tr>\n";
      // A small negative offset would print as "-0.0"; anything within 0.05 of zero prints as
      // "+0.0" instead.
      std::snprintf(text, sizeof text, "%+.1f codes", std::fabs(offset) < 0.05 ? 0.0 : offset);
      out << "<tr><th>DC offset</th><td>" << text << "</td></tr>\n</table>\n";
    }
    // The timeline: elements along the top, the level below.
    const int height = 150, top = 20, bar = 40, levelTop = 75, levelHeight = 50, axisTop = 128;
    // Maps a position to its sample, clamped to 0..length, then scaled to the 1000-pixel width:
    // with 2000 samples, sample 500 lands at 250.
    auto x = [&](int64_t position) {
      return static_cast<double>(std::clamp<int64_t>(take.sample(position), 0, length)) * kTimelineWidth /
             static_cast<double>(length);
    };
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kTimelineWidth << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << kTimelineWidth << " " << height << "\">\n"
        << "<rect x=\"0\" y=\"" << top << "\" width=\"" << kTimelineWidth << "\" height=\"" << bar
        << "\" fill=\"#fafafa\" stroke=\"#ddd\"/>\n";
    for (const Element& e : take.timeline) {
      // At least a pixel wide, so that a very short element still shows.
      double a = x(e.from), w = std::max(1.0, x(e.to) - a);
      // Tones and silences are drawn as a band in the middle third of the bar, and blocks and
      // attempts fill the whole bar: with top 20 and bar 40 the band starts at y 33 and is 13
      // high.
      bool stretch = e.kind == Element::Kind::Tone || e.kind == Element::Kind::Silence;
      char geometry[96];
      std::snprintf(geometry, sizeof geometry, "x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"", static_cast<int>(a),
                    stretch ? top + bar / 3 : top, std::max(1, static_cast<int>(w + 0.5)), stretch ? bar / 3 : bar);
      std::string state(lookOf(e.state).words);
      out << "<rect class=\"" << (stretch ? "" : "block ") << classOf(e.state) << "\" " << geometry << "><title>"
          << xml(e.label.empty() ? state : e.label + ": " + state) << " at " << timeOf(take.sample(e.from), rate)
          << ", sample " << take.sample(e.from) << "</title></rect>\n";
      // A block's label is written above the bar only when it is short and its rect is wide enough
      // to hold it.
      if (e.kind == Element::Kind::Block && !e.label.empty() && e.label.size() < 14 && w > 30)
        out << "<text x=\"" << a << "\" y=\"" << top - 4 << "\" font-size=\"9\">" << xml(e.label) << "</text>\n";
    }
    // The level: the highest and the lowest peak-to-peak in each of
    // kLevelPoints stretches, so that a dropout shows.
    std::vector<int> highest(kLevelPoints, -1), lowest(kLevelPoints, -1);
    for (const LevelSpan& l : take.levels) {
      // Each stretch is 2 pixels wide; the clamp keeps a span that starts at the very end (x =
      // 1000) in the last stretch, 499.
      auto i = static_cast<std::size_t>(std::clamp<double>(x(l.from) * kLevelPoints / kTimelineWidth, 0, kLevelPoints - 1));
      highest[i] = std::max(highest[i], l.peakToPeak);
      // -1 marks a stretch no span has reached, so the first span's lowest is taken as it is.
      lowest[i] = lowest[i] < 0 ? l.lowestPeakToPeak : std::min(lowest[i], l.lowestPeakToPeak);
    }
    // Where a stretch of the level spans more than one point, it holds.
    for (std::size_t i = 0; i < highest.size(); ++i)
      if (highest[i] < 0) {
        // A stretch with no span of its own repeats the one before it, and leading empty stretches
        // draw at 0, so the line has no gaps.
        highest[i] = i > 0 ? highest[i - 1] : 0;
        lowest[i] = i > 0 ? lowest[i - 1] : 0;
      }
    // The time axis.
    double seconds = static_cast<double>(length) / rate, step = tickStep(seconds);
    out << "<line x1=\"0\" y1=\"" << axisTop << "\" x2=\"" << kTimelineWidth << "\" y2=\"" << axisTop
        << "\" stroke=\"#90a4ae\"/>\n";
    for (double tick = 0; tick <= seconds; tick += step) {
      // A tick's pixel is its sample, tick × rate, on the same scale that x() uses.
      int px = static_cast<int>(tick * rate * kTimelineWidth / static_cast<double>(length));
      out << "<line x1=\"" << px << "\" y1=\"" << axisTop << "\" x2=\"" << px << "\" y2=\"" << axisTop + 5
          << "\" stroke=\"#90a4ae\"/><text x=\"" << px + 2 << "\" y=\"" << axisTop + 16 << "\" font-size=\"9\">"
          << tickLabel(tick) << "</text>\n";
    }
    // Two lines from the same stretches: the darker one for the highest peak-to-peak, the lighter
    // one for the lowest.
    for (const auto* points : {&highest, &lowest}) {
      out << "<polyline fill=\"none\" stroke=\"" << (points == &highest ? "#546e7a" : "#b0bec5") << "\" points=\"";
      // The x step is 2 pixels; y runs from 125 for a level of 0 up to 75 for 255.
      for (int i = 0; i < kLevelPoints; ++i)
        out << (i ? " " : "") << i * kTimelineWidth / kLevelPoints << ","
            << levelTop + levelHeight - (*points)[static_cast<std::size_t>(i)] * levelHeight / 255;
      out << "\"><title>signal level, peak to peak: the " << (points == &highest ? "highest" : "lowest")
          << " in each stretch</title></polyline>\n";
    }
    out << "</svg>\n";
  }
  if (!model.closeUps.empty()) out << "<h2>Blocks not read cleanly</h2>\n";
  bool imageNoted = false;
  for (const CloseUp& c : model.closeUps) {
    // c.take indexes model.takes, so each close-up must name a take in the model.
    const TakeData& take = model.takes[c.take];
    // The note is written once, however many close-ups come from an image; all such close-ups are
    // skipped.
    if (take.start.input == InputKind::Uef) {
      // Its blocks are as the image holds them: there is no waveform to
      // show where they went wrong.
      if (!imageNoted)
        out << "<p>A tape image has no waveform to show in close-ups: its blocks stand as the image holds them. "
               "They are in the timeline above.</p>\n";
      imageNoted = true;
      continue;
    }
    int rate = take.rate();
    // The take is named only when the tape has more than one.
    out << "<div class=\"closeup\">\n<p><b>" << xml(c.what) << "</b>" << (model.takes.size() > 1 ? ", take " + std::to_string(c.take + 1) : "")
        << " at " << timeOf(take.sample(c.mark), rate) << ", sample " << take.sample(c.mark) << ": " << xml(c.reason);
    if (!c.cause.empty()) out << "; likely cause: " << xml(c.cause);
    out << "</p>\n";
    if (!c.note.empty()) out << "<p>" << xml(c.note) << "</p>\n";
    const int width = 4 * kCloseUpColumns, height = 120;
    // At least one sample, so that cx() never divides by zero.
    int64_t span = std::max<int64_t>(1, c.to - c.from);
    auto cx = [&](double position) { return (position - static_cast<double>(c.from)) * width / static_cast<double>(span); };
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << " " << height << "\">\n";
    // The bit cells: a line where each begins, the bit read in it above.
    if (!c.cells.empty()) {
      std::ostringstream lines, bits;
      for (const CloseUp::Cell& cell : c.cells) {
        int a = static_cast<int>(cx(static_cast<double>(cell.from))), b = static_cast<int>(cx(static_cast<double>(cell.to)));
        // A cell wholly outside the view is skipped; the line for one that begins before the view
        // is left out, while its bit is still shown.
        if (b <= 0 || a >= width) continue;
        if (a >= 0) lines << "M" << a << " 0V" << height;
        // The bit is centred on the visible part of its cell, shifted 3 pixels left to centre the
        // glyph.
        bits << "<tspan x=\"" << (std::max(a, 0) + std::min(b, width)) / 2 - 3 << "\">" << cell.bit << "</tspan>";
      }
      out << "<path d=\"" << lines.str() << "\" stroke=\"#c5cae9\"/>\n<text y=\"12\" font-size=\"10\">" << bits.str()
          << "</text>\n";
    }
    out << "<polyline fill=\"none\" stroke=\"#263238\" points=\"";
    // Each column is plotted at its centre; y is 20 for 255 and 115 for 0.
    std::size_t columns = c.low.size();
    for (std::size_t col = 0; col < columns; ++col) {
      int px = static_cast<int>((static_cast<double>(col) + 0.5) * width / static_cast<double>(columns));
      out << (col ? " " : "") << px << "," << 20 + (255 - c.high[col]) * 95 / 255;
      // When a column holds a range, a second point at the same x draws a vertical stroke from its
      // highest to its lowest sample.
      if (c.low[col] != c.high[col]) out << " " << px << "," << 20 + (255 - c.low[col]) * 95 / 255;
    }
    // A red line marks where reading failed or the bit looked at, with its time and sample as a
    // tooltip.
    out << "\"/>\n<line x1=\"" << cx(static_cast<double>(c.mark)) << "\" y1=\"0\" x2=\"" << cx(static_cast<double>(c.mark))
        << "\" y2=\"" << height << "\" stroke=\"#e53935\"><title>" << timeOf(take.sample(c.mark), rate) << ", sample "
        << take.sample(c.mark) << "</title></line>\n</svg>\n</div>\n";
  }
  out << "<p>Made by wexlor " << xml(kVersion) << ".</p>\n</body>\n</html>\n";
  return out.str();
}

}  // namespace report
