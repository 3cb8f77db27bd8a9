// The merge of takes (-m) on arbitrary takes: blocks of a few identities,
// with headers and data whose checksums hold or not, arbitrary bytes and
// confidences, failed attempts among them. It must never crash, and never
// hand on a block whose identity no take held, but for a header the vote
// rebuilt, whose checksum must then hold.
#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <tuple>

#include "decoder/blocks/crc16.h"
#include "decoder/blocks/take_merger.h"

namespace {

struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t next() { return at < size ? data[at++] : 0; }
};

// A block from the bytes: one of four names, a small number and length,
// checksums made right or left wrong.
Block blockFrom(Bytes& in) {
  Block b;
  uint8_t shape = in.next();
  const char* names[] = {"A", "BB", "CCC", "D"};
  const char* name = names[shape & 3];
  b.number = static_cast<uint16_t>(in.next() % 4);
  b.length = static_cast<uint16_t>(in.next() % 24);
  b.load = b.exec = 0x1900;
  b.flag = b.number == 3 ? 0x80 : 0;
  b.tapeBytes.push_back(0x2A);
  for (const char* c = name; *c; ++c) {
    b.tapeBytes.push_back(static_cast<uint8_t>(*c));
    b.name[static_cast<std::size_t>(c - name)] = *c;
  }
  b.tapeBytes.push_back(0);
  for (int i = 0; i < 4; ++i) b.tapeBytes.push_back(static_cast<uint8_t>(b.load >> (8 * i)));
  for (int i = 0; i < 4; ++i) b.tapeBytes.push_back(static_cast<uint8_t>(b.exec >> (8 * i)));
  b.tapeBytes.push_back(static_cast<uint8_t>(b.number));
  b.tapeBytes.push_back(0);
  b.tapeBytes.push_back(static_cast<uint8_t>(b.length));
  b.tapeBytes.push_back(0);
  b.tapeBytes.push_back(b.flag);
  for (int i = 0; i < 4; ++i) b.tapeBytes.push_back(0);
  uint16_t header = crc16(b.tapeBytes.data() + 1, b.tapeBytes.size() - 1);
  if (shape & 4) header ^= in.next() | 1;
  b.tapeBytes.push_back(static_cast<uint8_t>(header >> 8));
  b.tapeBytes.push_back(static_cast<uint8_t>(header));
  b.dataOffset = static_cast<uint32_t>(b.tapeBytes.size());
  for (int i = 0; i < b.length; ++i) b.tapeBytes.push_back(in.next());
  if (b.length > 0) {
    b.dataCrc = crc16(b.data(), b.length);
    if (shape & 8) b.dataCrc ^= in.next() | 1;
    b.tapeBytes.push_back(static_cast<uint8_t>(b.dataCrc >> 8));
    b.tapeBytes.push_back(static_cast<uint8_t>(b.dataCrc));
    b.dataVerdict = crc16(b.data(), b.length) == b.dataCrc ? Verdict::Holds : Verdict::Fails;
  }
  if (shape & 16)
    for (std::size_t i = 0; i < b.tapeBytes.size() * 8; ++i) b.confidence.push_back(in.next());
  return b;
}

auto identity(const Block& b) { return std::make_tuple(b.nameText(), b.number, b.load, b.exec, b.length, b.flag); }

struct Check : TapeHandler {
  std::set<decltype(identity(Block()))>* held;
  void on(const BlockRead& read) override {
    const Block& b = read.block;
    if (held->count(identity(b))) return;
    if (b.headerCombinedFrom == 0 || !b.headerBytesHold()) __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in{data, size};
  std::ostringstream debug;
  TakeMerger merger(debug);
  RecordingStart start;
  start.recovery = in.next() & 1;
  std::set<decltype(identity(Block()))> held;
  int takes = 1 + in.next() % 4;
  for (int t = 0; t < takes; ++t) {
    TapeSink& take = merger.take("take", t + 1);
    take.handle(RecordingStart{});
    int items = in.next() % 12;
    for (int i = 0; i < items && in.at < size; ++i) {
      Block b = blockFrom(in);
      if (in.next() % 5 == 0) {
        HeaderProgress reached;
        reached.nameCharacters = static_cast<int>(b.nameText().size());
        reached.fields = in.next() % 6;
        take.handle(FailedAttempt{b, reached, Failure::StopBitMissing, 0, 0});
      } else {
        held.insert(identity(b));
        take.handle(BlockRead{b});
      }
    }
    take.handle(RecordingEnd{});
  }
  Check check;
  check.held = &held;
  merger.merge(check, start);
  return 0;
}
