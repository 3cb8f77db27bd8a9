#pragma once

#include <sndfile.h>

#include <string>

// libsndfile, loaded when the first sound file is met, not at start: it
// brings a dozen codec libraries with it, which would add a megabyte to
// every run on raw samples, and a machine without it still reads those.
struct SndfileLibrary {
  decltype(&::sf_open) open = nullptr;
  decltype(&::sf_open_virtual) openVirtual = nullptr;
  decltype(&::sf_close) close = nullptr;
  decltype(&::sf_strerror) strerror = nullptr;
  decltype(&::sf_error) error = nullptr;
  decltype(&::sf_readf_short) readShort = nullptr;
  decltype(&::sf_readf_int) readInt = nullptr;
  decltype(&::sf_readf_float) readFloat = nullptr;
  decltype(&::sf_writef_short) writeShort = nullptr;
  std::string failure;  // why it could not be loaded
};

// The library, loaded at the first call; its failure says why not.
const SndfileLibrary& sndfileLibrary();

// The table of a libsndfile linked into the program (the Windows and the
// browser builds), opening paths with `open`.
inline SndfileLibrary linkedSndfile(decltype(&::sf_open) open) {
  SndfileLibrary lib;
  lib.open = open;
  lib.openVirtual = sf_open_virtual;
  lib.close = sf_close;
  lib.strerror = sf_strerror;
  lib.error = sf_error;
  lib.readShort = sf_readf_short;
  lib.readInt = sf_readf_int;
  lib.readFloat = sf_readf_float;
  lib.writeShort = sf_writef_short;
  return lib;
}
