#include "core/devicelock.h"

#include <chrono>

#include "platform/platform.h"

namespace zq {

namespace {
// How long one look at the lock waits before the bound and the thread's
// window messages are looked at again.
constexpr std::uint32_t kSliceMs = 5;
}  // namespace

bool TDeviceLock::HeldHere() const noexcept { return FOwner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

bool TDeviceLock::Lock() noexcept {
  if (HeldHere()) {
    ++FDepth;
    return true;
  }
  return Acquire(1);
}

void TDeviceLock::Unlock() noexcept {
  if (!HeldHere()) return;
  if (--FDepth != 0) return;
  FOwner.store(std::thread::id(), std::memory_order_relaxed);
  {
    const std::lock_guard<std::mutex> guard(FMutex);
    FHeld = false;
  }
  FFree.notify_one();
}

std::uint32_t TDeviceLock::ReleaseAll() noexcept {
  if (!HeldHere()) return 0;
  const std::uint32_t depth = FDepth;
  FDepth = 1;
  Unlock();
  return depth;
}

void TDeviceLock::Restore(std::uint32_t Depth) noexcept {
  if (Depth != 0) Acquire(Depth);
}

bool TDeviceLock::Acquire(std::uint32_t Depth) noexcept {
  const std::uint32_t deadline = platform::TickCount() + kWaitMs;
  std::unique_lock<std::mutex> guard(FMutex);
  while (FHeld) {
    if (static_cast<std::int32_t>(platform::TickCount() - deadline) > 0) return false;
    // A thread with windows serves what other threads send them: the holder
    // may be waiting for one of them to answer.
    guard.unlock();
    const bool served = platform::ServeSentMessages(kSliceMs);
    guard.lock();
    if (!served && FHeld) FFree.wait_for(guard, std::chrono::milliseconds(kSliceMs));
  }
  FHeld = true;
  FOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  FDepth = Depth;
  return true;
}

}  // namespace zq
