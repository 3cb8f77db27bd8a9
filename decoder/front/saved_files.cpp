#include "decoder/front/saved_files.h"

#include <ostream>

#include "decoder/front/host_files.h"

SavedFiles::SavedFiles(std::ostream& errors, std::filesystem::path folder)
    : errors_(errors), folder_(std::move(folder)) {}

void SavedFiles::on(const BlockRead& read) {
  const Block& block = read.block;
  if (!enabled) return;
  std::string hostName = sanitiseName(block.nameText());
  // A header whose checksum failed may have its name or number wrong: such a
  // block may continue the file being saved or begin a new one, but never
  // empty or add to another file.
  if (block.headerVerdict == Verdict::Fails) {
    bool continues = block.nameText() == lastName_ && long{block.number} == previousBlock_ + 1;
    std::error_code error;
    bool fresh = !std::filesystem::exists(std::filesystem::symlink_status(folder_ / hostName, error));
    if (!continues && !fresh) {
      errors_ << "wexlor: block " << std::hex << block.number << std::dec << " of \"" << block.nameText()
              << "\" not saved: header checksum failed" << std::endl;
      return;
    }
  }
  if (block.number > 0 && block.number > previousBlock_ + 1) {
    errors_ << "Missing block(s) " << previousBlock_ + 1 << " to "
            << block.number - 1 << std::endl;
  }
  previousBlock_ = block.number;
  lastName_ = block.nameText();
  std::string reason = saveBlockData(block, folder_ / hostName);
  if (reason.empty()) return;
  errors_ << "wexlor: cannot save block " << block.number << " of \""
          << block.nameText() << "\" to host file \"" << hostName
          << "\": " << reason << std::endl;
  failed_ = true;
}
