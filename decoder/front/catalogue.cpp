/*
 * Builds a catalogue line from a file's last block and appends it to the catalogue file, reopening
 * the file for each line. Catalogue does this for each block flagged last, naming the host file
 * that CassetteFiles says the block joined. It must therefore see each block after CassetteFiles
 * has handled it, or latest() still describes the previous block.
 */
#include "decoder/front/catalogue.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <ostream>

#include "common/replace_file.h"
#include "decoder/front/host_files.h"

std::string catalogueLine(const Block& lastBlock, const std::string& hostName) {
  std::string quotedName = "\"" + lastBlock.nameText() + "\"";
  // Every block of a cassette file but the last holds 256 bytes.
  unsigned fileLength = lastBlock.number * 256u + lastBlock.length;
  // A last block 3 holding 100 bytes gives 3*256+100 = 868, printed in hex as 364. The final field
  // is always 0. A line longer than 63 characters is cut by snprintf.
  char fields[64];
  std::snprintf(fields, sizeof fields, "%-15s%s%9x%9x%5x%5d",
                quotedName.c_str(),
                (lastBlock.flag & tape::kLockedFlag) ? " L " : "   ",
                static_cast<unsigned>(lastBlock.load),
                static_cast<unsigned>(lastBlock.exec), fileLength, 0);
  return fields + ("\"" + hostName + "\"\n");
}

std::string appendToCatalogue(const std::filesystem::path& file,
                              const std::string& line) {
  errno = 0;
  std::FILE* out = openFile(file, "a");
  if (!out) return std::strerror(errno);
  int writeErrno = std::fputs(line.c_str(), out) < 0 ? errno : 0;
  // A failed fclose also counts as a failure, since buffered data may be lost there. If it leaves
  // errno at 0, EIO is reported.
  if (std::fclose(out) != 0 && writeErrno == 0) writeErrno = errno ? errno : EIO;
  return writeErrno ? std::strerror(writeErrno) : std::string();
}

Catalogue::Catalogue(std::ostream& errors, const CassetteFiles& files, std::filesystem::path folder)
    : errors_(errors), files_(files), folder_(std::move(folder)) {}

void Catalogue::on(const BlockRead& read) {
  const Block& block = read.block;
  if (!enabled || !(block.flag & tape::kLastBlockFlag)) return;
  const HostFile* file = files_.latest().file;
  // Without a joined file, the sanitised block name is made usable and used instead.
  std::string host = file ? file->savedAs : usableName(sanitiseName(block.nameText()));
  std::string reason = appendToCatalogue(folder_ / kCatalogueFileName, catalogueLine(block, host));
  if (reason.empty()) return;
  errors_ << "wexlor: cannot add \"" << block.nameText() << "\" to "
          << kCatalogueFileName << ": " << reason << std::endl;
  failed_ = true;
}
