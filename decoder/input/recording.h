#pragma once

#include <fstream>
#include <istream>
#include <memory>
#include <string>

class SoundFile;

// What the sample source reads: a recording opened by name, or standard
// input. Raw samples pass through byte for byte. A recording in a sound-file
// container (WAV, RF64, W64, AIFF, FLAC, Ogg, AU, CAF, ...) is recognised by
// its first bytes and read through libsndfile; one of its channels, the
// first unless asked, becomes the unsigned 8-bit samples that sox -D gives
// for it, one byte per frame.
class Recording {
 public:
  // Opens the named file, to be read from one of its channels (counting
  // from 1) when it is a sound file.
  static std::unique_ptr<Recording> open(const std::string& path, int channel = 1);
  // Reads a stream that is already open, such as standard input, which must
  // outlive the recording. A sound file in it is read without seeking back
  // beyond what its header needs.
  static std::unique_ptr<Recording> over(std::istream& stream);

  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  enum class State {
    Open,        // samples() delivers the recording
    CannotOpen,  // the file cannot be opened: failure() says why
    CannotRead,  // it was opened, but cannot be read, or is a sound file
                 // that cannot be decoded: failure() says why
  };
  State state() const { return state_; }
  const std::string& failure() const { return failure_; }

  // The samples, for restartInput(); empty unless Open.
  std::istream& samples() { return samples_; }

  // Why a sound file could not be read to its end, once it has been read;
  // empty when it could (raw read errors are the sample source's to see).
  std::string readFailure() const;

  // Keeps the samples of each read at full resolution too, and gives them:
  // those behind the bytes of the latest read of samples(), one float for
  // each byte in the bytes' scale (code minus 127); null when the
  // recording has no more than its bytes (raw samples), or `count` is not
  // what the latest read delivered.
  void keepFullResolution();
  const float* fullResolution(std::size_t count) const;

  // Its first bytes (up to 32), by which a sound file, or another kind of
  // recording (a tape image), is recognised.
  const std::string& firstBytes() const { return firstBytes_; }
  // Whether it is read through a sound file's decoder, not byte for byte.
  bool soundFile() const { return sound_ != nullptr; }

  // What the recording is: "raw unsigned 8-bit" or the sound file's format
  // in words; the sample rate its header gives (0 for raw samples, which
  // give none); its number of channels (the first is the one read).
  std::string formatName() const;
  int sampleRate() const;
  int channels() const;

 private:
  Recording();
  bool readFirstBytes(std::istream& in, std::string& prefix, bool& sound);
  void useSoundFile(std::unique_ptr<SoundFile> sound, const std::string& failure);
  void useBuffer(std::unique_ptr<std::streambuf> buffer);
  void failed(State state, std::string reason);

  State state_ = State::Open;
  std::string failure_;
  std::string firstBytes_;
  std::unique_ptr<std::ifstream> file_;
  std::unique_ptr<std::streambuf> buffer_;
  SoundFile* sound_ = nullptr;  // owned through buffer_ when reading one
  std::istream samples_;
};
