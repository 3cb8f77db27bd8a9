// Sound files read through libsndfile.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "decoder/input/sndfile_library.h"
#include "decoder/input/sound_file.h"
#include "decoder/input/sound_pipe.h"
#include "decoder/input/wav_writer.h"

namespace {

// How the frames are read: 16-bit PCM as 16-bit samples, which is exact and
// cheapest; floating point as floats; everything else as left-aligned
// 32-bit integers.
enum class SampleKind { Short, Int, Float };

// Signed and unsigned 8-bit go the Short way too: libsndfile scales them to 16 bits, and
// unsignedSample16 gives back their own value, e.g. S8 -3 arrives as -768, offset 0x7D00, top byte
// 125 with no rounding bit, which is -3 + 128. 24- and 32-bit PCM, the codecs, u-law and A-law all
// fall to Int.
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

// Frames asked of libsndfile at once; the sample buffers hold this many frames of every channel,
// e.g. 16384 values for stereo.
constexpr sf_count_t kFramesPerRead = 8192;

// The container and the encoding in words, for the user.
std::string formatInWords(int format) {
  // Each part is taken by its own mask, so endianness bits do not spoil the match; anything
  // unlisted gets the generic words, e.g. "Wave64, compressed".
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
  // The caller has already offset `in` to the wanted channel, so frame i's sample is in[i *
  // channels], a stride of 1 for mono.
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

// The destructor body closes the handle before the pipe and io members are destroyed, so
// libsndfile's callbacks never outlive what they point to. Only the buffer of the chosen kind is
// ever sized.
struct SoundFile::Impl {
  ~Impl() {
    if (file) sndfileLibrary().close(file);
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
    // No handle exists to ask, so strerror(nullptr) gives libsndfile's reason for the latest
    // failed open.
    failure = sndfileLibrary().strerror(nullptr);
    return nullptr;
  }
  if (impl->info.channels < 1) {
    failure = "the file has no channels";
    return nullptr;
  }
  // The channel counts from 0 but the message from 1: channel 1 of a mono file reads "has no
  // channel 2".
  if (channel >= impl->info.channels) {
    failure = "the file has no channel " + std::to_string(channel + 1);
    return nullptr;
  }
  impl->channel = channel;
  // Only now, with the header parsed, may the pipe stop keeping bytes; until then libsndfile can
  // seek back into them.
  if (impl->pipe) impl->pipe->opened();
  impl->kind = kindOf(impl->info.format);
  std::string name = formatInWords(impl->info.format);
  int rate = impl->info.samplerate, channels = impl->info.channels;
  // libsndfile delivers interleaved frames, so a full read needs every channel's room: 8192 × 2 =
  // 16384 values for stereo.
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
  failure = sndfileLibrary().failure;
  return failure.empty();
}
}  // namespace

std::unique_ptr<SoundFile> SoundFile::open(const std::string& path, std::string& failure, int channel) {
  // When the library could not be loaded, that load failure is the reason given.
  if (!loaded(failure)) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->file = sndfileLibrary().open(path.c_str(), SFM_READ, &impl->info);
  return opened(std::move(impl), failure, channel);
}

std::unique_ptr<SoundFile> SoundFile::open(const std::string& prefix, std::streambuf& rest,
                                           std::string& failure) {
  if (!loaded(failure)) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->pipe = std::make_unique<PipeSource>(prefix, rest);
  impl->io.get_filelen = [](void*) -> sf_count_t { return INT64_MAX / 2; };  // not known
  // The lambdas capture nothing, so they convert to the plain function pointers SF_VIRTUAL_IO
  // holds; the PipeSource reaches them as libsndfile's user-data pointer.
  impl->io.seek = [](sf_count_t offset, int whence, void* source) {
    return static_cast<PipeSource*>(source)->seek(offset, whence);
  };
  impl->io.read = [](void* out, sf_count_t count, void* source) {
    return static_cast<PipeSource*>(source)->read(out, count);
  };
  impl->io.tell = [](void* source) { return static_cast<PipeSource*>(source)->tell(); };
  // io and the pipe live in Impl, which is moved only as a pointer into the SoundFile, so the
  // addresses libsndfile keeps stay valid.
  impl->file = sndfileLibrary().openVirtual(&impl->io, SFM_READ, &impl->info, impl->pipe.get());
  // A stream is always read from channel 0.
  return opened(std::move(impl), failure);
}

// Fills `out` with up to count bytes, one per frame of the chosen channel, in reads of at most
// 8192 frames: count 20000 makes reads of 8192, 8192 and 3616. Fewer come back only at the end of
// the file or on an error.
std::size_t SoundFile::convert(unsigned char* out, std::size_t count) {
  Impl& s = *impl_;
  // Room for the full-resolution copy of the frames just read, written in
  // place rather than pushed one by one, so that its loop is vectorised; null
  // when no copy is kept.
  auto widened = [this](sf_count_t got) -> float* {
    // Appends rather than replaces: xsgetn and underflow clear wide_, so the several reads of one
    // call add up in it.
    if (!keepWide_ || got <= 0) return nullptr;
    std::size_t at = wide_.size();
    wide_.resize(at + static_cast<std::size_t>(got));
    return wide_.data() + at;
  };
  const int channels = s.info.channels;
  // Frame i's sample of channel c sits at index i * channels + c of the interleaved buffer.
  const sf_count_t c = s.channel;
  std::size_t done = 0;
  while (done < count) {
    sf_count_t frames = std::min<sf_count_t>(kFramesPerRead, static_cast<sf_count_t>(count - done));
    sf_count_t got;
    switch (s.kind) {
      case SampleKind::Short:
        got = sndfileLibrary().readShort(s.file, s.shorts.data(), frames);
        firstChannel16(s.shorts.data() + c, channels, out + done, got);
        if (float* w = widened(got))
          for (sf_count_t i = 0; i < got; ++i) w[i] = s.shorts[i * channels + c] / 256.0f + 1;
        break;
      case SampleKind::Int:
        got = sndfileLibrary().readInt(s.file, s.ints.data(), frames);
        // E.g. 0x12345600 adds 1 << 23 and keeps its top byte, 0x12 = 18, then becomes byte 146.
        for (sf_count_t i = 0; i < got; ++i) out[done + i] = unsignedSample(s.ints[i * channels + c]);
        if (float* w = widened(got))
          for (sf_count_t i = 0; i < got; ++i) w[i] = s.ints[i * channels + c] / 16777216.0f + 1;
        break;
      case SampleKind::Float:
      default:
        got = sndfileLibrary().readFloat(s.file, s.floats.data(), frames);
        for (sf_count_t i = 0; i < got; ++i) out[done + i] = unsignedSampleFloat(s.floats[i * channels + c]);
        if (float* w = widened(got))
          for (sf_count_t i = 0; i < got; ++i) w[i] = s.floats[i * channels + c] * 128.0f + 1;
        break;
    }
    if (got > 0) done += static_cast<std::size_t>(got);
    // A short read ends the loop. A clean end of file leaves readFailure_ as it was; an error sets
    // it to libsndfile's message for this handle.
    if (got < frames) {
      if (sndfileLibrary().error(s.file) != SF_ERR_NO_ERROR) readFailure_ = sndfileLibrary().strerror(s.file);
      break;
    }
  }
  return done;
}


// The WAV writer: libsndfile's virtual I/O over a stdio file.
struct WavWriter::Impl {
  // The stdio file is the user-data pointer every callback receives; the writer neither owns nor
  // closes it.
  std::FILE* file = nullptr;
  SF_VIRTUAL_IO io{};
  SF_INFO info{};
  SNDFILE* sound = nullptr;
};

WavWriter::WavWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WavWriter::~WavWriter() {
  // sf_close finishes the header here when close was not called, but its result is lost; close
  // reports it.
  if (impl_->sound) sndfileLibrary().close(impl_->sound);
}

std::unique_ptr<WavWriter> WavWriter::open(std::FILE* file, int rate, std::string& failure) {
  if (!loaded(failure)) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->file = file;
  // Measures by seeking to the end and back, restoring the position; -1 when the file cannot be
  // told or sought.
  impl->io.get_filelen = [](void* f) -> sf_count_t {
    auto* out = static_cast<std::FILE*>(f);
    long at = std::ftell(out);
    if (at < 0 || std::fseek(out, 0, SEEK_END) != 0) return -1;
    long size = std::ftell(out);
    std::fseek(out, at, SEEK_SET);
    return size;
  };
  impl->io.seek = [](sf_count_t offset, int whence, void* f) -> sf_count_t {
    auto* out = static_cast<std::FILE*>(f);
    // Returns the new position, or -1 when the seek fails.
    if (std::fseek(out, static_cast<long>(offset), whence) != 0) return -1;
    return std::ftell(out);
  };
  // The file is only written, so reads find nothing.
  impl->io.read = [](void*, sf_count_t, void*) -> sf_count_t { return 0; };
  impl->io.write = [](const void* bytes, sf_count_t count, void* f) -> sf_count_t {
    return static_cast<sf_count_t>(std::fwrite(bytes, 1, static_cast<std::size_t>(count), static_cast<std::FILE*>(f)));
  };
  impl->io.tell = [](void* f) -> sf_count_t { return std::ftell(static_cast<std::FILE*>(f)); };
  impl->info.samplerate = rate;
  impl->info.channels = 1;
  impl->info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  impl->sound = sndfileLibrary().openVirtual(&impl->io, SFM_WRITE, &impl->info, file);
  if (!impl->sound) {
    failure = sndfileLibrary().strerror(nullptr);
    return nullptr;
  }
  return std::unique_ptr<WavWriter>(new WavWriter(std::move(impl)));
}

bool WavWriter::write(const int16_t* samples, std::size_t count) {
  auto frames = static_cast<sf_count_t>(count);
  // A single channel, so a frame is a sample and count is the frame count; false once closed too.
  return impl_->sound && sndfileLibrary().writeShort(impl_->sound, samples, frames) == frames;
}

std::string WavWriter::close() {
  if (!impl_->sound) return "not open";
  int result = sndfileLibrary().close(impl_->sound);
  // Cleared before reporting, so the destructor does not close the handle again.
  impl_->sound = nullptr;
  // sf_close returns 0 on success; otherwise the message is libsndfile's latest error with no
  // handle to ask.
  return result == 0 ? std::string() : sndfileLibrary().strerror(nullptr);
}
