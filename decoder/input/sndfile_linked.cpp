// The browser build: libsndfile is linked in (built by scripts/web-deps.sh),
// so there is nothing to load.
#include "decoder/input/sndfile_library.h"

const SndfileLibrary& sndfileLibrary() {
  static const SndfileLibrary linked = [] {
    SndfileLibrary lib;
    lib.open = sf_open;
    lib.openVirtual = sf_open_virtual;
    lib.close = sf_close;
    lib.strerror = sf_strerror;
    lib.error = sf_error;
    lib.readShort = sf_readf_short;
    lib.readInt = sf_readf_int;
    lib.readFloat = sf_readf_float;
    lib.writeShort = sf_writef_short;
    return lib;
  }();
  return linked;
}
