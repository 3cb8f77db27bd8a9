#include "decoder/blocks/block_reader.h"

#include <new>
#include <ostream>

#include "decoder/blocks/crc16.h"
#include "decoder/blocks/listing_line.h"
#include "decoder/signal/bit_reader.h"
#include "decoder/signal/calibration.h"
#include "decoder/signal/errors.h"
#include "decoder/signal/fatal.h"

namespace {

// Reads the block's bytes one by one, keeping each as it stood on tape.
class BlockBytes {
 public:
  BlockBytes(SignalState& state, Block& block) : state_(state), block_(block) {
    block_.tapeBytes.clear();
  }

  uint8_t syncByte() { return kept(readByteAfterStartBit(state_)); }
  uint8_t byte() { return kept(readByte(state_)); }

  uint16_t word() {
    unsigned low = byte();
    unsigned high = byte();
    return static_cast<uint16_t>(low | high << 8);
  }

  uint16_t wordHighFirst() {
    unsigned high = byte();
    unsigned low = byte();
    return static_cast<uint16_t>(low | high << 8);
  }

  uint32_t longWord() {
    uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) value |= static_cast<uint32_t>(byte()) << shift;
    return value;
  }

  // A failure inside the execution address is absorbed: the field keeps the
  // bytes assembled so far (its previous value when the first byte failed),
  // and those are what the block holds.
  uint32_t executionAddress() {
    try {
      block_.exec = readByte(state_);
      for (int shift = 8; shift < 32; shift += 8)
        block_.exec |= static_cast<uint32_t>(readByte(state_)) << shift;
    } catch (const Exception&) {
    }
    for (int shift = 0; shift < 32; shift += 8) kept(static_cast<uint8_t>(block_.exec >> shift));
    return block_.exec;
  }

 private:
  uint8_t kept(uint8_t value) {
    block_.tapeBytes.push_back(value);
    return value;
  }

  SignalState& state_;
  Block& block_;
};

// One attempt. Returns whether a whole block was read.
bool attemptBlock(SignalState& state, Block& block, ListingLine& line) {
  block.name.fill(0);
  findStartBit(state);
  block.startBitAt = state.startBitAt;
  BlockBytes bytes(state, block);
  uint8_t sync = bytes.syncByte();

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
    c = bytes.byte();
    block.name[length++] = static_cast<char>(c);
    if (c != 0) line.nameCharacter(static_cast<char>(c));
  } while (c != 0 && length < block.name.size());
  if (c != 0) throw GiveUpBlockEx("filename too long", state.sampleCount);

  block.load = bytes.longWord();
  line.field(block.load);
  line.field(bytes.executionAddress());
  block.number = bytes.word();
  line.field(block.number);
  block.length = bytes.word();
  line.field(block.length);
  block.flag = bytes.byte();
  line.field(block.flag);
  for (uint8_t& byte : block.next) byte = bytes.byte();
  block.headerCrc = bytes.wordHighFirst();

  if (block.length > 0) {
    block.data.reset(new (std::nothrow) uint8_t[block.length]);
    if (!block.data) fatalAssertion("block.data");
    for (unsigned i = 0; i < block.length; ++i) block.data[i] = bytes.byte();
    block.dataCrc = bytes.wordHighFirst();
    uint16_t calculated = crc16(block.data.get(), block.length);
    if (calculated != block.dataCrc) {
      state.debug << std::hex << "data crc failed (read " << block.dataCrc
                  << ", calculated " << calculated << ")" << std::endl
                  << std::dec;
      line.dataCrcError();
    }
  }
  block.endAt = state.sampleCount;
  line.end();
  return true;
}

}  // namespace

void readBlock(SignalState& state, Block& block, std::ostream& listing) {
  for (;;) {
    ListingLine line(listing);
    bool complete = false;
    try {
      complete = attemptBlock(state, block, line);
    } catch (const GiveUpBlockEx& error) {
      writeReport(state.debug, error);
      line.endAsBadBlock();
      calibrate(state);
    } catch (const GiveUpInputEx&) {
      line.endAsBadBlock();
      throw;
    }
    state.debug.flush();
    listing.flush();
    if (complete) return;
  }
}
