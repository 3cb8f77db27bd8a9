// tapesynth: makes a recording of cassette files for trying out the decoder.
//
//   tapesynth [-r RATE] [-a AMPLITUDE] [-n NOISE] [-i] [-q] [-b] OUT.raw NAME=FILE[@LOAD[@EXEC]] ...
//
// Each NAME=FILE becomes a cassette file named NAME holding FILE's bytes,
// loaded at LOAD and run at EXEC (hexadecimal; E00 and 8023 by default).
// -q modulates square waves; -b writes the bit cells as '0'/'1' text instead
// of samples, for an external modulator.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "tests/synth/tape.h"

int main(int argc, char** argv) {
  synth::Modulation how;
  bool bitsOnly = false;
  int arg = 1;
  for (; arg < argc && argv[arg][0] == '-'; ++arg) {
    std::string option = argv[arg];
    auto value = [&] { return arg + 1 < argc ? std::stod(argv[++arg]) : 0.0; };
    if (option == "-r") how.rate = static_cast<int>(value());
    else if (option == "-a") how.amplitude = value();
    else if (option == "-n") how.noise = value();
    else if (option == "-i") how.invert = true;
    else if (option == "-q") how.square = true;
    else if (option == "-b") bitsOnly = true;
    else {
      std::cerr << "tapesynth: unknown option " << option << "\n";
      return 2;
    }
  }
  if (arg + 2 > argc) {
    std::cerr << "usage: tapesynth [-r RATE] [-a AMP] [-n NOISE] [-i] [-q] [-b] OUT NAME=FILE[@LOAD[@EXEC]] ...\n";
    return 2;
  }
  std::string outName = argv[arg++];
  synth::Tape tape;
  tape.leader(2400);
  for (; arg < argc; ++arg) {
    std::string spec = argv[arg];
    auto equals = spec.find('=');
    if (equals == std::string::npos) {
      std::cerr << "tapesynth: expected NAME=FILE, got " << spec << "\n";
      return 2;
    }
    std::string path = spec.substr(equals + 1);
    synth::CassetteFile file;
    file.name = spec.substr(0, equals);
    file.load = 0xE00;
    file.exec = 0x8023;
    auto at = path.find('@');
    if (at != std::string::npos) {
      std::string addresses = path.substr(at + 1);
      path.resize(at);
      file.load = file.exec = static_cast<uint32_t>(std::stoul(addresses, nullptr, 16));
      auto second = addresses.find('@');
      if (second != std::string::npos)
        file.exec = static_cast<uint32_t>(std::stoul(addresses.substr(second + 1), nullptr, 16));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cerr << "tapesynth: cannot open " << path << "\n";
      return 2;
    }
    file.data.assign(std::istreambuf_iterator<char>(in), {});
    tape.file(file).leader(1200);
  }
  std::ofstream out(outName, std::ios::binary);
  if (bitsOnly) {
    out << tape.symbols();
  } else {
    std::vector<uint8_t> samples = synth::modulate(tape, how);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size()));
  }
  if (!out) {
    std::cerr << "tapesynth: cannot write " << outName << "\n";
    return 1;
  }
  return 0;
}
