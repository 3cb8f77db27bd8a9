/*
 * Builds a UEF image of each recording from its tape events, through an Output that is either the
 * image files below or one the caller passes in. Chunks that come before any data byte are held in
 * early_; the first data, or early_ growing past 1 MiB, calls begin, which opens the output and
 * writes the header, the origin chunk and then the held bytes. Consecutive byte stretches with the
 * same framing and baud collect in openBytes_ until flush writes them as one chunk, and most
 * events flush first, so the chunks keep the tape's order. stage_ moves from NotBegun to Writing,
 * and to Off when saving is disabled, the output refuses or fails, or the recording ends.
 */
#include "decoder/front/uef_image.h"

#include <algorithm>
#include <cstring>

#include "decoder/front/help.h"

namespace {
// Chunks before the first data beyond this begin the image at once, so
// that a long run of tone and silence does not fill the memory.
constexpr std::size_t kMostEarlyBytes = 1 << 20;
}  // namespace

// Image files, one a recording (see image_files.h).
class UefImages::Files : public UefImages::Output {
 public:
  Files(std::ostream& errors, std::filesystem::path folder, TemporaryNamer temporaryName)
      : files_(errors, "UEF image", ".uef", std::move(folder), std::move(temporaryName)) {}
  bool begin(const std::string& recording) override {
    file_ = files_.begin(recording);
    return file_ != nullptr;
  }
  // After a failed write the file is handed to writeFailed and dropped, so every later write
  // returns false.
  bool write(const uint8_t* bytes, std::size_t count) override {
    if (!file_) return false;
    file_->write(bytes, count);
    if (file_->good()) return true;
    std::string reason = file_->writeFailure();
    files_.writeFailed(std::move(file_), reason);
    return false;
  }
  void finish(const RecordingEnd& end) override {
    // Also a recording cut short gives its image, with the blocks it held,
    // though not over an image there before.
    if (file_) files_.finish(std::move(file_), end.readError == 0 && end.fault.empty());
    file_.reset();
  }
  bool failed() const override { return files_.failed(); }

 private:
  ImageFiles files_;
  std::unique_ptr<ReplacingFile> file_;
};

UefImages::UefImages(std::ostream& errors, std::filesystem::path folder, TemporaryNamer temporaryName)
    : files_(std::make_unique<Files>(errors, std::move(folder), std::move(temporaryName))), output_(*files_) {}

UefImages::UefImages(Output& output) : output_(output) {}

UefImages::~UefImages() = default;

void UefImages::on(const RecordingStart& start) {
  open_ = false;
  openBytes_.clear();
  early_.clear();
  recording_ = start.name;
  baud_ = tones::kBaud;
  // enabled is read only here, so changing it mid-recording affects the next recording.
  stage_ = enabled ? Stage::NotBegun : Stage::Off;
}

// The refusals, then the temporary file, the header and the chunks so far.
bool UefImages::begin() {
  // Repeated calls begin nothing again and report only whether the image is still being written.
  if (stage_ != Stage::NotBegun) return stage_ == Stage::Writing;
  if (!output_.begin(recording_)) {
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
  // The size includes the terminating NUL.
  chunk(uef::kOriginChunk, reinterpret_cast<const uint8_t*>(origin.c_str()),
        static_cast<uint32_t>(origin.size() + 1));
  write(early_.data(), early_.size());
  early_ = {};
  // False when any of these writes failed, since write turns the stage Off.
  return stage_ == Stage::Writing;
}

void UefImages::write(const uint8_t* bytes, std::size_t count) {
  if (stage_ == Stage::NotBegun) {
    early_.insert(early_.end(), bytes, bytes + count);
    // The bytes just added are part of early_, so begin writes them once, after the header.
    if (early_.size() > kMostEarlyBytes) begin();
    return;
  }
  if (stage_ != Stage::Writing) return;
  // One failed write ends the image; later chunks are dropped.
  if (!output_.write(bytes, count)) stage_ = Stage::Off;
}

void UefImages::chunk(uint16_t id, const uint8_t* body, uint32_t size) {
  if (stage_ == Stage::Off) return;
  uint8_t head[6];
  // A two-byte id, then a four-byte length, both little-endian.
  putLittle(head, id, 2);
  putLittle(head + 2, size, 4);
  write(head, sizeof head);
  write(body, size);
}

void UefImages::flush() {
  if (!open_) return;
  open_ = false;
  data(openFraming_, openBytes_, openBaud_);
  openBytes_.clear();
}

void UefImages::on(const ToneStretch& tone) {
  if (tone.cycles > 0) flush();
  for (uint64_t cycles = tone.cycles; cycles > 0 && stage_ != Stage::Off;) {
    // A count of twice the per-chunk limit gives two carrier chunks.
    auto piece = static_cast<uint32_t>(std::min<uint64_t>(cycles, uef::kMostCyclesInAChunk));
    uint8_t body[2];
    putLittle(body, piece, 2);
    chunk(uef::kCarrierChunk, body, 2);
    cycles -= piece;
  }
}

void UefImages::on(const SilenceStretch& silence) {
  // Written this way, the test also rejects NaN.
  if (!(silence.seconds > 0)) return;
  flush();
  auto seconds = static_cast<float>(silence.seconds);
  uint32_t bits;
  std::memcpy(&bits, &seconds, sizeof bits);
  uint8_t body[4];
  putLittle(body, bits, 4);
  chunk(uef::kGapChunk, body, 4);
}

void UefImages::speed(int baud) {
  // A chunk is written only when the baud changes.
  if (baud == baud_) return;
  baud_ = baud;
  uint8_t body[2];
  putLittle(body, static_cast<uint32_t>(baud), 2);
  chunk(uef::kBaudChunk, body, 2);
}

void UefImages::data(const Framing& framing, const std::vector<uint8_t>& bytes, int baud) {
  if (bytes.empty()) return;
  flush();
  // Data is what starts the image; empty data returns above without starting it.
  if (!begin()) return;
  speed(baud);
  auto size = static_cast<uint32_t>(bytes.size());
  // Default framing uses the plain data chunk; any other framing adds three bytes for the data
  // bits, the parity letter and the stop bits, hence size + 3.
  if (framing == Framing{}) {
    chunk(uef::kDataChunk, bytes.data(), size);
    return;
  }
  char parity = framing.parity == Framing::Parity::None ? 'N' : framing.parity == Framing::Parity::Even ? 'E' : 'O';
  uint8_t head[6 + 3];
  putLittle(head, uef::kFramedDataChunk, 2);
  putLittle(head + 2, size + 3, 4);
  head[6] = static_cast<uint8_t>(framing.dataBits);
  head[7] = static_cast<uint8_t>(parity);
  head[8] = static_cast<uint8_t>(framing.stopBits);
  write(head, sizeof head);
  write(bytes.data(), bytes.size());
}

void UefImages::on(const BlockRead& read) {
  if (read.imaged) data(read.block.framing, read.block.tapeBytes, read.block.baud);
}

// The pieces of a stretch come one after another, with no tone between:
// one chunk holds them, as the tape held them.
void UefImages::on(const ByteStretch& bytes) {
  if (bytes.bytes.empty() || stage_ == Stage::Off) return;
  if (open_ && openFraming_ == bytes.framing && openBaud_ == bytes.baud) {
    openBytes_.insert(openBytes_.end(), bytes.bytes.begin(), bytes.bytes.end());
    return;
  }
  flush();
  open_ = true;
  openFraming_ = bytes.framing;
  openBaud_ = bytes.baud;
  openBytes_ = bytes.bytes;
}

void UefImages::on(const DummyByte& dummy) { data(Framing{}, {dummy.value}, dummy.baud); }

void UefImages::on(const SecurityCycles& security) {
  flush();
  const std::string& cycles = security.cycles;
  // The count is stored in three bytes.
  if (cycles.empty() || cycles.size() > 0xFFFFFF) return;
  // Ten cycles give 5 + 2 = 7 bytes.
  std::vector<uint8_t> body(5 + (cycles.size() + 7) / 8, 0);
  putLittle(body.data(), static_cast<uint32_t>(cycles.size()), 3);
  body[3] = security.firstIsHalf ? 'P' : 'W';
  body[4] = security.lastIsHalf ? 'P' : 'W';
  // The first cycle in the top bit; 1 a cycle of the high tone.
  for (std::size_t i = 0; i < cycles.size(); ++i)
    if (cycles[i] == '1') body[5 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  chunk(uef::kSecurityChunk, body.data(), static_cast<uint32_t>(body.size()));
}

void UefImages::on(const RecordingEnd& end) {
  flush();
  // A recording that never began writes no image, and its held chunks are discarded.
  if (stage_ == Stage::Writing) output_.finish(end);
  early_ = {};
  stage_ = Stage::Off;
}

void UefImages::on(const SpeedChange& change) {
  flush();
  speed(change.baud);
}

void UefImages::on(const ImageChunk& copied) {
  flush();
  // A copied chunk passes through with its id and body unchanged.
  chunk(copied.id, copied.body.data(), static_cast<uint32_t>(copied.body.size()));
}
