#include "decoder/input/sound_pipe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

sf_count_t PipeSource::read(void* out, sf_count_t count) {
  auto* bytes = static_cast<char*>(out);
  sf_count_t done = 0;
  if (position_ >= keptFrom_ && position_ < streamEnd()) {
    done = std::min(count, streamEnd() - position_);
    std::memcpy(bytes, kept_.data() + (position_ - keptFrom_), static_cast<std::size_t>(done));
    position_ += done;
    if (!opening_) dropBeforePosition();
  }
  // Only a read that goes on from the end of what was taken from the stream
  // takes more; one that jumps ahead of it, or back past what was dropped,
  // finds nothing.
  if (done < count && position_ == streamEnd()) {
    sf_count_t got = rest_.sgetn(bytes + done, static_cast<std::streamsize>(count - done));
    if (opening_)
      kept_.insert(kept_.end(), bytes + done, bytes + done + got);
    else
      keptFrom_ += got;
    position_ += got;
    done += got;
  }
  return done;
}

sf_count_t PipeSource::seek(sf_count_t offset, int whence) {
  sf_count_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? position_ + offset : -1;
  if (target < 0) return -1;  // the end of a pipe is not known
  position_ = target;
  return position_;
}

void PipeSource::dropBeforePosition() {
  sf_count_t drop = std::clamp<sf_count_t>(position_ - keptFrom_, 0, static_cast<sf_count_t>(kept_.size()));
  kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(drop));
  keptFrom_ += drop;
}
