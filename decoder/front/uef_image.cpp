#include "decoder/front/uef_image.h"

#include <algorithm>
#include <cstring>

#include "decoder/front/help.h"

namespace {
// Chunks before the first block beyond this begin the image at once, so
// that a long run of tone and silence does not fill the memory.
constexpr std::size_t kMostEarlyBytes = 1 << 20;
}  // namespace

UefImages::UefImages(std::ostream& errors, std::filesystem::path folder, TemporaryNamer temporaryName)
    : files_(errors, "UEF image", ".uef", std::move(folder), std::move(temporaryName)) {}

UefImages::~UefImages() = default;

void UefImages::on(const RecordingStart& start) {
  file_.reset();
  early_.clear();
  recording_ = start.name;
  stage_ = enabled ? Stage::NotBegun : Stage::Off;
}

// The refusals, then the temporary file, the header and the chunks so far.
bool UefImages::begin() {
  if (stage_ != Stage::NotBegun) return stage_ == Stage::Writing;
  file_ = files_.begin(recording_);
  if (!file_) {
    stage_ = Stage::Off;
    return false;
  }
  stage_ = Stage::Writing;
  uint8_t header[12];
  std::memcpy(header, uef::kMagic, sizeof uef::kMagic);
  header[10] = uef::kMinorVersion;
  header[11] = uef::kMajorVersion;
  write(header, sizeof header);
  std::string origin = std::string("wexlor ") + kVersion;
  chunk(uef::kOriginChunk, reinterpret_cast<const uint8_t*>(origin.c_str()),
        static_cast<uint32_t>(origin.size() + 1));
  write(early_.data(), early_.size());
  early_ = {};
  return stage_ == Stage::Writing;
}

void UefImages::write(const uint8_t* bytes, std::size_t count) {
  if (stage_ == Stage::NotBegun) {
    early_.insert(early_.end(), bytes, bytes + count);
    if (early_.size() > kMostEarlyBytes) begin();
    return;
  }
  if (stage_ != Stage::Writing) return;
  file_->write(bytes, count);
  if (!file_->good()) {
    std::string reason = file_->writeFailure();
    files_.writeFailed(std::move(file_), reason);
    stage_ = Stage::Off;
  }
}

void UefImages::chunk(uint16_t id, const uint8_t* body, uint32_t size) {
  if (stage_ == Stage::Off) return;
  uint8_t head[6];
  putLittle(head, id, 2);
  putLittle(head + 2, size, 4);
  write(head, sizeof head);
  write(body, size);
}

void UefImages::on(const ToneStretch& tone) {
  for (uint64_t cycles = tone.cycles; cycles > 0 && stage_ != Stage::Off;) {
    auto piece = static_cast<uint32_t>(std::min<uint64_t>(cycles, uef::kMostCyclesInAChunk));
    uint8_t body[2];
    putLittle(body, piece, 2);
    chunk(uef::kCarrierChunk, body, 2);
    cycles -= piece;
  }
}

void UefImages::on(const SilenceStretch& silence) {
  if (!(silence.seconds > 0)) return;
  auto seconds = static_cast<float>(silence.seconds);
  uint32_t bits;
  std::memcpy(&bits, &seconds, sizeof bits);
  uint8_t body[4];
  putLittle(body, bits, 4);
  chunk(uef::kGapChunk, body, 4);
}

void UefImages::on(const BlockRead& read) {
  const Block& block = read.block;
  if (!begin()) return;
  chunk(uef::kDataChunk, block.tapeBytes.data(), static_cast<uint32_t>(block.tapeBytes.size()));
}

void UefImages::on(const RecordingEnd&) {
  // Also a recording cut short gives its image, with the blocks it held.
  if (stage_ == Stage::Writing) files_.finish(std::move(file_));
  file_.reset();
  early_ = {};
  stage_ = Stage::Off;
}
