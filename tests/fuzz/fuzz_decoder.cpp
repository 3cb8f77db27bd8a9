// Arbitrary bytes as a recording, decoded with saving and the catalogue on,
// into a scratch folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sstream>

#include "front/block_outputs.h"
#include "front/file_loop.h"
#include "signal/signal_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / "wexlor-fuzz-decoder";
    std::filesystem::create_directories(path);
    return path;
  }();
  std::ostringstream listing, errors, debug;
  std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
  auto state = std::make_unique<SignalState>(debug);
  BlockOutputs outputs(errors, folder);
  outputs.save = true;
  outputs.catalogue = true;
  decodeStream(input, true, *state, outputs, listing, errors);
  // A second recording in the same run starts from the state the first left.
  std::istringstream again(std::string(reinterpret_cast<const char*>(data), size / 2));
  decodeStream(again, true, *state, outputs, listing, errors);
  // Start every input with an empty folder.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    std::filesystem::remove_all(entry.path());
  return 0;
}
