#include "decoder/blocks/tape_events.h"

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
  return "unknown";
}
