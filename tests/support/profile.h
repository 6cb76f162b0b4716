// The system's profile functions (GetPrivateProfileStringA and its kin), for
// tests that hold the INI component to them. Windows only:
// tests/support/profile_win32.cpp, which keeps windows.h out of the tests.
#pragma once

#include <string>

namespace zq::test {

// The process's ANSI code page.
unsigned ProfileCodePage();
std::string ProfileString(const std::string& file, const std::string& section, const std::string& key,
                          const std::string& dflt);
int ProfileInteger(const std::string& file, const std::string& section, const std::string& key, int dflt);
bool ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value);

}  // namespace zq::test
