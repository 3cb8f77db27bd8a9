#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// A 16-bit mono PCM WAV file, written by libsndfile (the library that reads
// sound files, loaded the same way) into a file open for binary writing
// that can seek, for its header's sizes.
class WavWriter {
 public:
  // Null, with the reason, when libsndfile cannot be had or cannot begin
  // the file. The file must outlive the writer.
  static std::unique_ptr<WavWriter> open(std::FILE* file, int rate, std::string& failure);
  ~WavWriter();

  // Whether every sample was written.
  bool write(const int16_t* samples, std::size_t count);
  // Finishes the file; the reason when it could not be, else empty.
  std::string close();

  struct Impl;

 private:
  explicit WavWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};
