#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "decoder/blocks/tape_events.h"
#include "decoder/front/cassette_files.h"
#include "decoder/front/image_files.h"

namespace report {
class Collector;
struct Model;
}  // namespace report

// The tape report (-p): for each recording, or each group of takes, a page
// to look at, <stem>.html, and its facts as data, <stem>.json, in the
// output folder, named, refused and written like the images (both or
// neither). The page is XHTML with inline SVG and CSS and nothing from
// elsewhere: a summary, the cassette files and which of their blocks are
// missing, a timeline of each take with every block at its time and the
// level below it, and a close-up of every block not read cleanly, with its
// waveform as recorded, its bit cells, the reason it failed and the likely
// cause where the signal shows one.
//
// Positions are given as an audio editor shows them: the sample within the
// recording, counting from 0, and its time at the recording's rate (the
// file's, or the one its leader implies).
class Reports {
 public:
  // Messages go to the error stream, which must outlive this object, as
  // must the files, which tell the host file each block was saved to.
  Reports(std::ostream& errors, const CassetteFiles& files, std::filesystem::path folder = {},
          TemporaryNamer temporaryName = randomTemporaryNames(".wexlor-"));
  ~Reports();

  bool enabled = false;

  // Each take as it is decoded (a recording of its own is one take), its
  // samples and their level, and what came of the tape (under -m the merged
  // tape), after which the report is written. A recording of its own goes to
  // take() and then tape().
  TapeSink& take();
  SignalSink& samples();
  TapeSink& tape();

  bool failed() const { return html_.failed() || json_.failed(); }

 private:
  void write(report::Model& model);

  ImageFiles html_, json_;
  std::unique_ptr<report::Collector> collector_;
};
