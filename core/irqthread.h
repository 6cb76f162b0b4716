// The interrupt thread of a device object: drains the shared trigger word,
// waits on the kernel driver's event and calls the device's handler with the
// reason of each wake-up. Every host callback of a board runs on this thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/workerthread.h"
#include "platform/platform.h"

namespace zq {

// Runs a method on the process's main thread and returns once it has run. A
// host or user-interface layer installs one; without it SyncCall runs the
// method on the calling thread. A dispatcher that waits should give up when
// TIrqThread::StopRequested() turns true, so that a Stop from the main thread
// does not wait for a thread that waits for the main thread; Stop calls
// Stopping (when given) to make it look again.
using MainThreadDispatcher = std::function<void(const std::function<void()>&)>;
void SetMainThreadDispatcher(MainThreadDispatcher dispatcher, std::function<void()> Stopping = {});

class TIrqThread {
 public:
  using IrqHandler = std::function<void(std::int32_t)>;

  // Handler reasons besides a raw wait result.
  static constexpr std::int32_t kReasonTrigger = 0;
  static constexpr std::int32_t kReasonEvent = 10;
  static constexpr std::int32_t kReasonTimeout = platform::kWaitTimeout;

  static constexpr int kPriorityIdle = platform::kPriorityIdle;
  static constexpr int kPriorityNormal = platform::kPriorityNormal;
  static constexpr int kPriorityTimeCritical = platform::kPriorityTimeCritical;
  static constexpr std::uint32_t kDefaultTimeout = 100;
  static constexpr std::uint32_t kStopWaitMs = 5000;

  // The thread exists from here on but waits until the first Resume.
  TIrqThread();
  ~TIrqThread();
  TIrqThread(const TIrqThread&) = delete;
  TIrqThread& operator=(const TIrqThread&) = delete;

  void SetOnIrq(IrqHandler handler);
  template <class T>
  void SetOnIrq(T* object, void (T::*method)(std::int32_t)) {
    if (object == nullptr || method == nullptr) {
      SetOnIrq(IrqHandler());
      return;
    }
    SetOnIrq(IrqHandler([object, method](std::int32_t reason) { (object->*method)(reason); }));
  }

  // Lets a suspended thread run; wakes a thread idling without an event.
  void Resume();
  // Ends the thread, waiting up to kStopWaitMs for it. Once Stop has returned
  // no new handler call starts. False when the time ran out before the thread
  // ended (a handler call overran it); called on the thread, true at once.
  bool Stop();

  // 0 and -1 detach. Detaching waits for a handler call under way to return
  // (unless called from the handler), so the caller may unmap what the
  // handler touches.
  void SetIrqEvent(platform::Handle event);
  platform::Handle IrqEvent() const;
  // nullptr falls back to the thread's own word, which stays 0; detaching
  // waits for a running handler like SetIrqEvent.
  void SetSoftTrigger(volatile std::uint32_t* trigger);

  void SetTimeout(std::uint32_t ms);
  std::uint32_t Timeout() const;
  // Priority class 0 (idle) .. 6 (time-critical), 3 normal. The thread takes
  // it on before its next handler call or wait (the nearest the system
  // allows); Priority reads the value set.
  void SetPriority(int priority);
  int Priority() const;

  // Runs method on the main thread (see SetMainThreadDispatcher). Must not be
  // used from the handler while the main thread waits for this thread.
  void SyncCall(const std::function<void()>& method);

  // Created and not yet resumed.
  bool Suspended() const;
  // The thread body has ended.
  bool Finished() const;
  // True on the interrupt thread of this object.
  bool OnThread() const;
  // True on an interrupt thread (or other worker thread) whose Stop has been called.
  static bool StopRequested();

 private:
  struct State;

  static void Run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  WorkerThread thread_;
};

}  // namespace zq
