#include "decoder/front/help.h"

#include <ostream>

const char kVersion[] = WEXLOR_VERSION;

void printHelp(std::ostream& out) {
  out << "Wexlor - version " << kVersion << std::endl;
  out << std::endl;
  out << "Decodes an unsigned 8-bit mono 22-44 kHz raw tape sample into data blocks.\n"
         "By default, blocks are *not* saved (i.e. equivalent to *CAT)\n"
         ".Pressing any key will abort decoding before end of file.\n"
         "\n"
         "Parameters:\n"
         "filename : sample file to decode\n"
         "     (a raw recording, a WAV, FLAC or AIFF file, or - for standard input)\n"
         "-c : append file info to __CATALOG__ (Vendral style)\n"
         "     (You will probably need the load and exec addresses anyway!)\n"
         "-d : enable verbose debugging and error messages\n"
         "     (You don't want this unless you get CRC errors.)\n"
         "-r : recovery reader for worn or noisy tapes (slower)\n"
         "-m : the recordings that follow, up to -m-, are takes of one tape\n"
         "-s : save decoded files to DOS files\n"
         "-u : write a UEF tape image of each recording (name.uef)\n"
         "-w : write a CSW pulse image of each recording (name.csw)\n"
         "-p : write a report page of each recording (name.html, name.json)\n"
         "-?,-h : this help text\n";
  out.flush();
}
