#include "tests/support/corpus.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace testing_support::corpus {

namespace fs = std::filesystem;

namespace {

// Recordings larger than this (an hour of tape, the positions past 2^31)
// are left out: the comparison is about rules, not endurance.
constexpr std::uintmax_t kLargest = 64u << 20;

const char* folder() {
  const char* dir = std::getenv("WEXLOR_CORPUS");
  return dir && *dir ? dir : nullptr;
}

// FNV-1a over the bytes: a name that is the same for the same recording in
// every test process.
std::string digest(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  char text[17];
  for (int i = 15; i >= 0; --i, h >>= 4) text[i] = "0123456789abcdef"[h & 15];
  text[16] = 0;
  return std::string(text) + "-" + std::to_string(bytes.size());
}

std::vector<uint8_t> contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool recordingFile(const fs::path& path) {
  static const std::set<std::string> kinds{".raw", ".wav", ".flac", ".aiff", ".aif", ".w64", ".rf64", ".uef", ".csw"};
  std::error_code error;
  return fs::is_regular_file(path, error) && fs::file_size(path, error) <= kLargest &&
         kinds.count(path.extension().string()) > 0;
}

// Appends a line in one write, so that test processes running side by side
// do not mix their lines.
void appendLine(const std::string& line) {
  int fd = ::open((fs::path(folder()) / "commands").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  std::string whole = line + "\n";
  ssize_t written = ::write(fd, whole.data(), whole.size());
  (void)written;
  ::close(fd);
}

}  // namespace

fs::path keep(const std::vector<uint8_t>& bytes, const std::string& extension) {
  if (!folder() || bytes.empty() || bytes.size() > kLargest) return {};
  fs::path kept = fs::path(folder()) / (digest(bytes) + extension);
  std::error_code error;
  if (fs::exists(kept, error)) return kept;
  fs::create_directories(folder(), error);
  // Written aside and renamed, so that a parallel test never reads half a
  // copy.
  fs::path aside = kept;
  aside += "." + std::to_string(::getpid());
  {
    std::ofstream out(aside, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  fs::rename(aside, kept, error);
  return kept;
}

void keepCommand(const std::vector<std::string>& args, const std::string& standardInput) {
  if (!folder()) return;
  std::string line;
  bool readsInput = false;
  for (const std::string& arg : args) {
    std::string word = arg;
    if (arg == "-") {
      readsInput = true;
    } else if (fs::path path(arg); !arg.empty() && arg[0] != '-' && recordingFile(path)) {
      fs::path kept = keep(contents(path), path.extension().string());
      if (!kept.empty()) word = kept.string();
    }
    line += (line.empty() ? "" : "\t") + word;
  }
  if (readsInput && !standardInput.empty()) {
    fs::path kept = keep(std::vector<uint8_t>(standardInput.begin(), standardInput.end()), ".raw");
    if (!kept.empty()) line += "\t<" + kept.string();
  }
  appendLine(line);
}

void keepRecordingsHere() {
  if (!folder()) return;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::current_path(), error))
    if (recordingFile(entry.path())) keep(contents(entry.path()), entry.path().extension().string());
}

}  // namespace testing_support::corpus
