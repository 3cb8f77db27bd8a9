#include "decoder/front/uef_image.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>

#include "decoder/blocks/block.h"
#include "decoder/front/help.h"
#include "decoder/front/open_file.h"
#include "decoder/signal/signal_state.h"

namespace fs = std::filesystem;

UefImages::UefImages(std::ostream& errors, fs::path folder)
    : errors_(errors), folder_(std::move(folder)) {}

UefImages::~UefImages() = default;

void UefImages::report(const std::string& message) {
  errors_ << "wexlor: " << message << std::endl;
  failed_ = true;
}

std::unique_ptr<UefImage> UefImages::forRecording(const std::string& recording, int64_t start) {
  if (!enabled) return nullptr;
  fs::path name = recording == "-" ? fs::path("stdin") : fs::path(recording).filename().stem();
  name += ".uef";
  return std::make_unique<UefImage>(*this, recording, folder_ / name, start);
}

UefImage::UefImage(UefImages& images, std::string recording, fs::path image, int64_t start)
    : images_(images), recording_(std::move(recording)), image_(std::move(image)), lastEnd_(start) {}

UefImage::~UefImage() { discard(); }

namespace {

void putLittle(uint8_t* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Whether the image would be written over the recording, under any name.
bool replacesRecording(const std::string& recording, const fs::path& image) {
  std::error_code error;
  // Standard input redirected from a file is that file.
  fs::path source = recording == "-" ? fs::path("/dev/stdin") : fs::path(recording);
  return fs::exists(image, error) && fs::equivalent(source, image, error);
}

}  // namespace

// At the first block: the refusals, then the temporary file and the header.
bool UefImage::begin() {
  if (stage_ != Stage::NotBegun) return stage_ == Stage::Writing;
  stage_ = Stage::Stopped;  // unless everything below succeeds
  std::string name = image_.string();
  if (replacesRecording(recording_, image_)) {
    images_.report("UEF image \"" + name + "\" would replace its recording; not written");
    return false;
  }
  std::error_code error;
  fs::path absolute = fs::weakly_canonical(fs::absolute(image_, error), error);
  if (images_.written_.count(absolute)) {
    images_.report("UEF image \"" + name + "\" already written in this run; not written");
    return false;
  }
  static std::random_device random;
  int failure = 0;
  for (int attempt = 0; attempt < 100 && !out_; ++attempt) {
    temporary_ = image_;
    temporary_ += ".wexlor-" + std::to_string(random() % 1000000);
    errno = 0;
    out_ = createExclusively(temporary_);
    failure = errno;
    if (!out_ && failure != EEXIST) break;
  }
  if (!out_) {
    temporary_.clear();
    fail(failure);
    return false;
  }
  stage_ = Stage::Writing;
  uint8_t header[12];
  std::memcpy(header, uef::kMagic, sizeof uef::kMagic);
  header[10] = uef::kMinorVersion;
  header[11] = uef::kMajorVersion;
  errno = 0;
  if (std::fwrite(header, 1, sizeof header, out_) != sizeof header) fail(errno);
  std::string origin = std::string("wexlor ") + kVersion;
  chunk(uef::kOriginChunk, reinterpret_cast<const uint8_t*>(origin.c_str()),
        static_cast<uint32_t>(origin.size() + 1));
  return stage_ == Stage::Writing;
}

void UefImage::add(const Block& block, const SignalState& state) {
  if (!begin()) return;
  tone(block.startBitAt, state);
  chunk(uef::kDataChunk, block.tapeBytes.data(), static_cast<uint32_t>(block.tapeBytes.size()));
  lastEnd_ = block.endAt;
}

void UefImage::finish(int64_t end, const SignalState& state) {
  if (stage_ != Stage::Writing) return;
  // A recording that ends in silence has its last stretch still open.
  tone(end - 1, state, state.quietSince());
  if (stage_ != Stage::Writing) return;
  stage_ = Stage::Stopped;
  errno = 0;
  int closed = std::fclose(out_);
  out_ = nullptr;
  if (closed != 0) {
    fail(errno);
    return;
  }
  std::error_code error;
  fs::rename(temporary_, image_, error);
  if (error) {
    fail(error.value());
    return;
  }
  temporary_.clear();
  images_.written_.insert(fs::weakly_canonical(fs::absolute(image_, error), error));
}

// What lies between the end of the previous block written and `to`: the
// quiet stretches of it that last long enough as gaps, the rest as carrier.
// A stretch is clipped to that span, since it may begin in the previous
// recording; one from stillQuietSince to `to` has not ended yet.
void UefImage::tone(int64_t to, const SignalState& state, int64_t stillQuietSince) {
  float flankDistance = state.avgFlank;
  auto shortest = static_cast<int64_t>(uef::kShortestGapSeconds * 2 * uef::kHighToneHz * flankDistance);
  int64_t from = lastEnd_;
  auto quiet = [&](int64_t start, int64_t stop) {
    start = std::max(start, from);
    stop = std::min(stop, to);
    if (stop - start < std::max<int64_t>(shortest, 1)) return;
    carrier(start - from, flankDistance);
    gap(stop - start, flankDistance);
    from = stop;
  };
  for (const SignalState::QuietStretch& stretch : state.quietStretches) quiet(stretch.from, stretch.to);
  quiet(stillQuietSince, to);
  carrier(to - from, flankDistance);
}

// The high tone for a number of samples, in whole cycles of two flank
// distances, rounded.
void UefImage::carrier(int64_t samples, float flankDistance) {
  if (samples <= 0 || !(flankDistance > 0)) return;
  auto cycles = static_cast<uint64_t>(std::llround(static_cast<double>(samples) / (2.0 * flankDistance)));
  while (cycles > 0 && stage_ == Stage::Writing) {
    auto piece = static_cast<uint32_t>(std::min<uint64_t>(cycles, uef::kMostCyclesInAChunk));
    uint8_t body[2];
    putLittle(body, piece, 2);
    chunk(uef::kCarrierChunk, body, 2);
    cycles -= piece;
  }
}

// Silence for a number of samples, in seconds at the rate the flank
// distance gives.
void UefImage::gap(int64_t samples, float flankDistance) {
  if (samples <= 0 || !(flankDistance > 0)) return;
  auto seconds = static_cast<float>(static_cast<double>(samples) / (2 * flankDistance * uef::kHighToneHz));
  uint32_t bits;
  std::memcpy(&bits, &seconds, sizeof bits);
  uint8_t body[4];
  putLittle(body, bits, 4);
  chunk(uef::kGapChunk, body, 4);
}

void UefImage::chunk(uint16_t id, const uint8_t* body, uint32_t size) {
  if (stage_ != Stage::Writing) return;
  uint8_t head[6];
  putLittle(head, id, 2);
  putLittle(head + 2, size, 4);
  errno = 0;
  if (std::fwrite(head, 1, sizeof head, out_) != sizeof head ||
      (size > 0 && std::fwrite(body, 1, size, out_) != size))
    fail(errno);
}

// Reports the failure, once for the image, and writes nothing more.
void UefImage::fail(int error) {
  images_.report("cannot write UEF image \"" + image_.string() + "\": " +
                 std::strerror(error ? error : EIO));
  discard();
  stage_ = Stage::Stopped;
}

void UefImage::discard() {
  if (out_) std::fclose(out_);
  out_ = nullptr;
  if (!temporary_.empty()) {
    std::error_code ignored;
    fs::remove(temporary_, ignored);
    temporary_.clear();
  }
}
