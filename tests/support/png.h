#pragma once

// Test support: the pixels of a PNG picture, as a browser's screenshot
// writes them (8 bits a sample, RGB or RGBA, not interlaced).

#include <cstdint>
#include <filesystem>
#include <vector>

namespace testing_support {

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row
};

// Throws std::runtime_error for anything it cannot read.
Picture readPng(const std::filesystem::path& file);

}  // namespace testing_support
