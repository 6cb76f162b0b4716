// A file's identity on its disk: it stays while a file is written where it
// is, and a replaced file has a new one; 0 when there is no file.
#pragma once

#include <cstdint>
#include <filesystem>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace zq::test {

inline std::uint64_t FileIdentity(const std::filesystem::path& file) {
#if defined(_WIN32)
  const HANDLE h = CreateFileA(file.string().c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return ok ? (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow : 0;
#else
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
#endif
}

}  // namespace zq::test
