#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "decoder/blocks/tape_events.h"
#include "decoder/front/host_files.h"

// A cassette file of the run, as its blocks join it, and the host file it
// is saved as.
struct HostFile {
  std::string cassetteName;
  std::string hostName;  // as named when it began
  std::string savedAs;   // where it ended up: hostName, or a copy's name
  long lastBlock = -1;   // the number of the last block it holds
  bool ended = false;    // its last block (flagged so) joined it
  bool gaps = false;     // blocks before one it holds are missing
  bool doubtful = false;  // a block of it failed a checksum
  uint32_t load = 0, exec = 0;  // of its first block
  uint32_t length = 0;          // the bytes of its blocks
  bool locked = false;          // by the flag of its latest block
  // Read whole: every block from 0 to the last, every checksum holding.
  bool complete() const { return ended && !gaps && !doubtful; }
};

// Which host file each block of the run joins, for the outputs that save,
// catalogue and report the files (whether or not files are saved, so the
// catalogue names the host file -s would write).
//
// A block numbered above 0 joins the latest cassette file of its name when
// that file has not ended and the block's number is above its last one;
// otherwise, and for every block 0, it begins a cassette file of its own.
// A block whose header checksum failed may have its name or number wrong:
// it joins only the file it directly follows, else it begins one. The
// first cassette file of a host name in the run keeps the name; later ones
// get the first free NAME~1, NAME~2, ... (see HostNames). Load and
// execution addresses do not split a file: protected loaders change them
// inside one. A file ends with its recording.
class CassetteFiles : public TapeHandler {
 public:
  void on(const BlockRead& read) override;
  void on(const RecordingEnd& end) override;

  // What the latest block joined (nothing after a recording's end).
  struct Joined {
    HostFile* file = nullptr;
    std::size_t index = 0;  // of the file, in the run
    bool begins = false;    // the block begins it
    // Blocks missing just before the block, from and to; from > to when
    // none are.
    long missingFrom = 0, missingTo = -1;
  };
  const Joined& latest() const { return latest_; }

  // The files of the run, in the order they began; each keeps its place.
  std::deque<HostFile>& files() { return files_; }
  const std::deque<HostFile>& files() const { return files_; }
  HostNames& names() { return names_; }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The latest file of the name that began in this recording, or kNone.
  std::size_t latestOfName(const std::string& cassetteName) const;

  std::deque<HostFile> files_;
  HostNames names_;
  Joined latest_;
  std::size_t firstOpen_ = 0;  // the first file of the recording being read
};
