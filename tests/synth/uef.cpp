#include "tests/synth/uef.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace synth {

namespace {

uint32_t little(const std::vector<uint8_t>& bytes, std::size_t at, int size) {
  uint32_t value = 0;
  for (int i = 0; i < size; ++i) value |= static_cast<uint32_t>(bytes.at(at + i)) << (8 * i);
  return value;
}

// A run of the high tone: two cycles to a '1' cell.
void carrier(Tape& tape, uint32_t cycles) { tape.leader(static_cast<int>((cycles + 1) / 2)); }

}  // namespace

std::vector<UefChunk> uefChunks(const std::vector<uint8_t>& image) {
  if (image.size() < 12 || std::memcmp(image.data(), "UEF File!\0", 10) != 0)
    throw std::runtime_error("not a UEF image");
  std::vector<UefChunk> chunks;
  for (std::size_t at = 12; at < image.size();) {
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
  for (const UefChunk& chunk : uefChunks(image)) {
    const std::vector<uint8_t>& body = chunk.body;
    switch (chunk.id) {
      case 0x0100:
        tape.bytes(body);
        break;
      case 0x0110:
        carrier(tape, little(body, 0, 2));
        break;
      case 0x0111:
        carrier(tape, little(body, 0, 2));
        tape.byte(0xAA);
        carrier(tape, little(body, 2, 2));
        break;
      case 0x0104: {
        Frame frame{body.at(0), static_cast<char>(body.at(1)), static_cast<int8_t>(body.at(2))};
        frame.stopBits = std::abs(frame.stopBits);
        tape.framedBytes(std::vector<uint8_t>(body.begin() + 3, body.end()), frame);
        break;
      }
      case 0x0114: {
        uint32_t count = little(body, 0, 3);
        std::string cycles;
        for (uint32_t i = 0; i < count; ++i) cycles += body.at(5 + i / 8) >> (7 - i % 8) & 1 ? '1' : '0';
        tape.cycles(cycles);
        break;
      }
      case 0x0112:
        tape.silence(static_cast<int>(little(body, 0, 2) / 2));
        break;
      case 0x0116: {
        uint32_t bits = little(body, 0, 4);
        float seconds;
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

}  // namespace synth
