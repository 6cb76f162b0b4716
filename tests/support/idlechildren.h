// Children that a test forks while its threads work, doing nothing, as a
// host's children that live on (Linux).
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace zq::test {

// A child that does nothing for a minute, then ends; -1 when none was
// made. It calls only what a child of a threaded process may, and leaves
// the test's output streams at once.
inline pid_t ForkIdleChild() {
  const pid_t child = ::fork();
  if (child != 0) return child;
  ::close(1);
  ::close(2);
  const struct timespec life {60, 0};
  ::nanosleep(&life, nullptr);
  ::_exit(0);
}

// Idle children, one every 20 ms for Run.
inline std::vector<pid_t> ForkIdleChildren(std::chrono::milliseconds run) {
  std::vector<pid_t> children;
  const auto end = std::chrono::steady_clock::now() + run;
  while (std::chrono::steady_clock::now() < end) {
    const pid_t child = ForkIdleChild();
    if (child > 0) children.push_back(child);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return children;
}

// Ends Children; how many of them still lived.
inline int EndChildren(const std::vector<pid_t>& children) {
  int lived = 0;
  for (pid_t child : children) {
    lived += ::kill(child, SIGKILL) == 0;
    ::waitpid(child, nullptr, 0);
  }
  return lived;
}

}  // namespace zq::test
