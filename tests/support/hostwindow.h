// A host's window on the calling thread (Windows; tests/support/
// hostwindow_win32.cpp keeps windows.h out of the tests). Post queues a
// message to it; each time that message reaches the window, Probe runs and,
// while the window is armed, the window posts itself the message again, so
// that every pass of a loop that dispatches the thread's messages shows.
#pragma once

#include <functional>
#include <memory>

namespace zq::test {

class HostWindow {
 public:
  explicit HostWindow(std::function<void()> probe);
  ~HostWindow();  // drops its messages still queued
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  bool Valid() const;
  bool Post();
  void SetArmed(bool on);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zq::test
