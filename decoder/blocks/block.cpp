#include "decoder/blocks/block.h"

std::string Block::nameText() const {
  std::string text;
  for (char c : name) {
    if (c == 0) break;
    text += c;
  }
  return text;
}
