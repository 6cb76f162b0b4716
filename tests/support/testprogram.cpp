// A small program for the tests that start and watch programs. It runs in
// its current directory: it writes how many arguments it got beyond its own
// name to "arguments", then ends as soon as a file "release" appears there
// (at once when it is already there), or when the folder's "hold" file is
// gone (its owner is removing the folder). While it runs, a file
// "running.<n>" of its own says so, for the owner to wait on. It gives up
// after a minute, so that a test that failed leaves nothing behind for long.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

int main(int argc, char**) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists("hold", ec)) return 1;  // started as its folder goes
  std::random_device rd;
  const std::string running = "running." + std::to_string(rd()) + std::to_string(rd());
  std::ofstream(running).put('\n');
  {
    std::ofstream out("arguments.tmp");
    out << (argc > 1 ? argc - 1 : 0) << "\n";
  }
  fs::rename("arguments.tmp", "arguments", ec);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int result = 0;
  while (!fs::exists("release", ec)) {
    if (!fs::exists("hold", ec) || std::chrono::steady_clock::now() > giveUp) {
      result = 1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  fs::remove(running, ec);
  return result;
}
