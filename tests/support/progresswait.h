// Waiting in real time for work another thread does (frames, callbacks,
// progress reports). A busy machine may run that work slowly, so a wait
// gives up only when nothing has moved for a whole minute; as long as the
// work goes on, however slowly, it waits on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace zq::test {

// How long a wait goes on without any progress before it fails.
inline constexpr std::chrono::steady_clock::duration kNoProgressLimit = std::chrono::minutes(1);

// Polls until Done() holds; false once Progress() (a count, or anything
// compared with ==) has kept one value for Limit. Step() runs before each
// poll (a test moves its manual clock there); without one the thread sleeps
// a millisecond.
template <class Done, class Progress, class Step>
bool WaitWhileProgressing(Done done, Progress progress, Step step,
                          std::chrono::steady_clock::duration limit = kNoProgressLimit) {
  auto last = progress();
  auto since = std::chrono::steady_clock::now();
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    const auto seen = progress();
    if (!(seen == last)) {
      last = seen;
      since = now;
    } else if (now - since > limit) {
      return false;
    }
    step();
  }
  return true;
}

template <class Done, class Progress>
bool WaitWhileProgressing(Done done, Progress progress) {
  return WaitWhileProgressing(done, progress, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
}

// Polls for the library's output behind an emulated board that runs on its
// own: Output() counts what the library gave (its callbacks), and only that
// counts as progress. False once it has kept one value for the no-progress
// limit, and false at once when Ahead() holds: the board has run so far past
// the output (whole frames delivered, none reported) that it is not coming.
template <class Done, class Output, class Step, class Ahead>
bool WaitForOutput(Done done, Output output, Step step, Ahead ahead) {
  WaitWhileProgressing([&] { return done() || ahead(); }, output, step);
  return done();
}

// True once an emulated board has delivered whole frames so far beyond the
// Reported ones the library called back for that those callbacks are not
// coming: a library that keeps up is at most the frame it reports and the
// one it is taking in behind; a third shows it has stopped. For the Ahead of
// WaitForOutput.
inline bool BoardRanAhead(std::uint64_t boardFrames, std::uint64_t reported) {
  constexpr std::uint64_t kFramesInFlight = 3;
  return boardFrames >= reported + kFramesInFlight;
}

// Polls until Done() holds; false after a minute. For one event with no
// steps of its own to watch.
template <class Done>
bool WaitUntil(Done done) {
  return WaitWhileProgressing(done, [] { return 0; });
}

// The same on a condition variable that the working thread notifies: Lock
// holds the variable's mutex, which guards what Done and Progress read.
template <class Done, class Progress>
bool WaitWhileProgressing(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Done done,
                          Progress progress) {
  for (;;) {
    const auto last = progress();
    if (cv.wait_for(lock, kNoProgressLimit, [&] { return done() || !(progress() == last); })) {
      if (done()) return true;
      continue;
    }
    return false;
  }
}

template <class Done>
bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Done done) {
  return WaitWhileProgressing(lock, cv, done, [] { return 0; });
}

}  // namespace zq::test
