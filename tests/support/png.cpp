/*
 * Reads a PNG file into a Picture of 0xRRGGBB pixels. It walks the chunks and keeps the size and
 * colour type from IHDR. It joins every IDAT body and inflates them with zlib in one call. It then
 * undoes each row's filter against the row above, which has already been unfiltered. Only 8-bit,
 * non-interlaced RGB or RGBA pictures are accepted, and alpha is dropped.
 */
#include "tests/support/png.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/support/files.h"

namespace testing_support {

namespace {

// Big-endian 32-bit value at `at`; vector::at throws std::out_of_range if fewer than four bytes
// remain.
uint32_t big(const std::vector<uint8_t>& b, std::size_t at) {
  return static_cast<uint32_t>(b.at(at)) << 24 | static_cast<uint32_t>(b.at(at + 1)) << 16 |
         static_cast<uint32_t>(b.at(at + 2)) << 8 | b.at(at + 3);
}

// The neighbour nearest to a + b - c, with ties going to a, then b. For a=10, b=20, c=15: p=15,
// pa=5, pb=5, pc=0, so c is chosen.
int paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace

Picture readPng(const std::filesystem::path& file) {
  std::vector<uint8_t> bytes = readFile(file);
  if (bytes.size() < 8 || std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) != 0)
    throw std::runtime_error("not a PNG picture");
  Picture picture;
  int colour = 0;
  std::vector<uint8_t> compressed;
  // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, which is skipped
  // unchecked.
  for (std::size_t at = 8; at + 8 <= bytes.size();) {
    uint32_t length = big(bytes, at);
    std::string type(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4), bytes.begin() + static_cast<std::ptrdiff_t>(at + 8));
    const uint8_t* data = bytes.data() + at + 8;
    if (at + 12 + length > bytes.size()) throw std::runtime_error("PNG chunk cut");
    if (type == "IHDR") {
      picture.width = static_cast<int>(big(bytes, at + 8));
      picture.height = static_cast<int>(big(bytes, at + 12));
      // Byte 8 of the IHDR data is the bit depth and byte 12 the interlace method; colour type 2
      // is RGB and 6 is RGBA.
      if (data[8] != 8 || data[12] != 0 || (data[9] != 2 && data[9] != 6))
        throw std::runtime_error("PNG of another kind");
      colour = data[9];
    } else if (type == "IDAT") {
      compressed.insert(compressed.end(), data, data + length);
    }
    at += 12 + length;
  }
  int channels = colour == 6 ? 4 : 3;
  std::size_t stride = static_cast<std::size_t>(picture.width) * channels;
  // Each row is one filter-type byte followed by `stride` bytes. A picture 3 pixels wide in RGB
  // has stride 9, so each row takes 10 bytes.
  std::vector<uint8_t> raw((stride + 1) * static_cast<std::size_t>(picture.height));
  uLongf size = static_cast<uLongf>(raw.size());
  // The inflated size must be exactly rows times (stride + 1); a shorter result is rejected as
  // well.
  if (uncompress(raw.data(), &size, compressed.data(), static_cast<uLong>(compressed.size())) != Z_OK ||
      size != raw.size())
    throw std::runtime_error("PNG data cannot be read");
  std::vector<uint8_t> row(stride), previous(stride, 0);
  for (int y = 0; y < picture.height; ++y) {
    const uint8_t* line = raw.data() + static_cast<std::size_t>(y) * (stride + 1);
    for (std::size_t i = 0; i < stride; ++i) {
      // a is the byte one pixel to the left, b the one above, c the one above and to the left, all
      // already unfiltered. They are 0 off the left edge, and on the first row because `previous`
      // starts as zeros.
      int a = i >= static_cast<std::size_t>(channels) ? row[i - static_cast<std::size_t>(channels)] : 0;
      int b = previous[i], c = i >= static_cast<std::size_t>(channels) ? previous[i - static_cast<std::size_t>(channels)] : 0;
      int x = line[1 + i];
      switch (line[0]) {
        case 1: x += a; break;
        case 2: x += b; break;
        case 3: x += (a + b) / 2; break;
        case 4: x += paeth(a, b, c); break;
        // Filter type 0, and any unknown type, leaves the bytes as they are.
        default: break;
      }
      // The narrowing cast is the modulo-256 sum that PNG filters use.
      row[i] = static_cast<uint8_t>(x);
    }
    for (int px = 0; px < picture.width; ++px) {
      const uint8_t* p = row.data() + static_cast<std::size_t>(px) * channels;
      // Only the first three samples of each pixel are kept, so alpha never reaches the picture.
      picture.pixels.push_back(static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2]);
    }
    previous = row;
  }
  return picture;
}

}  // namespace testing_support
