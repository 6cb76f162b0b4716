// The end of a thread that a test does not own (a library's interrupt thread,
// seen from inside a callback it runs): taken on that thread, waited for on
// another.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#if !defined(_WIN32)
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#endif

namespace zq::test {

struct ThreadWatch {
  std::uint64_t id = 0;
  std::shared_ptr<void> handle;  // Windows: the thread's handle
};

// The calling thread.
ThreadWatch WatchCurrentThread();
// True once the thread has ended; false when Ms milliseconds pass first.
bool WaitThreadEnded(const ThreadWatch& watch, std::uint32_t ms);

#if defined(_WIN32)
// The ids of this process's threads.
std::vector<std::uint64_t> ProcessThreadIds();
// The threads of this process that are not among Before.
std::vector<ThreadWatch> ThreadsNotAmong(const std::vector<std::uint64_t>& before);

// The loader's lock, held while this lives as a host's own DllMain holds it:
// a thread made meanwhile cannot start to run until it is released.
class LoaderLockHold {
 public:
  LoaderLockHold();
  ~LoaderLockHold() { Release(); }
  LoaderLockHold(const LoaderLockHold&) = delete;
  LoaderLockHold& operator=(const LoaderLockHold&) = delete;
  bool Held() const { return held_; }
  void Release();

 private:
  std::uintptr_t cookie_ = 0;
  bool held_ = false;
};
#endif

#if !defined(_WIN32)
// Windows: tests/support/library_win32.cpp.
inline ThreadWatch WatchCurrentThread() {
  ThreadWatch w;
  w.id = static_cast<std::uint64_t>(::syscall(SYS_gettid));
  return w;
}

// The kernel drops the thread's entry of the process's task list once it
// has exited.
inline bool WaitThreadEnded(const ThreadWatch& watch, std::uint32_t ms) {
  if (watch.id == 0) return false;
  const std::filesystem::path task = "/proc/self/task/" + std::to_string(watch.id);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    std::error_code ec;
    if (!std::filesystem::exists(task, ec) && !ec) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
#endif

}  // namespace zq::test
