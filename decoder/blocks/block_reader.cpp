/*
 * Reads one filing-system block from the signal, retrying until one is whole. Each attempt finds a
 * start bit, checks the sync byte, reads the name and header fields, then the data and its
 * checksum. BlockBytes appends every byte it reads to the block's tapeBytes, so the data lies
 * among those bytes from dataOffset on. The sink hears of the name and of each field as they
 * arrive, and of a failed attempt with how far it got. A GiveUpBlockEx leads to recalibration and
 * a new search; a GiveUpInputEx is reported only when a start bit was found, then passed on.
 */
#include "decoder/blocks/block_reader.h"

#include <new>
#include <ostream>

#include "decoder/blocks/crc16.h"
#include "decoder/signal/bit_reader.h"
#include "decoder/signal/calibration.h"
#include "decoder/signal/errors.h"
#include "decoder/signal/fatal.h"

namespace {

// Reads the block's bytes one by one, keeping each as it stood on tape.
class BlockBytes {
 public:
  // The same Block is reused across attempts, so its kept bytes start empty each time.
  BlockBytes(SignalState& state, Block& block) : state_(state), block_(block) {
    block_.tapeBytes.clear();
  }

  uint8_t syncByte() { return kept(readByteAfterStartBit(state_)); }
  uint8_t byte() { return kept(readByte(state_)); }

  // Low byte first: 0x34 then 0x12 gives 0x1234.
  uint16_t word() {
    unsigned low = byte();
    unsigned high = byte();
    return static_cast<uint16_t>(low | high << 8);
  }

  // High byte first, as the checksums are stored: 0x12 then 0x34 gives 0x1234.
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
    // The four bytes are kept from the field rather than as read, so tapeBytes grows by four even
    // after a failure and dataOffset stays in step.
    for (int shift = 0; shift < 32; shift += 8) kept(static_cast<uint8_t>(block_.exec >> shift));
    return block_.exec;
  }

  std::size_t count() const { return block_.tapeBytes.size(); }

 private:
  uint8_t kept(uint8_t value) {
    block_.tapeBytes.push_back(value);
    return value;
  }

  SignalState& state_;
  Block& block_;
};

// Where an attempt stands, for its report when it fails.
struct Attempt {
  HeaderProgress progress;
  int64_t from = 0;
  bool startBitFound = false;
};

// One attempt. Returns whether a whole block was read.
bool attemptBlock(SignalState& state, Block& block, Attempt& attempt, TapeSink& events) {
  // Zeroing leaves no characters of an earlier attempt behind a shorter name.
  block.name.fill(0);
  findStartBit(state);
  block.startBitAt = state.startBitAt;
  // readBlock sets state.attemptFrom back to -1 once the attempt ends, whatever its outcome.
  attempt.from = state.attemptFrom = state.startBitAt;
  attempt.startBitFound = true;
  BlockBytes bytes(state, block);
  uint8_t sync = bytes.syncByte();

  auto failed = [&](Failure why) {
    events.handle(FailedAttempt{block, attempt.progress, why, attempt.from, state.sampleCount});
    return false;
  };
  // The &AA byte is tested first so that it gets its own failure reason rather than BadSyncByte.
  if (sync == tape::kSyncBugFixByte) {
    state.debug << "sync bug fix byte (&AA) found" << std::endl;
    return failed(Failure::SyncBugFixByte);
  }
  if (sync != tape::kSyncByte) {
    state.debug << "bad sync byte " << std::hex << static_cast<unsigned>(sync)
                << std::endl << std::dec;
    return failed(Failure::BadSyncByte);
  }

  // The name is handed over character by character as it arrives.
  HeaderProgress& progress = attempt.progress;
  uint8_t c;
  unsigned length = 0;
  do {
    c = bytes.byte();
    // The terminating zero is stored too, but only nonzero characters count as progress.
    block.name[length++] = static_cast<char>(c);
    if (c != 0) {
      ++progress.nameCharacters;
      events.handle(HeaderSoFar{block, progress});
    }
  } while (c != 0 && length < block.name.size());
  // Filling the whole name array without a zero leaves c nonzero, so a name exactly as long as the
  // array is also too long.
  if (c != 0) throw GiveUpBlockEx(Failure::NameTooLong, "filename too long", state.sampleCount);

  // Counts load, execution address, number, length and flag; the next bytes and header checksum
  // are not counted.
  auto fieldRead = [&] {
    ++progress.fields;
    events.handle(HeaderSoFar{block, progress});
  };
  block.load = bytes.longWord();
  fieldRead();
  bytes.executionAddress();
  fieldRead();
  block.number = bytes.word();
  fieldRead();
  block.length = bytes.word();
  fieldRead();
  block.flag = bytes.byte();
  fieldRead();
  for (uint8_t& byte : block.next) byte = bytes.byte();
  block.headerCrc = bytes.wordHighFirst();

  block.dataVerdict = Verdict::NotChecked;
  block.dataOffset = static_cast<uint32_t>(bytes.count());
  if (block.length > 0) {
    try {
      // Room for the data and its two checksum bytes; running out of memory here is fatal rather
      // than a failed attempt.
      block.tapeBytes.reserve(bytes.count() + block.length + 2);
    } catch (const std::bad_alloc&) {
      fatalAssertion("block.data");
    }
    for (unsigned i = 0; i < block.length; ++i) bytes.byte();
    block.dataCrc = bytes.wordHighFirst();
    uint16_t calculated = crc16(block.data(), block.length);
    // A block of length zero reads no data checksum and stays NotChecked.
    block.dataVerdict = Verdict::Holds;
    if (calculated != block.dataCrc) {
      state.debug << std::hex << "data crc failed (read " << block.dataCrc
                  << ", calculated " << calculated << ")" << std::endl
                  << std::dec;
      block.dataVerdict = Verdict::Fails;
    }
  }
  block.endAt = state.sampleCount;
  return true;
}

}  // namespace

void calibrateAndTell(SignalState& state, TapeSink& events, bool first) {
  calibrate(state);
  // The level range sent is peakMax minus peakMin; `first` tells the initial calibration from one
  // after a failure.
  events.handle(Calibration{state.sampleCount, state.avgFlank, state.peakMax - state.peakMin, first});
}

void readBlock(SignalState& state, Block& block, TapeSink& events) {
  for (;;) {
    Attempt attempt;
    attempt.from = state.sampleCount;
    bool complete = false;
    try {
      complete = attemptBlock(state, block, attempt, events);
    } catch (const GiveUpBlockEx& error) {
      state.attemptFrom = -1;
      writeReport(state.debug, error);
      // The report ends at error.first, where the error says it began, rather than at the current
      // sample count.
      events.handle(FailedAttempt{block, attempt.progress, error.reason, attempt.from, error.first});
      calibrateAndTell(state, events, false);
    } catch (const GiveUpInputEx& end) {
      state.attemptFrom = -1;
      if (attempt.startBitFound)
        events.handle(FailedAttempt{block, attempt.progress, Failure::RecordingEnded, attempt.from, end.first});
      // The end of the recording ends the search; the caller receives the same exception.
      throw;
    }
    state.attemptFrom = -1;
    state.debug.flush();
    if (complete) return;
  }
}
