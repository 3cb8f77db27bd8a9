/*
 * Gives each block state the words and colour the report shows it in, and sorts a decoded block
 * into a state and a reason from its header and data verdicts. lookOf searches kStates in order,
 * and classOf builds a page class from the words it finds; stateOf and reasonOf both count a
 * checksum mended by a repair or by a vote as mended.
 */
#include "decoder/front/report_words.h"

#include <algorithm>

namespace report {

const StateLook kStates[7] = {
    {State::Read, "read", "#43a047"},
    {State::ChecksumError, "checksum error", "#fb8c00"},
    {State::Bad, "bad", "#e53935"},
    {State::Repaired, "repaired", "#1e88e5"},
    {State::FromAnotherTake, "from another take", "#8e24aa"},
    {State::Leader, "leader", "#b0bec5"},
    {State::Silence, "silence", "#eceff1"},
};

const StateLook& lookOf(State state) {
  for (const StateLook& look : kStates)
    if (look.state == state) return look;
  // Reached only for a value outside the table; every one of the seven enumerators has a row.
  return kStates[0];
}

std::string classOf(State state) {
  std::string name(lookOf(state).words);
  // "checksum error" becomes "checksum-error".
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

namespace {
bool mended(Verdict v) { return v == Verdict::Repaired || v == Verdict::Combined; }
}  // namespace

State stateOf(const Block& b) {
  // A mended verdict outranks a failing one, so a block with a repaired header and a failing data
  // checksum is Repaired.
  if (mended(b.headerVerdict) || mended(b.dataVerdict)) return State::Repaired;
  if (b.headerVerdict == Verdict::Fails || b.dataVerdict == Verdict::Fails) return State::ChecksumError;
  // Only a block whose verdicts neither failed nor were mended reaches this test.
  if (b.take > 0) return State::FromAnotherTake;
  return State::Read;
}

std::string reasonOf(const Block& b) {
  if (b.headerVerdict == Verdict::Fails) return "header checksum error";
  if (b.dataVerdict == Verdict::Fails) return "data checksum error";
  if (mended(b.headerVerdict)) return "header checksum error, repaired";
  if (mended(b.dataVerdict)) return "data checksum error, repaired";
  return "";
}

const char* failureWords(Failure failure) {
  switch (failure) {
    case Failure::BadSyncByte: return "leader lost (no sync byte after the start bit)";
    case Failure::SyncBugFixByte: return "a sync bug fix byte instead of a block";
    case Failure::WeakSignal: return "start bit not found";
    case Failure::StartBitMissing: return "start bit missing";
    case Failure::StopBitMissing: return "stop bit missing";
    case Failure::NameTooLong: return "name too long";
    case Failure::RecordingEnded: return "recording ended";
  }
  // Reached only for a value outside the seven listed cases.
  return "unknown";
}

}  // namespace report
