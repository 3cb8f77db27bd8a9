#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>

struct Block;
struct SignalState;
class UefImage;

// UEF tape images, the format BBC Micro and Electron emulators load: one
// image per recording, in the current folder, named after the recording
// with its last extension replaced by ".uef" (standard input gives
// "stdin.uef").
//
//   header: "UEF File!" 0, minor version 10, major version 0
//   chunks: id (2) | length (4) | body; little-endian
//     0x0000 origin: "wexlor VERSION" 0
//     for each block read to its end, bad checksum or not:
//       0x0110 carrier: the leader before it, in cycles of the high tone
//                       (at most 65535 a chunk)
//       0x0116 gap:     in seconds, where the recording fell silent before
//                       it, between the carriers around the silence
//       0x0100 data: its bytes from the sync byte to the data checksum
//     0x0110 carrier and 0x0116 gap: what follows the last block
//
// Lengths are measured from the recording: the samples between the end of
// the previous block written (or the start of the recording) and the next
// start bit, at two calibrated flank distances a cycle of the high tone
// (2400 Hz, so a flank distance also gives the sample rate). A stretch of
// at least a tenth of a second without a flank is a gap. A block abandoned
// as bad has no bytes to write; its stretch joins the next carrier.
namespace uef {
constexpr char kMagic[] = "UEF File!";  // with its terminating zero
constexpr uint8_t kMinorVersion = 10;
constexpr uint8_t kMajorVersion = 0;
constexpr uint16_t kOriginChunk = 0x0000;
constexpr uint16_t kDataChunk = 0x0100;
constexpr uint16_t kCarrierChunk = 0x0110;
constexpr uint16_t kGapChunk = 0x0116;
constexpr uint32_t kMostCyclesInAChunk = 65535;
constexpr double kHighToneHz = 2400;
constexpr double kShortestGapSeconds = 0.1;
}  // namespace uef

// The images of one run: whether -u is on, and which images it has written,
// so that two recordings never write the same one.
class UefImages {
 public:
  // Messages go to the error stream, which must outlive this object; images
  // to the folder (the current one when empty).
  UefImages(std::ostream& errors, std::filesystem::path folder = {});
  ~UefImages();

  bool enabled = false;

  // The image of a recording whose first sample follows the position
  // `start`; null when images are off. "-" is standard input.
  std::unique_ptr<UefImage> forRecording(const std::string& recording, int64_t start);

  // Whether an image could not be written, or was refused.
  bool failed() const { return failed_; }

 private:
  friend class UefImage;
  void report(const std::string& message);

  std::ostream& errors_;
  std::filesystem::path folder_;
  std::set<std::filesystem::path> written_;
  bool failed_ = false;
};

// One recording's image. Nothing is written until its first block; the
// blocks go into a temporary file beside the image as they arrive, so memory
// stays flat, and finish() renames it into place. A recording without blocks
// leaves an existing image alone.
class UefImage {
 public:
  UefImage(UefImages& images, std::string recording, std::filesystem::path image, int64_t start);
  ~UefImage();
  UefImage(const UefImage&) = delete;
  UefImage& operator=(const UefImage&) = delete;

  // A block read to its end; the state gives the calibration it was read
  // with and the flankless stretches seen before it.
  void add(const Block& block, const SignalState& state);

  // The recording has ended; `end` is the position just after its last
  // sample.
  void finish(int64_t end, const SignalState& state);

 private:
  bool begin();
  void tone(int64_t to, const SignalState& state, int64_t stillQuietSince = INT64_MAX);
  void carrier(int64_t samples, float flankDistance);
  void gap(int64_t samples, float flankDistance);
  void chunk(uint16_t id, const uint8_t* body, uint32_t size);
  void fail(int error);
  void discard();

  UefImages& images_;
  std::string recording_;
  std::filesystem::path image_;
  std::filesystem::path temporary_;
  std::FILE* out_ = nullptr;
  int64_t lastEnd_;  // where the previous block written ended
  // Nothing is written before the first block, and nothing more once the
  // image was refused, could not be written, or is finished.
  enum class Stage { NotBegun, Writing, Stopped } stage_ = Stage::NotBegun;
};
