#pragma once

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

// std::fopen for a path in the platform's own encoding: on Windows a path is
// a wide string, and only _wfopen takes it whole.
inline std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
  std::wstring wideMode(mode, mode + std::strlen(mode));
  return _wfopen(path.c_str(), wideMode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}
