/*
 * Builds the help text: a fixed banner with the version taken from the WEXLOR_VERSION macro, a
 * description of what can be decoded, the switch lines the caller passes, and a closing line for
 * -? and -h.
 */
#include "decoder/front/help.h"

const char kVersion[] = WEXLOR_VERSION;

std::string helpText(const std::vector<const char*>& switches) {
  std::string text = std::string("Wexlor - version ") + kVersion + "\n\n" +
                     "Decodes an unsigned 8-bit mono 22-44 kHz raw tape sample into data blocks.\n"
                     "By default, blocks are *not* saved (i.e. equivalent to *CAT)\n"
                     ".Pressing any key will abort decoding before end of file.\n"
                     "\n"
                     "Parameters:\n"
                     "filename : sample file to decode\n"
                     "     (a raw recording, a WAV, FLAC or AIFF file, a UEF or CSW tape image,\n      or - for standard input)\n";
  // Each entry is appended exactly as given, so it must carry its own line ending. An empty vector
  // leaves only the banner and the -?/-h line.
  for (const char* lines : switches) text += lines;
  return text + "-?,-h : this help text\n";
}
