// The names in a test's folder, sorted: what a save left beside its file.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace zq::test {

inline std::vector<std::string> SortedNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zq::test
