#include "decoder/input/sound_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#if WEXLOR_HAVE_SNDFILE
#include <dlfcn.h>
#include <sndfile.h>
#endif

namespace {

bool startsWith(const unsigned char* bytes, std::size_t count, std::size_t at, const char* magic,
                std::size_t size) {
  return at + size <= count && std::memcmp(bytes + at, magic, size) == 0;
}

}  // namespace

bool looksLikeSoundFile(const unsigned char* b, std::size_t n) {
  auto at = [&](std::size_t offset, const char* magic) {
    return startsWith(b, n, offset, magic, std::strlen(magic));
  };
  // RIFF-style and IFF-style containers name their form after the size.
  bool riff = at(0, "RIFF") || at(0, "RIFX") || at(0, "RF64") || at(0, "BW64");
  if (riff && at(8, "WAVE")) return true;
  if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC") || at(8, "8SVX"))) return true;
  // Sony Wave64 begins with a GUID whose first bytes spell "riff".
  if (startsWith(b, n, 0, "riff\x2E\x91\xCF\x11", 8)) return true;
  for (const char* magic : {"fLaC", "OggS", ".snd", "dns.", "caff", "NIST_1A", "Creative Voice File",
                            "wvpk", "ID3"})
    if (at(0, magic)) return true;
  // IRCAM: a version in either byte order.
  for (char version : {'\x01', '\x02', '\x03', '\x04'}) {
    const char little[] = {'\x64', '\xA3', version, '\x00'};
    const char big[] = {'\x00', version, '\xA3', '\x64'};
    if (startsWith(b, n, 0, little, 4) || startsWith(b, n, 0, big, 4)) return true;
  }
  return false;
}

uint8_t unsignedSampleFloat(float sample) {
  double scaled = static_cast<double>(sample) * 2147483648.0;
  int32_t value;
  if (!(scaled < 2147483647.0))
    value = scaled >= 2147483647.0 ? INT32_MAX : 0;  // NaN reads as silence
  else if (scaled <= -2147483648.0)
    value = INT32_MIN;
  else
    value = static_cast<int32_t>(std::lrint(scaled));
  return unsignedSample(value);
}

#if WEXLOR_HAVE_SNDFILE

namespace {

// libsndfile is loaded when the first sound file is met, not at start: it
// brings a dozen codec libraries with it, which would add a megabyte to
// every run on raw samples, and a machine without it still reads those.
struct Library {
  decltype(&::sf_open) open = nullptr;
  decltype(&::sf_open_virtual) openVirtual = nullptr;
  decltype(&::sf_close) close = nullptr;
  decltype(&::sf_strerror) strerror = nullptr;
  decltype(&::sf_error) error = nullptr;
  decltype(&::sf_readf_short) readShort = nullptr;
  decltype(&::sf_readf_int) readInt = nullptr;
  decltype(&::sf_readf_float) readFloat = nullptr;
  std::string failure;  // why it could not be loaded
};

const Library& library() {
  static const Library loaded = [] {
    Library lib;
    void* handle = nullptr;
    for (const char* name : {"libsndfile.so.1", "libsndfile.1.dylib", "libsndfile.so"})
      if ((handle = dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
    if (!handle) {
      const char* reason = dlerror();
      lib.failure = std::string("libsndfile cannot be loaded: ") + (reason ? reason : "not found");
      return lib;
    }
    auto find = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
      if (!function && lib.failure.empty()) lib.failure = std::string("libsndfile lacks ") + name;
    };
    find(lib.open, "sf_open");
    find(lib.openVirtual, "sf_open_virtual");
    find(lib.close, "sf_close");
    find(lib.strerror, "sf_strerror");
    find(lib.error, "sf_error");
    find(lib.readShort, "sf_readf_short");
    find(lib.readInt, "sf_readf_int");
    find(lib.readFloat, "sf_readf_float");
    return lib;
  }();
  return loaded;
}

// libsndfile's virtual I/O over a stream that cannot seek, such as a pipe:
// the bytes already read for recognising the file, then the rest of the
// stream. While the file is opened every byte read is kept, so the header
// parser can go back; a jump ahead of what has been read (the parser looking
// for chunks after the data) finds the end of the file there instead of
// consuming the data. Once open, bytes pass through and nothing is kept.
class PipeSource {
 public:
  PipeSource(const std::string& prefix, std::streambuf& rest)
      : kept_(prefix.begin(), prefix.end()), rest_(rest) {}

  // The file is open: from now on nothing before the position is needed.
  void opened() {
    opening_ = false;
    dropBeforePosition();
  }

  sf_count_t read(void* out, sf_count_t count) {
    auto* bytes = static_cast<char*>(out);
    sf_count_t done = 0;
    if (position_ >= keptFrom_ && position_ < streamEnd()) {
      done = std::min(count, streamEnd() - position_);
      std::memcpy(bytes, kept_.data() + (position_ - keptFrom_), static_cast<std::size_t>(done));
      position_ += done;
      if (!opening_) dropBeforePosition();
    }
    // Only a read that goes on from the end of what was taken from the stream
    // takes more; one that jumps ahead of it, or back past what was dropped,
    // finds nothing.
    if (done < count && position_ == streamEnd()) {
      sf_count_t got = rest_.sgetn(bytes + done, static_cast<std::streamsize>(count - done));
      if (opening_)
        kept_.insert(kept_.end(), bytes + done, bytes + done + got);
      else
        keptFrom_ += got;
      position_ += got;
      done += got;
    }
    return done;
  }

  sf_count_t seek(sf_count_t offset, int whence) {
    sf_count_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? position_ + offset : -1;
    if (target < 0) return -1;  // the end of a pipe is not known
    position_ = target;
    return position_;
  }

  sf_count_t tell() const { return position_; }

 private:
  sf_count_t streamEnd() const { return keptFrom_ + static_cast<sf_count_t>(kept_.size()); }

  void dropBeforePosition() {
    sf_count_t drop = std::clamp<sf_count_t>(position_ - keptFrom_, 0, static_cast<sf_count_t>(kept_.size()));
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(drop));
    keptFrom_ += drop;
  }

  std::vector<char> kept_;   // bytes taken from the stream, from keptFrom_ on
  sf_count_t keptFrom_ = 0;
  sf_count_t position_ = 0;  // where libsndfile reads next
  bool opening_ = true;
  std::streambuf& rest_;
};

// How the frames are read: 16-bit PCM as 16-bit samples, which is exact and
// cheapest; floating point as floats; everything else as left-aligned
// 32-bit integers.
enum class SampleKind { Short, Int, Float };

SampleKind kindOf(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
      return SampleKind::Short;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
      return SampleKind::Float;
    default:
      return SampleKind::Int;
  }
}

constexpr sf_count_t kFramesPerRead = 8192;

// The container and the encoding in words, for the user.
std::string formatInWords(int format) {
  const char* container;
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV: container = "WAV"; break;
    case SF_FORMAT_WAVEX: container = "WAV (extensible)"; break;
    case SF_FORMAT_RF64: container = "RF64"; break;
    case SF_FORMAT_W64: container = "Wave64"; break;
    case SF_FORMAT_AIFF: container = "AIFF"; break;
    case SF_FORMAT_AU: container = "AU"; break;
    case SF_FORMAT_FLAC: container = "FLAC"; break;
    case SF_FORMAT_OGG: container = "Ogg"; break;
    case SF_FORMAT_CAF: container = "CAF"; break;
    case SF_FORMAT_VOC: container = "VOC"; break;
    case SF_FORMAT_NIST: container = "NIST"; break;
    case SF_FORMAT_IRCAM: container = "IRCAM"; break;
    case SF_FORMAT_SVX: container = "8SVX"; break;
    default: container = "sound file"; break;
  }
  const char* encoding;
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: encoding = "8-bit PCM"; break;
    case SF_FORMAT_PCM_U8: encoding = "8-bit unsigned PCM"; break;
    case SF_FORMAT_PCM_16: encoding = "16-bit PCM"; break;
    case SF_FORMAT_PCM_24: encoding = "24-bit PCM"; break;
    case SF_FORMAT_PCM_32: encoding = "32-bit PCM"; break;
    case SF_FORMAT_FLOAT: encoding = "32-bit float"; break;
    case SF_FORMAT_DOUBLE: encoding = "64-bit float"; break;
    case SF_FORMAT_VORBIS: encoding = "Vorbis"; break;
    case SF_FORMAT_OPUS: encoding = "Opus"; break;
    case SF_FORMAT_ULAW: encoding = "u-law"; break;
    case SF_FORMAT_ALAW: encoding = "A-law"; break;
    default: encoding = "compressed"; break;
  }
  return std::string(container) + ", " + encoding;
}

// One channel of 16-bit frames (the first of `in`) as unsigned samples. This is the one
// conversion on the path of every frame of a 16-bit file, so mono, by far
// the commonest, gets a loop of its own that the compiler can vectorise.
// The bytes written never overlap the samples read, which the compiler
// must be told before it vectorises a loop that writes chars.
void firstChannel16(const int16_t* __restrict in, int channels, unsigned char* __restrict out,
                    sf_count_t frames) {
  if (channels == 1) {
    // Whole runs of 16 first: a loop of a fixed length is vectorised even
    // under the compiler's most cautious cost model.
    sf_count_t i = 0;
    for (; i + 16 <= frames; i += 16)
      for (int j = 0; j < 16; ++j) out[i + j] = unsignedSample16(in[i + j]);
    for (; i < frames; ++i) out[i] = unsignedSample16(in[i]);
  } else {
    for (sf_count_t i = 0; i < frames; ++i) out[i] = unsignedSample16(in[i * channels]);
  }
}

}  // namespace

struct SoundFile::Impl {
  ~Impl() {
    if (file) library().close(file);
  }
  SNDFILE* file = nullptr;
  SF_INFO info{};
  int channel = 0;  // the one read
  SampleKind kind = SampleKind::Int;
  std::unique_ptr<PipeSource> pipe;
  SF_VIRTUAL_IO io{};
  std::vector<int16_t> shorts;
  std::vector<int32_t> ints;
  std::vector<float> floats;
};

SoundFile::SoundFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SoundFile::~SoundFile() = default;

std::unique_ptr<SoundFile> SoundFile::opened(std::unique_ptr<Impl> impl, std::string& failure, int channel) {
  if (!impl->file) {
    failure = library().strerror(nullptr);
    return nullptr;
  }
  if (impl->info.channels < 1) {
    failure = "the file has no channels";
    return nullptr;
  }
  if (channel >= impl->info.channels) {
    failure = "the file has no channel " + std::to_string(channel + 1);
    return nullptr;
  }
  impl->channel = channel;
  if (impl->pipe) impl->pipe->opened();
  impl->kind = kindOf(impl->info.format);
  std::string name = formatInWords(impl->info.format);
  int rate = impl->info.samplerate, channels = impl->info.channels;
  std::size_t values = static_cast<std::size_t>(kFramesPerRead * impl->info.channels);
  if (impl->kind == SampleKind::Short) impl->shorts.resize(values);
  if (impl->kind == SampleKind::Int) impl->ints.resize(values);
  if (impl->kind == SampleKind::Float) impl->floats.resize(values);
  std::unique_ptr<SoundFile> sound(new SoundFile(std::move(impl)));
  sound->formatName_ = std::move(name);
  sound->sampleRate_ = rate;
  sound->channels_ = channels;
  return sound;
}

namespace {
bool loaded(std::string& failure) {
  failure = library().failure;
  return failure.empty();
}
}  // namespace

std::unique_ptr<SoundFile> SoundFile::open(const std::string& path, std::string& failure, int channel) {
  if (!loaded(failure)) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->file = library().open(path.c_str(), SFM_READ, &impl->info);
  return opened(std::move(impl), failure, channel);
}

std::unique_ptr<SoundFile> SoundFile::open(const std::string& prefix, std::streambuf& rest,
                                           std::string& failure) {
  if (!loaded(failure)) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->pipe = std::make_unique<PipeSource>(prefix, rest);
  impl->io.get_filelen = [](void*) -> sf_count_t { return INT64_MAX / 2; };  // not known
  impl->io.seek = [](sf_count_t offset, int whence, void* source) {
    return static_cast<PipeSource*>(source)->seek(offset, whence);
  };
  impl->io.read = [](void* out, sf_count_t count, void* source) {
    return static_cast<PipeSource*>(source)->read(out, count);
  };
  impl->io.tell = [](void* source) { return static_cast<PipeSource*>(source)->tell(); };
  impl->file = library().openVirtual(&impl->io, SFM_READ, &impl->info, impl->pipe.get());
  return opened(std::move(impl), failure);
}

std::size_t SoundFile::convert(unsigned char* out, std::size_t count) {
  Impl& s = *impl_;
  // Room for the full-resolution copy of the frames just read, written in
  // place rather than pushed one by one, so that its loop is vectorised; null
  // when no copy is kept.
  auto widened = [this](sf_count_t got) -> float* {
    if (!keepWide_ || got <= 0) return nullptr;
    std::size_t at = wide_.size();
    wide_.resize(at + static_cast<std::size_t>(got));
    return wide_.data() + at;
  };
  const int channels = s.info.channels;
  const sf_count_t c = s.channel;
  std::size_t done = 0;
  while (done < count) {
    sf_count_t frames = std::min<sf_count_t>(kFramesPerRead, static_cast<sf_count_t>(count - done));
    sf_count_t got;
    switch (s.kind) {
      case SampleKind::Short:
        got = library().readShort(s.file, s.shorts.data(), frames);
        firstChannel16(s.shorts.data() + c, channels, out + done, got);
        if (float* w = widened(got))
          for (sf_count_t i = 0; i < got; ++i) w[i] = s.shorts[i * channels + c] / 256.0f + 1;
        break;
      case SampleKind::Int:
        got = library().readInt(s.file, s.ints.data(), frames);
        for (sf_count_t i = 0; i < got; ++i) out[done + i] = unsignedSample(s.ints[i * channels + c]);
        if (float* w = widened(got))
          for (sf_count_t i = 0; i < got; ++i) w[i] = s.ints[i * channels + c] / 16777216.0f + 1;
        break;
      case SampleKind::Float:
      default:
        got = library().readFloat(s.file, s.floats.data(), frames);
        for (sf_count_t i = 0; i < got; ++i) out[done + i] = unsignedSampleFloat(s.floats[i * channels + c]);
        if (float* w = widened(got))
          for (sf_count_t i = 0; i < got; ++i) w[i] = s.floats[i * channels + c] * 128.0f + 1;
        break;
    }
    if (got > 0) done += static_cast<std::size_t>(got);
    if (got < frames) {
      if (library().error(s.file) != SF_ERR_NO_ERROR) readFailure_ = library().strerror(s.file);
      break;
    }
  }
  return done;
}

#else  // no libsndfile in this build

struct SoundFile::Impl {};
SoundFile::SoundFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SoundFile::~SoundFile() = default;

namespace {
const char kNoSupport[] = "this build of wexlor reads raw recordings only (built without libsndfile)";
}

std::unique_ptr<SoundFile> SoundFile::open(const std::string&, std::string& failure, int) {
  failure = kNoSupport;
  return nullptr;
}

std::unique_ptr<SoundFile> SoundFile::open(const std::string&, std::streambuf&, std::string& failure) {
  failure = kNoSupport;
  return nullptr;
}

std::size_t SoundFile::convert(unsigned char*, std::size_t) { return 0; }

#endif

std::streamsize SoundFile::xsgetn(char* out, std::streamsize count) {
  std::streamsize done = 0;
  wide_.clear();
  if (count > 0 && gptr() < egptr()) {
    *out = *gptr();
    gbump(1);
    done = 1;
    if (keepWide_) wide_.push_back(singleWide_);
  }
  if (done < count)
    done += static_cast<std::streamsize>(
        convert(reinterpret_cast<unsigned char*>(out + done), static_cast<std::size_t>(count - done)));
  return done;
}

SoundFile::int_type SoundFile::underflow() {
  wide_.clear();
  if (convert(reinterpret_cast<unsigned char*>(&single_), 1) != 1) return traits_type::eof();
  singleWide_ = wide_.empty() ? 0 : wide_.back();
  setg(&single_, &single_, &single_ + 1);
  return traits_type::to_int_type(single_);
}
