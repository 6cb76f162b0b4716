// A small program for the tests that start and watch programs. It runs in
// its current directory: it writes how many arguments it got beyond its own
// name to "arguments", then ends as soon as a file "release" appears there
// (at once when it is already there). While it runs, a file "running-<n>" of
// its own is there, so that the folder's owner can wait for its end before it
// removes the folder. It also ends once the folder is gone (a test that
// ended before the program had started), and gives up after a minute, so
// that a test that failed leaves nothing behind for long.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

int main(int argc, char**) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::current_path(ec);
  if (ec) return 1;
  std::random_device rd;
  const std::string running = "running-" + std::to_string(rd()) + std::to_string(rd());
  std::ofstream(running).put('\n');
  {
    std::ofstream out("arguments.tmp");
    out << (argc > 1 ? argc - 1 : 0) << "\n";
  }
  std::filesystem::rename("arguments.tmp", "arguments", ec);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int result = 0;
  while (!std::filesystem::exists("release", ec)) {
    if (std::chrono::steady_clock::now() > giveUp || !std::filesystem::exists(folder, ec)) {
      result = 1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::filesystem::remove(running, ec);
  return result;
}
