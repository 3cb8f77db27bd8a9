// wexlor: decodes a raw recording of a BBC Micro cassette into its blocks.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "decoder/front/run_decoder.h"

namespace {

// The console device for the log. Where none can be opened (no terminal, as
// under a batch job), the log goes to standard error rather than nowhere.
std::streambuf* openConsole() {
  static std::filebuf console;
#ifdef _WIN32
  const char* device = "con";
#else
  const char* device = "/dev/tty";
#endif
  if (console.open(device, std::ios::out)) return &console;
  return std::cerr.rdbuf();
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::cerr.tie(&std::cout);
  std::vector<std::string> args(argv + 1, argv + argc);
#ifdef _WIN32
  // A recording on standard input is bytes, not text.
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  DecoderChannels channels{std::cout, std::cerr, openConsole, &std::cin};
  int status = runDecoder(args, channels);
  std::cout.flush();
  return status;
}
