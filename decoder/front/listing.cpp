/*
 * Writes the listing as tape events arrive. written_ records how much of the current block's line
 * is already out, first the name characters and then the fields. catchUp prints only the part
 * between that and what the event reports, so repeated HeaderSoFar events extend a single line.
 * FailedAttempt and BlockRead end the line and reset written_ for the next block. Fields are
 * printed in hexadecimal, and the stream is set back to decimal at each line end.
 */
#include "decoder/front/listing.h"

#include <algorithm>
#include <ostream>

#include "decoder/blocks/frame_finder.h"

void Listing::on(const RecordingStart& start) {
  // A new recording starts with no line begun, so nothing carries over from the previous one.
  written_ = {};
  // Whether stretch lines are wanted is fixed per recording, at its start.
  stretchesListed_ = start.listsStretches();
  // A recording that cannot be opened reads as empty, so its end of input is
  // reported like any other.
  if (!start.opened) {
    // The help text follows this message, and the end of input is still reported afterwards.
    out_ << "Sample file not found.\n\n" << help_;
    out_.flush();
  }
}

void Listing::on(const Calibration& calibration) {
  // The column header goes out only for a calibration marked first, not for later ones.
  if (calibration.first) out_ << "name\tload\texec\tblock\tlength\tflag (80=last)\n";
}

void Listing::catchUp(const Block& block, HeaderProgress progress) {
  // Name characters are written one at a time from where the last event stopped, so the name is
  // expected only to grow between events of one block.
  for (; written_.nameCharacters < progress.nameCharacters; ++written_.nameCharacters)
    out_ << block.name[static_cast<std::size_t>(written_.nameCharacters)];
  // The field order is load, exec, number, length, flag, so progress.fields counts how many of
  // these have been read, in that order.
  const uint32_t fields[HeaderProgress::kListedFields] = {block.load, block.exec, block.number,
                                                         block.length, block.flag};
  for (; written_.fields < progress.fields; ++written_.fields)
    out_ << std::hex << '\t' << fields[written_.fields];
}

void Listing::on(const HeaderSoFar& header) { catchUp(header.block, header.progress); }

void Listing::on(const FailedAttempt& failed) {
  catchUp(failed.block, failed.reached);
  // An attempt that printed nothing leaves no line at all, so noise produces no "Bad block!".
  if (written_.begun()) out_ << " Bad block!" << std::endl << std::dec;
  written_ = {};
}

void Listing::on(const BlockRead& read) {
  const Block& block = read.block;
  HeaderProgress whole;
  // The name ends at its first zero byte, or fills the whole array if it has none.
  whole.nameCharacters = static_cast<int>(std::find(block.name.begin(), block.name.end(), 0) - block.name.begin());
  whole.fields = HeaderProgress::kListedFields;
  catchUp(block, whole);
  // Example: 1 flip and 2 takes print " Data CRC error repaired (combined from 2 takes, 1 bit)";
  // with 0 takes only the bit count appears in the parentheses.
  auto bits = [this](int n) { out_ << n << (n == 1 ? " bit" : " bits"); };
  auto repaired = [&](const char* what, int flips, int takes) {
    out_ << " " << what << " CRC error repaired (";
    if (takes > 0) {
      out_ << "combined from " << takes << " takes";
      if (flips > 0) out_ << ", ";
    }
    if (flips > 0) bits(flips);
    out_ << ")";
  };
  switch (block.headerVerdict) {
    case Verdict::Combined: repaired("Header", block.headerCombinedBits, block.headerCombinedFrom); break;
    case Verdict::Fails: out_ << " Header CRC error!"; break;
    case Verdict::Repaired: repaired("Header", block.bitsRepaired(true), 0); break;
    case Verdict::NotChecked:
    case Verdict::Holds: break;
  }
  switch (block.dataVerdict) {
    case Verdict::Combined: repaired("Data", block.dataCombinedBits, block.dataCombinedFrom); break;
    case Verdict::Fails: out_ << " Data CRC error!"; break;
    case Verdict::Repaired: repaired("Data", block.bitsRepaired(false), 0); break;
    case Verdict::NotChecked:
    case Verdict::Holds: break;
  }
  out_ << "\n" << std::dec;
  out_.flush();
  written_ = {};
}

void Listing::on(const ByteStretch& bytes) {
  // Stray bytes after a block, and the short remains of noise, are not
  // data of their own.
  if (!stretchesListed_ || !bytes.listed || bytes.bytes.size() < frames::kShortestStretch) return;
  // std::dec is set explicitly so the count is decimal whatever base the stream was last left in.
  out_ << "(data)\t" << std::dec << bytes.bytes.size() << " bytes, " << bytes.framingName << ", " << bytes.baud
       << " baud\n";
  out_.flush();
}
