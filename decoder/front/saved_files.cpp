#include "decoder/front/saved_files.h"

#include <ostream>

#include "decoder/front/host_files.h"

SavedFiles::SavedFiles(std::ostream& errors, std::filesystem::path folder)
    : errors_(errors), folder_(std::move(folder)) {}

void SavedFiles::blockRead(const Block& block) {
  if (!enabled) return;
  if (block.number > 0 && block.number > previousBlock_ + 1) {
    errors_ << "Missing block(s) " << previousBlock_ + 1 << " to "
            << block.number - 1 << std::endl;
  }
  previousBlock_ = block.number;
  std::string hostName = sanitiseName(block.nameText());
  std::string reason = saveBlockData(block, folder_ / hostName);
  if (reason.empty()) return;
  errors_ << "wexlor: cannot save block " << block.number << " of \""
          << block.nameText() << "\" to host file \"" << hostName
          << "\": " << reason << std::endl;
  failed_ = true;
}
