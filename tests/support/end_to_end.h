#pragma once

// Support for the end-to-end tests: tapes modulated by an independent FSK
// modulator (minimodem), degraded and converted by sox, decoded by the real
// wexlor program.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/decoder_harness.h"
#include "tests/synth/tape.h"

namespace testing_support {

std::string shellQuoted(const std::filesystem::path& path);
bool have(const char* tool);

// Runs a shell command; returns its exit status.
int shell(const std::string& command);

// The tape as minimodem modulates it: 16-bit mono WAV at 48000 Hz, where
// each bit is 40 whole samples. The tape must hold no silence.
void modulate(const synth::Tape& tape, const std::filesystem::path& wav);

// The tape modulated, then turned by sox into raw unsigned 8-bit mono at the
// rate, through the effects. The effect NOISE mixes in hiss low-passed at
// 4 kHz, about 20 dB below the signal.
void makeRecording(const synth::Tape& tape, int rate, const std::string& effects,
                   const std::filesystem::path& out);

// Runs the wexlor program with the arguments (shell words) in the current
// folder; standard error goes apart from the listing, or with it when the
// log is wanted too.
DecoderRun runProgram(const std::string& arguments);

// A cassette of three files: a BASIC program of four blocks, data of two
// blocks, and a locked file of one, each after its leader.
const std::vector<synth::CassetteFile>& cassetteFiles();
synth::Tape cassette();
extern const char kCassetteListing[];
extern const char kCassetteCatalogue[];

// The cassette's files and catalogue as saved in a folder, compared with
// what they should be; empty when they are right.
std::string cassetteDifferences(const std::filesystem::path& folder);

// Each test in a scratch folder of its own, with the tools it needs there.
class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("minimodem") || !have("sox"))
      FAIL() << "minimodem and sox are needed: run scripts/install-deps.sh";
  }
  ScratchFolder folder;
};

}  // namespace testing_support
