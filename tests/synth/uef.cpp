/*
 * Reads and writes UEF tape images for tests. uefChunks splits an image into id and body chunks,
 * and tapeOfUef replays them onto a Tape, keeping the baud of the last 0x0117 chunk as state for
 * the data chunks after it. uefOf goes the other way: it walks a Tape's cells, classes each
 * stretch as silence, carrier, security cycles, 8N1 frames or bits that do not frame, and gathers
 * a chunk for each; uefImage then adds the header, and gzipped compresses the result when asked.
 */
#include "tests/synth/uef.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace synth {

namespace {

// Little-endian; at() throws std::out_of_range when the body is too short for the field read.
uint32_t little(const std::vector<uint8_t>& bytes, std::size_t at, int size) {
  uint32_t value = 0;
  for (int i = 0; i < size; ++i) value |= static_cast<uint32_t>(bytes.at(at + i)) << (8 * i);
  return value;
}

// A run of the high tone: two cycles to a '1' cell.
void carrier(Tape& tape, uint32_t cycles) { tape.leader(static_cast<int>((cycles + 1) / 2)); }

}  // namespace

std::vector<UefChunk> uefChunks(const std::vector<uint8_t>& image) {
  // The ten bytes compared include the magic's NUL; the two version bytes after it are not
  // checked.
  if (image.size() < 12 || std::memcmp(image.data(), "UEF File!\0", 10) != 0)
    throw std::runtime_error("not a UEF image");
  std::vector<UefChunk> chunks;
  for (std::size_t at = 12; at < image.size();) {
    // Each chunk is a 2-byte id and a 4-byte length, both little-endian, then the body.
    if (at + 6 > image.size()) throw std::runtime_error("UEF chunk header cut");
    UefChunk chunk;
    chunk.id = static_cast<uint16_t>(little(image, at, 2));
    uint32_t size = little(image, at + 2, 4);
    at += 6;
    if (at + size > image.size()) throw std::runtime_error("UEF chunk body cut");
    chunk.body.assign(image.begin() + static_cast<std::ptrdiff_t>(at),
                      image.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

Tape tapeOfUef(const std::vector<uint8_t>& image) {
  Tape tape;
  // Chunks before any 0x0117 play at 1200 baud.
  int baud = 1200;
  for (const UefChunk& chunk : uefChunks(image)) {
    const std::vector<uint8_t>& body = chunk.body;
    switch (chunk.id) {
      case 0x0100:
        // Only exactly 300 selects the slow framing; any other value plays at 1200.
        if (baud == 300)
          tape.slowBytes(body);
        else
          tape.bytes(body);
        break;
      case 0x0117:
        baud = static_cast<int>(little(body, 0, 2));
        break;
      case 0x0110:
        // The body counts cycles of the high tone; carrier rounds up to whole '1' cells, so 3
        // cycles give 2 cells.
        carrier(tape, little(body, 0, 2));
        break;
      case 0x0111:
        carrier(tape, little(body, 0, 2));
        tape.byte(0xAA);
        carrier(tape, little(body, 2, 2));
        break;
      case 0x0104: {
        // Bytes 0 to 2 are data bits, parity letter and stop bits; the stop count is read signed
        // and its magnitude kept, so -1 and 1 both give one stop bit.
        Frame frame{body.at(0), static_cast<char>(body.at(1)), static_cast<int8_t>(body.at(2))};
        frame.stopBits = std::abs(frame.stopBits);
        std::vector<uint8_t> bytes(body.begin() + 3, body.end());
        if (baud == 300)
          tape.slowBytes(bytes, frame);
        else
          tape.framedBytes(bytes, frame);
        break;
      }
      case 0x0114: {
        uint32_t count = little(body, 0, 3);
        std::string cycles;
        // The count is 24 bits; bytes 3 and 4 are not read, so cycle i is bit 7 - i % 8 of byte 5
        // + i / 8.
        for (uint32_t i = 0; i < count; ++i) cycles += body.at(5 + i / 8) >> (7 - i % 8) & 1 ? '1' : '0';
        tape.cycles(cycles);
        break;
      }
      case 0x0112:
        // Two half cycles of 1200 Hz make one 1200-baud cell, so the count is halved, rounding
        // down: 5 gives 2 cells.
        tape.silence(static_cast<int>(little(body, 0, 2) / 2));
        break;
      case 0x0116: {
        uint32_t bits = little(body, 0, 4);
        float seconds;
        // The four bytes are taken as a float of seconds, at 1200 cells a second: 0.5 gives 600
        // cells.
        std::memcpy(&seconds, &bits, sizeof seconds);
        tape.silence(static_cast<int>(std::lround(seconds * 1200)));
        break;
      }
      default:
        break;
    }
  }
  return tape;
}

std::vector<uint8_t> uefImage(const std::vector<UefChunk>& chunks) {
  // The magic with its NUL, then the two version bytes 10 and 0.
  std::vector<uint8_t> out = {'U', 'E', 'F', ' ', 'F', 'i', 'l', 'e', '!', 0, 10, 0};
  for (const UefChunk& c : chunks) {
    out.push_back(static_cast<uint8_t>(c.id)), out.push_back(static_cast<uint8_t>(c.id >> 8));
    auto size = static_cast<uint32_t>(c.body.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
    out.insert(out.end(), c.body.begin(), c.body.end());
  }
  return out;
}

namespace {

std::vector<uint8_t> gzipped(const std::vector<uint8_t>& bytes) {
  z_stream z{};
  // A window of 15 + 16 makes zlib write a gzip wrapper rather than a zlib one.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib");
  // deflateBound is the most one Z_FINISH call can produce, so a single call must reach
  // Z_STREAM_END; anything else throws.
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 64);
  z.next_in = const_cast<uint8_t*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("zlib");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Explicit bits: a byte for how many bits of the last byte are unused, then
// the cells' bits, least significant first.
UefChunk bitsChunk(const std::string& cells) {
  UefChunk c{0x0102, {}};
  // Unused bits of the last byte: 10 cells take two bytes with 6 bits unused; a multiple of 8
  // gives 0.
  c.body.push_back(static_cast<uint8_t>((8 - cells.size() % 8) % 8));
  for (std::size_t k = 0; k < cells.size(); ++k) {
    if (k % 8 == 0) c.body.push_back(0);
    if (cells[k] == '1') c.body.back() |= static_cast<uint8_t>(1 << (k % 8));
  }
  return c;
}

UefChunk securityChunk(const std::string& cells) {
  std::string cycles;
  // A '1' cell is two cycles of the high tone, an 'h' one, and any other symbol one cycle of the
  // low tone.
  for (char c : cells) cycles += c == '1' ? "11" : c == 'h' ? "1" : "0";
  UefChunk c{0x0114, {}};
  auto count = static_cast<uint32_t>(cycles.size());
  c.body = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count >> 16), 'W', 'W'};
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    if (i % 8 == 0) c.body.push_back(0);
    // Most significant bit first, the order tapeOfUef reads them back in.
    if (cycles[i] == '1') c.body.back() |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  return c;
}

// Where the run of cells like the one at `at` ends.
std::size_t runEnd(const std::string& cells, std::size_t at) {
  std::size_t end = at;
  while (end < cells.size() && cells[end] == cells[at]) ++end;
  return end;
}

bool carrierAt(const std::string& cells, std::size_t at) {
  // Twenty '1' cells or more count as a carrier; shorter runs are stop bits and idle between
  // frames.
  return at < cells.size() && cells[at] == '1' && runEnd(cells, at) - at >= 20;
}

}  // namespace

std::vector<uint8_t> uefOf(const Tape& tape, bool gzip) {
  const std::string& cells = tape.symbols();
  std::vector<UefChunk> chunks;
  chunks.push_back({0x0000, {'t', 'a', 'p', 'e', 's', 'y', 'n', 't', 'h', 0}});
  std::size_t i = 0;
  while (i < cells.size()) {
    if (cells[i] == '.') {
      std::size_t run = runEnd(cells, i);
      // A run of 600 silent cells gives 0.5 seconds.
      float seconds = static_cast<float>(static_cast<double>(run - i) / 1200);
      uint32_t bits;
      std::memcpy(&bits, &seconds, sizeof bits);
      chunks.push_back({0x0116, {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                                 static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)}});
      i = run;
      continue;
    }
    if (carrierAt(cells, i)) {
      std::size_t run = runEnd(cells, i);
      // Two cycles to a '1' cell, split at 65535 for the 16-bit count: 40000 cells make 80000
      // cycles, written as 65535 and 14465.
      for (auto cycles = static_cast<uint32_t>(2 * (run - i)); cycles > 0;) {
        uint32_t piece = std::min<uint32_t>(cycles, 65535);
        chunks.push_back({0x0110, {static_cast<uint8_t>(piece), static_cast<uint8_t>(piece >> 8)}});
        cycles -= piece;
      }
      i = run;
      continue;
    }
    // Single cycles before the data: security cycles.
    std::size_t half = cells.find('h', i), next = i;
    while (next < cells.size() && cells[next] != '.' && !carrierAt(cells, next)) ++next;
    // An 'h' before the next carrier or silence makes everything from i to the last 'h' one
    // security chunk; the cells after it are taken on the next pass.
    if (half != std::string::npos && half < next) {
      // half < next, so the search back from next - 1 always finds an 'h'.
      std::size_t last = cells.find_last_of('h', next - 1) + 1;
      chunks.push_back(securityChunk(cells.substr(i, last - i)));
      i = last;
      continue;
    }
    // Frames up to the next carrier or silence (a frame's last bits may
    // be the first of the carrier after it).
    std::vector<uint8_t> bytes;
    std::size_t j = i;
    bool framed = true;
    while (j < cells.size() && cells[j] != '.' && !carrierAt(cells, j)) {
      if (cells[j] == '1') {
        ++j;  // idle
        continue;
      }
      bool frame = cells[j] == '0' && j + 10 <= cells.size() && cells[j + 9] == '1';
      for (std::size_t k = j + 1; frame && k < j + 9; ++k) frame = cells[k] == '0' || cells[k] == '1';
      // One cell that does not frame sends the whole span from i down the bits path, dropping the
      // bytes already read.
      if (!frame) {
        framed = false;
        break;
      }
      uint8_t value = 0;
      for (int b = 0; b < 8; ++b)
        if (cells[j + 1 + static_cast<std::size_t>(b)] == '1') value |= static_cast<uint8_t>(1 << b);
      bytes.push_back(value);
      j += 10;
    }
    if (framed) {
      if (!bytes.empty()) chunks.push_back({0x0100, bytes});
      // The carrier after them, less the cells their last frame took.
      if (j > i && j < cells.size() && cells[j] == '1' && !carrierAt(cells, j)) {
        std::size_t run = runEnd(cells, j);
        // Two cycles to each remaining cell, in one chunk whose count is 16 bits.
        chunks.push_back({0x0110, {static_cast<uint8_t>(2 * (run - j)), static_cast<uint8_t>((2 * (run - j)) >> 8)}});
        j = run;
      }
      i = j;
      continue;
    }
    // Cells that do not frame: up to the next carrier or silence, as bits,
    // or as cycles where they hold single cycles.
    std::size_t end = i;
    while (end < cells.size() && cells[end] != '.' && !carrierAt(cells, end)) ++end;
    // The last frame's last bits, which the carrier after it begins with.
    if (carrierAt(cells, end) && runEnd(cells, end) - end >= 20 + 12) end += 12;
    // end may have moved 12 cells into a carrier of at least 32, leaving 20 or more, which the
    // next pass still finds as a carrier.
    std::string part = cells.substr(i, end - i);
    chunks.push_back(part.find('h') != std::string::npos ? securityChunk(part) : bitsChunk(part));
    i = end;
  }
  // The header goes on last, and compression covers the whole image.
  std::vector<uint8_t> image = uefImage(chunks);
  return gzip ? gzipped(image) : image;
}

}  // namespace synth
