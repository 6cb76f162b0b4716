// The lock of what one device's exports share: its settings, windows,
// records and strings. Every export on a device holds it for its call, and
// the panel's handlers for theirs, so host threads calling into one device
// take turns; the interrupt thread's handler works on atomics and never
// takes it.
//
// It is held only for work that ends by itself. Whatever waits for another
// thread (the interrupt thread's handler, the panel's window thread, a host
// callback, the file locks of a settings file) runs in a TDeviceUnlock scope, so a frame callback
// that calls an export never waits on a thread that waits for it. A wait for
// the lock ends at kWaitMs at the latest; a thread with windows keeps
// serving the messages other threads send to them while it waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace zq {

class TDeviceLock {
 public:
  static constexpr std::uint32_t kWaitMs = 30000;

  // Taken again on the thread that holds it. False when another thread
  // held it for the whole bound; nothing is held then.
  bool Lock() noexcept;
  // Lets go of one hold of the calling thread; nothing when it holds none.
  void Unlock() noexcept;
  // True on the thread that holds it.
  bool HeldHere() const noexcept;

  // Lets go of every hold of the calling thread and returns how many there
  // were (0: it held none, nothing changed).
  std::uint32_t ReleaseAll() noexcept;
  // Takes Depth holds back. At the bound the thread goes on without them
  // rather than hang; its later Unlocks then change nothing.
  void Restore(std::uint32_t Depth) noexcept;

 private:
  bool Acquire(std::uint32_t Depth) noexcept;

  std::mutex FMutex;
  std::condition_variable FFree;
  bool FHeld = false;
  std::atomic<std::thread::id> FOwner{};
  std::uint32_t FDepth = 0;  // the owner's alone
};

// One hold for a scope; Held() says whether the lock was had.
class TDeviceHold {
 public:
  explicit TDeviceHold(TDeviceLock& Lock) noexcept : FLock(Lock), FHeld(Lock.Lock()) {}
  ~TDeviceHold() {
    if (FHeld) FLock.Unlock();
  }
  TDeviceHold(const TDeviceHold&) = delete;
  TDeviceHold& operator=(const TDeviceHold&) = delete;
  bool Held() const { return FHeld; }
  // Lets go before the scope ends (a wait for another thread follows).
  void Unlock() noexcept {
    if (FHeld) FLock.Unlock();
    FHeld = false;
  }

 private:
  TDeviceLock& FLock;
  bool FHeld;
};

// Every hold of the calling thread let go for a scope and taken back at its
// end; nothing for a thread that holds none.
class TDeviceUnlock {
 public:
  explicit TDeviceUnlock(TDeviceLock& Lock) noexcept : FLock(Lock), FDepth(Lock.ReleaseAll()) {}
  ~TDeviceUnlock() {
    if (FDepth != 0) FLock.Restore(FDepth);
  }
  TDeviceUnlock(const TDeviceUnlock&) = delete;
  TDeviceUnlock& operator=(const TDeviceUnlock&) = delete;

 private:
  TDeviceLock& FLock;
  std::uint32_t FDepth;
};

}  // namespace zq
