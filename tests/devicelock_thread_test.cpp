// The lock one device's exports share: taken again on its own thread, let
// go whole around a wait for another thread and taken back, and never
// waited for past its bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "core/devicelock.h"
#include "platform/platform.h"
#include "tests/support/progresswait.h"

namespace zq {
namespace {

struct ManualClock {
  ManualClock() { platform::testing::UseManualClock(true, 1000); }
  ~ManualClock() { platform::testing::UseManualClock(false); }
};

TEST(DeviceLockTest, HeldAgainOnItsThreadAndLetGoByItsLastUnlock) {
  TDeviceLock lock;
  ASSERT_TRUE(lock.Lock());
  ASSERT_TRUE(lock.Lock());
  lock.Unlock();
  EXPECT_TRUE(lock.HeldHere()) << "one Unlock of two holds let the lock go";
  std::atomic<int> other{-1};
  std::thread([&] {
    // An Unlock of a thread that holds nothing changes nothing.
    lock.Unlock();
    other = lock.HeldHere() ? 1 : 0;
  }).join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_TRUE(lock.HeldHere()) << "another thread's Unlock let the lock go";
  lock.Unlock();
  EXPECT_FALSE(lock.HeldHere());
  std::thread([&] {
    other = lock.Lock() ? 1 : 0;
    lock.Unlock();
  }).join();
  EXPECT_EQ(other.load(), 1) << "the lock let go was not had by another thread";
}

TEST(DeviceLockTest, UnlockScopeLetsEveryHoldGoAndTakesThemBack) {
  TDeviceLock lock;
  ASSERT_TRUE(lock.Lock());
  ASSERT_TRUE(lock.Lock());
  std::atomic<bool> had{false};
  {
    const TDeviceUnlock unlocked(lock);
    EXPECT_FALSE(lock.HeldHere());
    // Another thread gets it meanwhile: a thread this one waits for never
    // waits for this lock.
    std::thread([&] {
      had = lock.Lock();
      lock.Unlock();
    }).join();
  }
  EXPECT_TRUE(had.load()) << "the lock was still held inside the unlock scope";
  EXPECT_TRUE(lock.HeldHere()) << "the unlock scope did not take the lock back";
  lock.Unlock();
  EXPECT_TRUE(lock.HeldHere()) << "the unlock scope took back one hold of two";
  lock.Unlock();
  EXPECT_FALSE(lock.HeldHere());
  // On a thread that holds nothing the scope changes nothing.
  { const TDeviceUnlock unlocked(lock); }
  EXPECT_FALSE(lock.HeldHere());
}

// Another thread holds the lock for good: a wait for it ends at the bound
// with nothing held, and a thread taking back its holds goes on without them.
TEST(DeviceLockTest, AWaitEndsAtTheBound) {
  const ManualClock clock;
  TDeviceLock lock;
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    held = lock.Lock();
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.Unlock();
  });
  ASSERT_TRUE(test::WaitWhileProgressing([&] { return held.load(); }, [] { return 0; }));

  enum Outcome { kWaiting, kHad, kGaveUp };
  // Each wait's outcome and the ticks it began and ended at.
  struct Wait {
    std::atomic<int> outcome{kWaiting};
    std::atomic<std::uint32_t> began{0}, ended{0};
  };
  Wait lockWait, restoreWait;
  std::thread waiter([&] {
    lockWait.began = platform::TickCount();
    const bool had = lock.Lock();
    lockWait.ended = platform::TickCount();
    lockWait.outcome = had ? kHad : kGaveUp;
    if (had) lock.Unlock();
  });
  std::thread restorer([&] {
    restoreWait.began = platform::TickCount();
    lock.Restore(2);
    restoreWait.ended = platform::TickCount();
    restoreWait.outcome = lock.HeldHere() ? kHad : kGaveUp;
    lock.Unlock();
    lock.Unlock();
  });
  // The clock runs on a second at a time until both waits end, or for
  // five bounds.
  const std::uint32_t start = platform::TickCount();
  while ((lockWait.outcome == kWaiting || restoreWait.outcome == kWaiting) &&
         platform::TickCount() - start < 5 * TDeviceLock::kWaitMs) {
    platform::testing::AdvanceClock(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const bool ended = lockWait.outcome != kWaiting && restoreWait.outcome != kWaiting;
  // Ends the waits that went on, so that the threads can be joined.
  release = true;
  waiter.join();
  restorer.join();
  holder.join();
  ASSERT_TRUE(ended) << "a wait went on for five times its bound";
  for (const Wait* w : {&lockWait, &restoreWait}) {
    const char* what = w == &lockWait ? "Lock" : "Restore";
    EXPECT_EQ(w->outcome.load(), kGaveUp) << what << " had a lock another thread held";
    EXPECT_GE(w->ended - w->began, TDeviceLock::kWaitMs) << what << " gave up before its bound";
  }
  // The holder let go: the lock is free again, for anyone.
  EXPECT_TRUE(lock.Lock());
  lock.Unlock();
}

}  // namespace
}  // namespace zq
