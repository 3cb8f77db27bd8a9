#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder/signal/tones.h"

// One block of the Acorn cassette filing system, as it follows the start bit
// after a leader (multi-byte values least significant byte first unless
// noted):
//
//   sync byte 0x2A | name, 1-10 chars, 0 | load (4) | exec (4) | number (2)
//   | length (2) | flag (1) | next file (4) | header CRC (2, high first)
//   | data (length) | data CRC (2, high first)
//
// The data and its CRC are present only when the length is above 0.
namespace tape {
constexpr uint8_t kSyncByte = 0x2A;
constexpr uint8_t kSyncBugFixByte = 0xAA;
constexpr int kMaxNameLength = 10;
// The filing system writes at most this much data to a block.
constexpr uint32_t kMostBlockData = 256;
constexpr uint8_t kLastBlockFlag = 0x80;
constexpr uint8_t kLockedFlag = 0x01;

// The header's fields after the name's terminating 0, as offsets from the
// byte after it.
constexpr std::size_t kLoadAt = 0, kExecAt = 4, kNumberAt = 8, kLengthAt = 10, kFlagAt = 12, kNextAt = 13,
                      kHeaderCrcAt = 17, kHeaderAfterName = 19;
constexpr std::size_t kCrcSize = 2;

// Where a block whose sync byte is bytes[from] ends. Whole: its bytes run
// to `end`, its data from `header` (after the header's checksum).
// NameTooLong: no zero ends its name within ten characters, and `end` is
// after where it should have been. Cut: the bytes end inside it.
struct Extent {
  enum class Kind { Whole, NameTooLong, Cut } kind = Kind::Cut;
  std::size_t nameEnd = 0;  // where the name's zero is, or the bytes end
  std::size_t header = 0, end = 0;
};
Extent extentAt(const std::vector<uint8_t>& bytes, std::size_t from);

// A checksum as stored on tape, high byte first.
inline uint16_t storedChecksum(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }
// Whether a span whose last two bytes are the checksum of those before it
// holds.
bool checksumHolds(const uint8_t* span, std::size_t size);
}  // namespace tape

// What became of a checksum, set where it is decided.
enum class Verdict : uint8_t {
  NotChecked,  // a header the standard reader read without -r; no data
  Holds,       // as read
  Repaired,    // after the reader's repair of a bit or two
  Combined,    // under -m, rebuilt from several takes' copies
  Fails,
};
inline bool holds(Verdict v) { return v == Verdict::Holds || v == Verdict::Repaired || v == Verdict::Combined; }

// How much of a block's header has been read: its name's characters, then
// the fields of the listing (load, exec, number, length, flag) in order.
struct HeaderProgress {
  static constexpr int kListedFields = 5;
  int nameCharacters = 0;
  int fields = 0;
  bool begun() const { return nameCharacters > 0 || fields > 0; }
};

// A block as read: its fields, and its bytes as they stood on tape. The
// reader reuses one record for every attempt; fields a failed attempt did
// not reach keep their earlier values. It is a plain value: copying it
// copies the bytes once, since the data is a part of them.
struct Block {
  std::array<char, tape::kMaxNameLength + 1> name{};
  uint32_t load = 0;
  uint32_t exec = 0;
  uint16_t number = 0;
  uint16_t length = 0;
  uint8_t flag = 0;
  std::array<uint8_t, 4> next{};
  uint16_t headerCrc = 0;
  uint16_t dataCrc = 0;
  // The verdicts of its header's checksum (checked by the recovery reader
  // and the readers' arbiter under -r) and of its data's (a block without
  // data has none).
  Verdict headerVerdict = Verdict::NotChecked;
  Verdict dataVerdict = Verdict::NotChecked;

  // Its bytes from the sync byte to the data checksum, as read (an
  // execution address whose reading failed as the bytes the field was left
  // with); the data is the `length` bytes from dataOffset on.
  std::vector<uint8_t> tapeBytes;
  uint32_t dataOffset = 0;

  // How its bytes were framed on tape: the filing system's 8N1, or another
  // framing a protected tape chose; and at what speed.
  Framing framing;
  int baud = tones::kBaud;

  // Where in the recording its start bit began and its last bit ended.
  int64_t startBitAt = 0;
  int64_t endAt = 0;

  // How sure the reader was of each data bit of tapeBytes, 8 a byte, least
  // significant first: 0 for a bit it could not decide, up to 255, and where
  // each byte's first data bit began, with the length of a bit. Only the
  // recovery reader knows; the standard reader leaves them empty.
  std::vector<uint8_t> confidence;
  std::vector<int64_t> byteAt;
  float bitLength = 0;

  // Under -r the header's checksum is checked too (it covers the name to the
  // next-file address), and a checksum that fails may be repaired: the bits
  // a repair changed, with the byte counted from the sync byte in the
  // header and from the first data byte in the data.
  struct RepairedBit {
    bool header;
    uint32_t byte;
    int bit;
    int64_t at;  // where its cell began
  };
  std::vector<RepairedBit> repairs;
  int bitsRepaired(bool header) const;

  // Under -m, a header or data that no take read right, rebuilt by a vote
  // over this many takes' copies (0 when it was not), and the repair's flips
  // that were needed beyond the vote.
  int headerCombinedFrom = 0, headerCombinedBits = 0;
  int dataCombinedFrom = 0, dataCombinedBits = 0;
  // Under -m, the take whose copy this is, counting from 0; its positions
  // are that take's.
  int take = 0;

  const uint8_t* data() const { return tapeBytes.data() + dataOffset; }
  // Whether the header's checksum holds over the bytes kept.
  bool headerBytesHold() const;
  // Whether its header holds: by its verdict, or by its bytes where it was
  // not checked.
  bool headerHolds() const {
    return headerVerdict == Verdict::NotChecked ? headerBytesHold() : holds(headerVerdict);
  }
  // Whether its data holds (a block without data has nothing to fail).
  bool dataHolds() const { return dataVerdict != Verdict::Fails; }
  // Sets the fields from the header's bytes in tapeBytes, which must hold it
  // whole: the name ends at its 0, the 19 bytes after it are load, exec,
  // number, length, flag, next file and the header CRC, high byte first.
  void fieldsFromHeader();
  // Sets the fields from tapeBytes that may end inside the header (what a
  // failed attempt read): the name as far as it goes, and each listed field
  // whose bytes are all there. Returns how far that is.
  HeaderProgress fieldsSoFar();
  // Takes the bytes of a whole block from `from` to `at.end`: its fields, and
  // its data checksum and whether it holds.
  void readWhole(const std::vector<uint8_t>& bytes, std::size_t from, const tape::Extent& at);
  // The name up to its terminating zero.
  std::string nameText() const;
};

