/*
 * Gives each test a fresh temporary folder as its current directory and restores the previous
 * directory afterwards. Also provides whole-file read and write helpers that throw on failure, and
 * a count of a folder's entries.
 */
#include "tests/support/files.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace testing_support {

ScratchFolder::ScratchFolder() : previous_(std::filesystem::current_path()) {
  std::random_device random;
  auto base = std::filesystem::temp_directory_path();
  // create_directory returns false when the name already exists, so another random name is tried;
  // any other error throws.
  for (;;) {
    path_ = base / ("wexlor-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(path_)) break;
  }
  std::filesystem::current_path(path_);
}

ScratchFolder::~ScratchFolder() {
  // Leaves the folder before removing it. Owner permissions are added back first, so a test that
  // removed them does not stop remove_all, and every error here is ignored.
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open or write both leave the stream failed, and either throws.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string readText(const std::filesystem::path& path) {
  auto bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

std::size_t entriesIn(const std::filesystem::path& folder) {
  // Counts only the top level, without recursing, and throws if the folder does not exist.
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

}  // namespace testing_support
