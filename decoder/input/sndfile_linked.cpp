// The browser build: libsndfile is linked in (built by scripts/web-deps.sh),
// so there is nothing to load.
#include "decoder/input/sndfile_library.h"

const SndfileLibrary& sndfileLibrary() {
  static const SndfileLibrary linked = linkedSndfile(sf_open);
  return linked;
}
