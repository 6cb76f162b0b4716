// A small program for the tests that start and watch programs. It runs in
// its current directory: it writes how many arguments it got beyond its own
// name to "arguments", then ends as soon as a file "release" appears there
// (at once when it is already there). It gives up after a minute, so that a
// test that failed leaves nothing behind for long.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char**) {
  {
    std::ofstream out("arguments.tmp");
    out << (argc > 1 ? argc - 1 : 0) << "\n";
  }
  std::error_code ec;
  std::filesystem::rename("arguments.tmp", "arguments", ec);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists("release", ec)) {
    if (std::chrono::steady_clock::now() > giveUp) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return 0;
}
