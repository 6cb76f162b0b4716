/*
 * Wraps the Win32 profile calls in std::string functions, so that tests can compare the INI
 * component with the system's own handling of the same file, and windows.h stays in this file
 * alone. All strings pass through as ANSI text.
 */
#include "tests/support/profile.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <vector>

namespace zq::test {

unsigned ProfileCodePage() { return GetACP(); }

std::string ProfileString(const std::string& file, const std::string& section, const std::string& key,
                          const std::string& dflt) {
  std::vector<char> buf(1 << 16);
  const DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), dflt.c_str(), buf.data(),
                                           static_cast<DWORD>(buf.size()), file.c_str());
  // N counts the characters copied, not the terminating null, so the string is cut to that length;
  // a longer value comes back cut to fit the 64 KiB buffer.
  return std::string(buf.data(), n);
}

int ProfileInteger(const std::string& file, const std::string& section, const std::string& key, int dflt) {
  return static_cast<int>(GetPrivateProfileIntA(section.c_str(), key.c_str(), dflt, file.c_str()));
}

bool ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value) {
  const bool ok = WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file.c_str()) != FALSE;
  // The system may hold the file in a cache: flush it, so the file on disk is what was written.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());
  return ok;
}

}  // namespace zq::test
