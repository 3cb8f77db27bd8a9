#pragma once

// Test support: tapes made the way protected loaders write them (a stream
// that is no block, other framings, security cycles, the dummy byte, stray
// bytes, block numbers counting down), with what the recovery reader lists
// and saves of them.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/synth/tape.h"

namespace testing_support {

struct ProtectedTape {
  explicit ProtectedTape(std::string what) : name(std::move(what)) {}
  std::string name;
  synth::Tape tape;
  std::string listing;                     // under -r, without its header
  std::vector<synth::CassetteFile> files;  // saved, and catalogued, as from a plain tape
  std::string errors;
  // Whether the standard reader reads its blocks, so that an image without
  // -r holds every byte too.
  bool standard = true;
};

std::vector<ProtectedTape> protectedTapes();

// Bytes that look like nothing in particular (a loader's code): no sync
// byte first, no name.
std::vector<uint8_t> streamBytes(std::size_t size, unsigned seed);

// A block's line in the listing, without the messages after it.
std::string lineOf(const synth::BlockSpec& block);

// What the decoder saves of the files from a plain tape of them, and the
// catalogue, by file name ("__CATALOG__").
std::map<std::string, std::vector<uint8_t>> savedFromPlainTape(const std::vector<synth::CassetteFile>& files);

// The tape with hiss below 4 kHz, 11 dB (or `snr` dB) under the signal, as
// 8-bit samples at 44100 Hz.
std::vector<uint8_t> hissy(const synth::Tape& tape, unsigned seed, double snr = 11);

}  // namespace testing_support
