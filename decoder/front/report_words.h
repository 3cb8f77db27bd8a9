#pragma once

#include <string>
#include <string_view>

#include "decoder/blocks/block.h"
#include "decoder/signal/errors.h"

// What the report says of each block and stretch, in words and colours.
namespace report {

// What became of a block, or what a stretch of the timeline is.
enum class State { Read, ChecksumError, Bad, Repaired, FromAnotherTake, Leader, Silence };

struct StateLook {
  State state;
  std::string_view words;   // on the page and in the data
  std::string_view colour;  // on the timeline and in the key
};
// In the order of the page's key.
extern const StateLook kStates[7];
const StateLook& lookOf(State state);
// Its class on the page: its words with hyphens for spaces.
std::string classOf(State state);

// A block by its verdicts: repaired when a checksum was mended (by a repair
// or a vote), a checksum error when one fails, from another take when the
// merge took it from a take but the first, read otherwise.
State stateOf(const Block& block);
// Read cleanly: as read, in whichever take.
inline bool cleanly(State state) { return state == State::Read || state == State::FromAnotherTake; }
// Why a block not read cleanly is shown ("data checksum error, repaired");
// empty for one read cleanly.
std::string reasonOf(const Block& block);
// Why an attempt failed, for people: "start bit not found", ...
const char* failureWords(Failure failure);

}  // namespace report
