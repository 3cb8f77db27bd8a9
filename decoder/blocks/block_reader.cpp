#include "blocks/block_reader.h"

#include <new>
#include <ostream>

#include "blocks/crc16.h"
#include "signal/bit_reader.h"
#include "signal/calibration.h"
#include "signal/errors.h"
#include "signal/fatal.h"

std::string Block::nameText() const {
  std::string text;
  for (char c : name) {
    if (c == 0) break;
    text += c;
  }
  return text;
}

namespace {

uint16_t readWord(SignalState& state) {
  unsigned low = readByte(state, false);
  unsigned high = readByte(state, false);
  return static_cast<uint16_t>(low | high << 8);
}

uint16_t readWordHighFirst(SignalState& state) {
  unsigned high = readByte(state, false);
  unsigned low = readByte(state, false);
  return static_cast<uint16_t>(low | high << 8);
}

uint32_t readLong(SignalState& state) {
  uint32_t value = 0;
  for (int shift = 0; shift < 32; shift += 8)
    value |= static_cast<uint32_t>(readByte(state, false)) << shift;
  return value;
}

// One attempt. lineBegun records whether anything of the listing line has
// been written, so that a failure can end the line. Returns whether a whole
// block was read.
bool attemptBlock(SignalState& state, Block& block, std::ostream& listing,
                  bool& lineBegun) {
  block.name.fill(0);
  findStartBit(state);
  uint8_t sync = readByte(state, true);

  if (sync == tape::kSyncBugFixByte) {
    state.debug << "sync bug fix byte (&AA) found" << std::endl;
    return false;
  }
  if (sync != tape::kSyncByte) {
    state.debug << "bad sync byte " << std::hex << static_cast<unsigned>(sync)
                << std::endl << std::dec;
    return false;
  }

  // The name is echoed character by character as it arrives.
  uint8_t c;
  unsigned length = 0;
  do {
    c = readByte(state, false);
    block.name[length++] = static_cast<char>(c);
    if (c != 0) {
      listing << static_cast<char>(c);
      lineBegun = true;
    }
  } while (c != 0 && length < block.name.size());
  if (c != 0) throw GiveUpBlockEx("filename too long", state.sampleCount);

  block.load = readLong(state);
  listing << std::hex << '\t' << block.load;
  lineBegun = true;

  // A failure inside the execution address is absorbed: the field keeps the
  // bytes assembled so far and reading goes on.
  try {
    block.exec = readByte(state, false);
    for (int shift = 8; shift < 32; shift += 8)
      block.exec |= static_cast<uint32_t>(readByte(state, false)) << shift;
  } catch (const Exception&) {
  }
  listing << '\t' << block.exec;

  block.number = readWord(state);
  listing << '\t' << block.number;
  block.length = readWord(state);
  listing << '\t' << block.length;
  block.flag = readByte(state, false);
  listing << '\t' << static_cast<unsigned>(block.flag);
  for (uint8_t& byte : block.next) byte = readByte(state, false);
  block.headerCrc = readWordHighFirst(state);

  if (block.length > 0) {
    block.data.reset(new (std::nothrow) uint8_t[block.length]);
    if (!block.data) fatalAssertion("block.data");
    for (unsigned i = 0; i < block.length; ++i)
      block.data[i] = readByte(state, false);
    block.dataCrc = readWordHighFirst(state);
    uint16_t calculated = crc16(block.data.get(), block.length);
    if (calculated != block.dataCrc) {
      state.debug << std::hex << "data crc failed (read " << block.dataCrc
                  << ", calculated " << calculated << ")" << std::endl
                  << std::dec;
      listing << " Data CRC error!";
    }
  }
  listing << "\n" << std::dec;
  return true;
}

}  // namespace

void readBlock(SignalState& state, Block& block, std::ostream& listing,
               std::ostream& errors) {
  for (;;) {
    bool lineBegun = false;
    bool complete = false;
    try {
      complete = attemptBlock(state, block, listing, lineBegun);
    } catch (const GiveUpBlockEx& error) {
      writeReport(state.debug, error);
      if (lineBegun) listing << " Bad block!" << std::endl;
      calibrate(state);
    } catch (const GiveUpInputEx&) {
      // A line that was begun always ends, also when the recording does.
      if (lineBegun) listing << " Bad block!" << std::endl;
      throw;
    }
    errors.flush();
    state.debug.flush();
    listing.flush();
    if (complete) return;
  }
}
