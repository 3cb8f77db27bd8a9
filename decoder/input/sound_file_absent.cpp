// A build without libsndfile: sound files are recognised, and refused.
#include "decoder/input/sound_file.h"

// An empty Impl lets the SoundFile destructor destroy its unique_ptr member; open never builds a
// SoundFile here, so none exists.
struct SoundFile::Impl {};
SoundFile::SoundFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SoundFile::~SoundFile() = default;

namespace {
const char kNoSupport[] = "this build of wexlor reads raw recordings only (built without libsndfile)";
}

// Both opens refuse with the same reason and return null, whatever the path, channel or stream;
// the stream is left unread.
std::unique_ptr<SoundFile> SoundFile::open(const std::string&, std::string& failure, int) {
  failure = kNoSupport;
  return nullptr;
}

std::unique_ptr<SoundFile> SoundFile::open(const std::string&, std::streambuf&, std::string& failure) {
  failure = kNoSupport;
  return nullptr;
}

// Never reached, as no SoundFile is made; zero converted reads as the end of the stream.
std::size_t SoundFile::convert(unsigned char*, std::size_t) { return 0; }


#include "decoder/input/wav_writer.h"

struct WavWriter::Impl {};
WavWriter::WavWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WavWriter::~WavWriter() = default;

std::unique_ptr<WavWriter> WavWriter::open(std::FILE*, int, std::string& failure) {
  failure = "this build of wexlor writes no sound files (built without libsndfile)";
  return nullptr;
}

// Writing always fails and close reports a file never opened, for a writer open never returns.
bool WavWriter::write(const int16_t*, std::size_t) { return false; }
std::string WavWriter::close() { return "not open"; }
