// Reads of one settings file in an update scope from two threads at once:
// a read only looks, so each finds its own value and (under
// ThreadSanitizer) no two threads write the same memory.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/inifile.h"
#include "tests/support/tempdir.h"

namespace zq {
namespace {

namespace fs = std::filesystem;

TEST(IniThreadTest, TwoThreadsReadOneScopeAlike) {
  const fs::path dir = test::MakeTempDir("zq_ini_thread_");
  const std::string file = (dir / "settings.ini").string();
  constexpr int kSections = 20;
  constexpr int kKeys = 50;
  {
    std::ofstream out(file, std::ios::binary);
    for (int s = 0; s < kSections; ++s) {
      out << "[Section" << s << "]\r\n";
      for (int k = 0; k < kKeys; ++k) out << "Key" << k << "=" << s * 1000 + k << "\r\n";
    }
  }
  TIniFile ini(file);
  TIniFile::TUpdate scope(ini);
  std::atomic<int> wrong{0};
  const auto reader = [&](int from) {
    for (int round = 0; round < 2; ++round)
      for (int i = 0; i < kSections * kKeys; ++i) {
        const int s = (i + from) % kSections;
        const int k = (i / kSections + from) % kKeys;
        if (ini.ReadInteger("section" + std::to_string(s), "KEY" + std::to_string(k), -1) != s * 1000 + k) ++wrong;
      }
  };
  std::thread a(reader, 0);
  std::thread b(reader, 7);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0) << "of " << 4 * kSections * kKeys << " reads";
  scope.Commit();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace zq
