#pragma once

#include <sndfile.h>

#include <streambuf>
#include <string>
#include <vector>

// libsndfile's virtual I/O over a stream that cannot seek, such as a pipe:
// the bytes already read for recognising the file, then the rest of the
// stream. While the file is opened every byte read is kept, so the header
// parser can go back; a jump ahead of what has been read (the parser looking
// for chunks after the data) finds the end of the file there instead of
// consuming the data. Once open, bytes pass through and nothing is kept.
class PipeSource {
 public:
  PipeSource(const std::string& prefix, std::streambuf& rest)
      : kept_(prefix.begin(), prefix.end()), rest_(rest) {}

  // The file is open: from now on nothing before the position is needed.
  void opened() {
    opening_ = false;
    dropBeforePosition();
  }

  sf_count_t read(void* out, sf_count_t count);
  sf_count_t seek(sf_count_t offset, int whence);
  sf_count_t tell() const { return position_; }

 private:
  sf_count_t streamEnd() const { return keptFrom_ + static_cast<sf_count_t>(kept_.size()); }
  void dropBeforePosition();

  std::vector<char> kept_;   // bytes taken from the stream, from keptFrom_ on
  sf_count_t keptFrom_ = 0;
  sf_count_t position_ = 0;  // where libsndfile reads next
  bool opening_ = true;
  std::streambuf& rest_;
};
