// A folder of the test's own holding a copy of the small test program
// (tests/support/testprogram.cpp). Start runs a program by its bare name with
// that folder as the current directory, as a host starts its console program.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "tests/support/progresswait.h"

namespace zq::test {

class ProgramDir {
 public:
#if defined(_WIN32)
  static constexpr const char* kProgram = "console.exe";
#else
  static constexpr const char* kProgram = "console";
#endif

  ProgramDir() {
    namespace fs = std::filesystem;
    static std::atomic<unsigned> count{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    dir_ = fs::temp_directory_path() /
           ("zq-programs-" + std::to_string(stamp) + "-" + std::to_string(count.fetch_add(1)));
    fs::create_directories(dir_);
    fs::copy_file(fs::path(ZQ_TEST_PROGRAM), dir_ / kProgram);
  }

  // Programs still running see the release before their folder goes.
  ~ProgramDir() {
    std::error_code ec;
    Release();
    WaitUntil([&] { return !AnyRunning(); });
    std::filesystem::remove_all(dir_, ec);
  }

  ProgramDir(const ProgramDir&) = delete;
  ProgramDir& operator=(const ProgramDir&) = delete;

  // Starts Name with this folder as the current directory.
  platform::Handle Start(const std::string& name = kProgram) const {
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    const platform::Handle process = platform::StartProgram(name);
    std::filesystem::current_path(previous);
    return process;
  }

  // Lets every program started here end.
  void Release() const { std::ofstream(dir_ / "release").put('\n'); }
  const std::filesystem::path& Dir() const { return dir_; }
  // A program started here has not ended yet.
  bool AnyRunning() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec))
      if (entry.path().filename().string().rfind("running-", 0) == 0) return true;
    return false;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace zq::test
