// A folder of the test's own holding a copy of the small test program
// (tests/support/testprogram.cpp). Start runs a program by its bare name with
// that folder as the current directory, as a host starts its console program.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/platform.h"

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
    std::ofstream(dir_ / "hold").put('\n');
  }

  ~ProgramDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Programs started here end once the hold is gone, also one that has
    // not yet looked; the folder goes once none runs.
    fs::remove(dir_ / "hold", ec);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < giveUp) {
      if (!Running()) {
        ec.clear();
        fs::remove_all(dir_, ec);
        if (!ec) break;  // else a program starting just now wrote into it
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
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

  // Whether a program started here still runs.
  bool Running() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
      if (entry.path().filename().string().rfind("running.", 0) == 0) return true;
    }
    return false;
  }

  // Lets every program started here end.
  void Release() const { std::ofstream(dir_ / "release").put('\n'); }
  const std::filesystem::path& Dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace zq::test
