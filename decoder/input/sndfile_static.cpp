// The Windows build: libsndfile and its codecs are linked into the .exe
// (built by scripts/windows-sndfile.sh), so there is nothing to load.
#include <windows.h>
// sf_wchar_open: the path as the rest of the program opens files, in UTF-16.
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#include "decoder/input/sndfile_library.h"

#include <filesystem>

namespace {

SNDFILE* openWide(const char* path, int mode, SF_INFO* info) {
  return sf_wchar_open(std::filesystem::path(path).wstring().c_str(), mode, info);
}

}  // namespace

const SndfileLibrary& sndfileLibrary() {
  static const SndfileLibrary linked = linkedSndfile(openWide);
  return linked;
}
