#pragma once

#include <cstddef>
#include <iosfwd>
#include <vector>

#include "decoder/blocks/block.h"
#include "decoder/blocks/take_alignment.h"

// The copy of a block the merge hands on, from the copies of its slot (see
// take_merger.h for the rules); the take it comes from, counting from 0,
// goes to takeOfChoice. The log of the votes goes to the debug stream.
Block choose(const Slot& slot, const std::vector<const TakeRecord*>& takes, bool recovery, std::ostream& debug,
             std::size_t& takeOfChoice);
