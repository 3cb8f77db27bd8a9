/*
 * Assigns each block of the run to a cassette file, either extending an existing HostFile or
 * appending a new one with a host name claimed from names_, and records in latest_ what the block
 * joined. A deque keeps earlier elements in place on push_back, so the pointer held in latest_
 * stays valid. A recording's end moves firstOpen_ past every file so far, so no file spans two
 * recordings.
 */
#include "decoder/front/cassette_files.h"

std::size_t CassetteFiles::latestOfName(const std::string& cassetteName) const {
  for (std::size_t i = files_.size(); i > firstOpen_; --i)
    if (files_[i - 1].cassetteName == cassetteName) return i - 1;
  return kNone;
}

void CassetteFiles::on(const BlockRead& read) {
  const Block& block = read.block;
  const std::string name = block.nameText();
  const long number = block.number;
  std::size_t joins = kNone;
  if (block.headerVerdict == Verdict::Fails) {
    // latest_ still describes the previous block here, because it is reset only below.
    const HostFile* previous = latest_.file;
    if (previous && !previous->ended && previous->cassetteName == name && number == previous->lastBlock + 1)
      joins = latest_.index;
  } else if (number > 0) {
    std::size_t same = latestOfName(name);
    if (same != kNone && !files_[same].ended && number > files_[same].lastBlock) joins = same;
  }
  latest_ = Joined{};
  if (joins == kNone) {
    HostFile file;
    file.cassetteName = name;
    file.hostName = file.savedAs = names_.claim(name);
    file.load = block.load;
    file.exec = block.exec;
    files_.push_back(std::move(file));
    joins = files_.size() - 1;
    latest_.begins = true;
  }
  HostFile& file = files_[joins];
  latest_.file = &file;
  latest_.index = joins;
  // A file whose last block is 2, given block 5, marks 3 to 4 missing. A new file has lastBlock
  // -1, so a first block 2 marks 0 to 1.
  if (number > file.lastBlock + 1) {
    latest_.missingFrom = file.lastBlock + 1;
    latest_.missingTo = number - 1;
    file.gaps = true;
  }
  file.lastBlock = number;
  file.length += block.length;
  file.locked = (block.flag & tape::kLockedFlag) != 0;
  if (block.flag & tape::kLastBlockFlag) file.ended = true;
  if (block.headerVerdict == Verdict::Fails || block.dataVerdict == Verdict::Fails) file.doubtful = true;
}

void CassetteFiles::on(const RecordingEnd&) {
  firstOpen_ = files_.size();
  latest_ = Joined{};
}
