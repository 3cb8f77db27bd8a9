/*
 * Routes each complete block to the host-file writer and the catalogue, according to the public
 * save and catalogue switches. handle derives one sanitised host name per block and passes it to
 * both. A failure in either is reported on the error stream and sets failed_, and later blocks are
 * still handled.
 */
#include "decoder/front/block_outputs.h"

#include <ostream>

#include "decoder/blocks/block.h"
#include "decoder/front/catalogue.h"
#include "decoder/front/host_files.h"

BlockOutputs::BlockOutputs(std::ostream& errors, std::filesystem::path folder)
    : errors_(errors), folder_(std::move(folder)) {}

void BlockOutputs::handle(const Block& block) {
  std::string hostName = sanitiseName(block.nameText());
  if (save) saveData(block, hostName);
  if (catalogue && (block.flag & tape::kLastBlockFlag))
    addCatalogueLine(block, hostName);
}

void BlockOutputs::saveData(const Block& block, const std::string& hostName) {
  // previousBlock_ starts at -1, so a first block 0 reports nothing. After block 2, block 5
  // reports blocks 3 to 4. Block 0 never reports a gap, since it may begin another file.
  if (block.number > 0 && block.number > previousBlock_ + 1) {
    errors_ << "Missing block(s) " << previousBlock_ + 1 << " to "
            << block.number - 1 << std::endl;
  }
  // Set before the save is tried, so a block whose write fails still counts as seen for the next
  // gap check.
  previousBlock_ = block.number;
  std::string reason = saveBlockData(block, folder_ / hostName);
  if (reason.empty()) return;
  errors_ << "wexlor: cannot save block " << block.number << " of \""
          << block.nameText() << "\" to host file \"" << hostName
          << "\": " << reason << std::endl;
  failed_ = true;
}

void BlockOutputs::addCatalogueLine(const Block& block,
                                    const std::string& hostName) {
  std::string reason =
      appendToCatalogue(folder_ / kCatalogueFileName, catalogueLine(block, hostName));
  if (reason.empty()) return;
  errors_ << "wexlor: cannot add \"" << block.nameText() << "\" to "
          << kCatalogueFileName << ": " << reason << std::endl;
  failed_ = true;
}
