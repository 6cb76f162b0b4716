// TWaitThread: watches one started program and reports its end, once. The
// six-channel panel starts its console program, hands the process to the
// watcher and enables its button again when the watcher reports the end.
//
// The thread idles on a condition while it has nothing to watch; while it
// watches, it waits on the process in slices of kWaitSlice ms, so that a Stop
// is seen at the latest one slice later.
//
// OnDone contract: it is called on the watcher's own thread, with no lock of
// the watcher held, once per watched process end (or failed wait). Work that
// touches a window must be posted from there to the window's thread. OnDone
// may call Watch again (the new watch then stands) or Stop; it must not
// destroy the watcher from within.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/workerthread.h"
#include "platform/platform.h"

namespace zq {

class TWaitThread {
 public:
  // WaitResult: platform::kWaitObject0 when the program ended, or the result
  // of a wait that failed.
  using DoneHandler = std::function<void(std::int32_t WaitResult)>;

  static constexpr std::uint32_t kWaitSlice = 200;
  static constexpr std::uint32_t kStopWaitMs = 3000;

  // The thread exists from here on and idles until a Watch.
  TWaitThread();
  // Stops the thread unless stopped, and waits for it to end.
  ~TWaitThread();
  TWaitThread(const TWaitThread&) = delete;
  TWaitThread& operator=(const TWaitThread&) = delete;

  // Watches Process (a handle of platform::StartProgram) and calls OnDone
  // once when it ends. Replaces a watch under way, whose end is then not
  // reported. A process of 0 or -1, or no OnDone, ends watching and calls
  // nothing. True when the process is watched; false also after Stop, when
  // the caller keeps the handle to itself.
  bool Watch(platform::Handle Process, DoneHandler OnDone);
  // Ends the thread, waiting up to kStopWaitMs for it. Once Stop has
  // returned no OnDone call starts. Stop only when the owner goes: a stopped
  // watcher watches nothing more. False when the time ran out before the
  // thread ended (an OnDone call overran it); called on the thread, true.
  bool Stop();

  // Result of the last wait slice (0 before the first).
  std::int32_t LastResult() const;
  // A process and its OnDone are held.
  bool Watching() const;
  // The thread body has ended.
  bool Finished() const;
  // True on the watcher's thread.
  bool OnThread() const;

 private:
  struct State;

  static void Run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  WorkerThread thread_;
};

}  // namespace zq
