#include "decoder/input/recording.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/system_reason.h"
#include "decoder/input/sound_file.h"

namespace {

// The first bytes of a stream that could not seek back, then the rest of it.
class PrefixedBuffer : public std::streambuf {
 public:
  PrefixedBuffer(std::string prefix, std::streambuf& rest) : prefix_(std::move(prefix)), rest_(rest) {
    setg(prefix_.data(), prefix_.data(), prefix_.data() + prefix_.size());
  }

 protected:
  std::streamsize xsgetn(char* out, std::streamsize count) override {
    std::streamsize done = std::min<std::streamsize>(count, egptr() - gptr());
    std::memcpy(out, gptr(), static_cast<std::size_t>(done));
    gbump(static_cast<int>(done));
    // The rest of the stream delivers whole reads until its end.
    if (done < count) done += rest_.sgetn(out + done, count - done);
    return done;
  }

  int_type underflow() override {
    int_type c = rest_.sbumpc();
    if (traits_type::eq_int_type(c, traits_type::eof())) return c;
    single_ = traits_type::to_char_type(c);
    setg(&single_, &single_, &single_ + 1);
    return c;
  }

 private:
  std::string prefix_;
  std::streambuf& rest_;
  char single_ = 0;
};

}  // namespace

Recording::Recording() : samples_(nullptr) {}
Recording::~Recording() = default;

void Recording::failed(State state, std::string reason) {
  state_ = state;
  failure_ = std::move(reason);
  samples_.rdbuf(nullptr);
}

std::unique_ptr<Recording> Recording::open(const std::string& path, int channel) {
  std::unique_ptr<Recording> recording(new Recording);
  errno = 0;
  recording->file_ = std::make_unique<std::ifstream>(std::filesystem::path(path), std::ios::binary);
  if (!recording->file_->is_open()) {
    recording->failed(State::CannotOpen, systemReason(errno ? errno : ENOENT));
    return recording;
  }
  std::istream& file = *recording->file_;
  std::string prefix;
  bool sound;
  if (!recording->readFirstBytes(file, prefix, sound)) return recording;
  std::error_code ignored;
  bool seekable = std::filesystem::is_regular_file(path, ignored);
  std::string failure;
  if (sound && seekable) {
    // A sound file that can seek is best read by libsndfile itself.
    recording->file_.reset();
    recording->useSoundFile(SoundFile::open(path, failure, channel - 1), failure);
  } else if (sound) {
    recording->useSoundFile(SoundFile::open(prefix, *file.rdbuf(), failure), failure);
  } else if (seekable) {
    // Raw samples are read from the start again, in the sample source's own
    // whole blocks.
    file.clear();
    file.seekg(0);
    recording->samples_.rdbuf(file.rdbuf());
  } else {
    recording->useBuffer(std::make_unique<PrefixedBuffer>(prefix, *file.rdbuf()));
  }
  return recording;
}

std::unique_ptr<Recording> Recording::over(std::istream& stream) {
  std::unique_ptr<Recording> recording(new Recording);
  std::string prefix;
  bool sound;
  if (!recording->readFirstBytes(stream, prefix, sound)) return recording;
  std::string failure;
  if (sound)
    recording->useSoundFile(SoundFile::open(prefix, *stream.rdbuf(), failure), failure);
  else
    recording->useBuffer(std::make_unique<PrefixedBuffer>(prefix, *stream.rdbuf()));
  return recording;
}

// Reads the bytes that tell a sound file from raw samples. Returns false
// when they cannot be read.
bool Recording::readFirstBytes(std::istream& in, std::string& prefix, bool& sound) {
  char first[kSniffBytes];
  errno = 0;
  in.read(first, sizeof first);
  if (in.bad()) {
    // Raw samples that cannot be read (a folder, say): the sample source
    // meets the same error at its first read and reports it as ever.
    samples_.rdbuf(in.rdbuf());
    return false;
  }
  prefix.assign(first, static_cast<std::size_t>(in.gcount()));
  firstBytes_ = prefix;
  sound = looksLikeSoundFile(reinterpret_cast<const unsigned char*>(prefix.data()), prefix.size());
  return true;
}

void Recording::useSoundFile(std::unique_ptr<SoundFile> sound, const std::string& failure) {
  if (!sound) {
    failed(State::CannotRead, failure);
    return;
  }
  sound_ = sound.get();
  useBuffer(std::move(sound));
}

void Recording::useBuffer(std::unique_ptr<std::streambuf> buffer) {
  buffer_ = std::move(buffer);
  samples_.rdbuf(buffer_.get());
}

std::string Recording::readFailure() const { return sound_ ? sound_->readFailure() : std::string(); }

std::string Recording::formatName() const { return sound_ ? sound_->formatName() : "raw unsigned 8-bit"; }
int Recording::sampleRate() const { return sound_ ? sound_->sampleRate() : 0; }
int Recording::channels() const { return sound_ ? sound_->channels() : 1; }

void Recording::keepFullResolution() {
  if (sound_) sound_->keepFullResolution();
}

const float* Recording::fullResolution(std::size_t count) const {
  if (!sound_ || sound_->fullResolution().size() != count) return nullptr;
  return sound_->fullResolution().data();
}
