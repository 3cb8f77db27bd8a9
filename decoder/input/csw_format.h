#pragma once

#include <cstddef>
#include <cstdint>

// The facts of the CSW (compressed square wave) image format that its
// reader and its writer share. Version 2.0's header, little-endian:
//
//   0x00 "Compressed Square Wave" | 0x16 0x1A | 0x17 major 2 | 0x18 minor 0
//   0x19 sample rate (4) | 0x1D pulses (4) | 0x21 compression (1 RLE, 2 Z-RLE)
//   0x22 flags: bit 0 when the first pulse is high | 0x23 extension length
//   0x24 the encoding application (16) | 0x34 the extension, then the pulses
//
// Version 1.01's is 32 bytes: the same first 25, the rate (2) at 0x19, the
// compression (RLE only) at 0x1B, the flags at 0x1C. A pulse of 1 to 255
// samples is one byte; a longer one a zero and four bytes.
namespace csw {
constexpr char kMagic[] = "Compressed Square Wave";
constexpr std::size_t kMagicSize = 22;
constexpr uint8_t kEndOfText = 0x1A;
constexpr uint8_t kMajorVersion = 2;
constexpr uint8_t kMinorVersion = 0;
constexpr uint8_t kRle = 1;
constexpr uint8_t kZrle = 2;
constexpr std::size_t kRateAt = 0x19;
constexpr std::size_t kPulsesAt = 0x1D;
constexpr std::size_t kCompressionAt = 0x21;
constexpr std::size_t kFlagsAt = 0x22;
constexpr std::size_t kExtensionAt = 0x23;
constexpr std::size_t kApplicationAt = 0x24;
constexpr std::size_t kApplicationSize = 16;
constexpr std::size_t kHeaderSize = 0x34;
constexpr std::size_t kVersion1HeaderSize = 0x20;
constexpr std::size_t kVersion1RateAt = 0x19, kVersion1CompressionAt = 0x1B, kVersion1FlagsAt = 0x1C;
}  // namespace csw
