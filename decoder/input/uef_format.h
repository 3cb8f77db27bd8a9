#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The facts of the UEF tape image format that its reader and its writer
// share: a 12-byte header, then chunks of a 2-byte id and a 4-byte length
// (little-endian) before their bodies.
namespace uef {
constexpr char kMagic[] = "UEF File!";  // with its terminating zero
constexpr std::size_t kHeaderSize = 12;
constexpr uint8_t kMinorVersion = 10;
constexpr uint8_t kMajorVersion = 0;
constexpr std::size_t kChunkHeadSize = 6;

constexpr uint16_t kOriginChunk = 0x0000;
constexpr uint16_t kLastInformationChunk = 0x00FF;
constexpr uint16_t kDataChunk = 0x0100;
constexpr uint16_t kBitsChunk = 0x0102;
constexpr uint16_t kFramedDataChunk = 0x0104;
constexpr uint16_t kCarrierChunk = 0x0110;
constexpr uint16_t kDummyByteCarrierChunk = 0x0111;
constexpr uint16_t kIntegerGapChunk = 0x0112;
constexpr uint16_t kBaseFrequencyChunk = 0x0113;
constexpr uint16_t kSecurityChunk = 0x0114;
constexpr uint16_t kPhaseChunk = 0x0115;
constexpr uint16_t kGapChunk = 0x0116;
constexpr uint16_t kBaudChunk = 0x0117;
constexpr uint16_t kPositionMarkerChunk = 0x0120;
constexpr uint16_t kTapeSetChunk = 0x0130;
constexpr uint16_t kTapeSideChunk = 0x0131;

constexpr uint32_t kMostCyclesInAChunk = 65535;
constexpr double kBaseHz = 1200;

// A chunk's id as messages and the log write it: "0x0100".
inline std::string idText(uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", id);
  return text;
}
}  // namespace uef
