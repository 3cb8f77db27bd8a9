#include "decoder/blocks/checksum_repair.h"

#include <algorithm>
#include <numeric>

#include "decoder/blocks/crc16.h"

namespace repair {

namespace {

// What flipping one bit does to the checksum computed over the covered
// bytes, XORed with the stored one: the CRC has no initial value or final
// inversion, so it is linear, and a flip in the covered bytes changes it by
// the CRC of that bit alone; a flip in the stored CRC changes that bit of it.
uint16_t effect(std::size_t covered, BitIndex b) {
  if (b.byte >= covered) {
    int shift = b.byte == covered ? 8 + b.bit : b.bit;  // high byte first
    return static_cast<uint16_t>(1u << shift);
  }
  std::vector<uint8_t> unit(covered - b.byte, 0);
  unit[0] = static_cast<uint8_t>(1u << b.bit);
  return crc16(unit.data(), unit.size());
}

}  // namespace

std::vector<BitIndex> mend(const uint8_t* bytes, std::size_t count, const uint8_t* confidence) {
  if (count < 2) return {};
  std::size_t covered = count - 2;
  uint16_t stored = static_cast<uint16_t>(bytes[covered] << 8 | bytes[covered + 1]);
  uint16_t syndrome = crc16(bytes, covered) ^ stored;
  if (syndrome == 0) return {};
  // The least confident bits, the earlier first among equals.
  std::vector<std::size_t> order(count * 8);
  std::iota(order.begin(), order.end(), 0);
  std::size_t n = std::min(kCandidates, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n), order.end(),
                    [confidence](std::size_t a, std::size_t b) {
                      return confidence[a] != confidence[b] ? confidence[a] < confidence[b] : a < b;
                    });
  std::vector<BitIndex> candidates;
  std::vector<uint16_t> effects;
  for (std::size_t i = 0; i < n; ++i) {
    BitIndex b{order[i] / 8, static_cast<int>(order[i] % 8)};
    candidates.push_back(b);
    effects.push_back(effect(covered, b));
  }
  std::vector<BitIndex> found;
  int matches = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (effects[i] == syndrome && ++matches == 1) found = {candidates[i]};
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      if ((effects[i] ^ effects[j]) == syndrome && ++matches == 1) found = {candidates[i], candidates[j]};
  return matches == 1 ? found : std::vector<BitIndex>{};
}

}  // namespace repair
