// A fresh folder for a test's files under the system's temporary folder.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace zq::test {

// Prefix and random digits: made, then returned.
inline std::filesystem::path MakeTempDir(const std::string& prefix) {
  std::random_device rd;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace zq::test
