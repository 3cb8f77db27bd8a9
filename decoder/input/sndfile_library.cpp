/*
 * Loads libsndfile at run time, trying three file names in turn, and looks up the functions the
 * decoder calls. A function-local static makes this happen once, on the first call, with every
 * caller sharing the result.
 */
#include "decoder/input/sndfile_library.h"

#include <dlfcn.h>

#include <type_traits>

const SndfileLibrary& sndfileLibrary() {
  static const SndfileLibrary loaded = [] {
    SndfileLibrary lib;
    void* handle = nullptr;
    for (const char* name : {"libsndfile.so.1", "libsndfile.1.dylib", "libsndfile.so"})
      if ((handle = dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
    if (!handle) {
      const char* reason = dlerror();
      lib.failure = std::string("libsndfile cannot be loaded: ") + (reason ? reason : "not found");
      return lib;
    }
    // Casts dlsym's pointer to the member's own type; a missing symbol leaves that member null,
    // and failure names only the first one missing.
    auto find = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
      if (!function && lib.failure.empty()) lib.failure = std::string("libsndfile lacks ") + name;
    };
    find(lib.open, "sf_open");
    find(lib.openVirtual, "sf_open_virtual");
    find(lib.close, "sf_close");
    find(lib.strerror, "sf_strerror");
    find(lib.error, "sf_error");
    find(lib.readShort, "sf_readf_short");
    find(lib.readInt, "sf_readf_int");
    find(lib.readFloat, "sf_readf_float");
    find(lib.writeShort, "sf_writef_short");
    return lib;
  }();
  return loaded;
}
