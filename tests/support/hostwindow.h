// A host's window on the calling thread (Windows; tests/support/
// hostwindow_win32.cpp keeps windows.h out of the tests). Post queues a
// message to it (from any thread); each time one reaches the window, that is
// when the window's thread dispatches it, Probe runs.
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

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zq::test
