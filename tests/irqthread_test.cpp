#include "core/irqthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/shared_word.h"
#include "emulator/emulator.h"
#include "platform/platform.h"
#include "tests/support/progresswait.h"
#include "tests/support/stopcheck.h"

namespace zq {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// For things that should happen "soon": a minute, on a busy machine too.
constexpr auto kDeadline = test::kNoProgressLimit;
constexpr std::uint32_t kLongWait = 120000;  // a time-out that never passes in a test

// Records the reasons the handler sees and lets the test wait for them.
class Recorder {
 public:
  void Add(std::int32_t reason) {
    std::lock_guard<std::mutex> lock(m_);
    reasons_.push_back(reason);
    cv_.notify_all();
  }
  // Waits until at least n calls were seen; false once none came for a minute.
  bool WaitCount(std::size_t n) {
    std::unique_lock<std::mutex> lock(m_);
    return test::WaitWhileProgressing(lock, cv_, [&] { return reasons_.size() >= n; },
                                      [&] { return reasons_.size(); });
  }
  std::vector<std::int32_t> Reasons() const {
    std::lock_guard<std::mutex> lock(m_);
    return reasons_;
  }
  std::size_t Count() const {
    std::lock_guard<std::mutex> lock(m_);
    return reasons_.size();
  }
  TIrqThread::IrqHandler Handler() {
    return [this](std::int32_t reason) { Add(reason); };
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::int32_t> reasons_;
};

// A one-shot gate a handler can block on.
class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }
  bool WaitFor(Clock::duration limit) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A handler that says it has been entered, then holds its call until it is
// released.
struct BlockingHandler {
  Latch entered, release;
  std::atomic<bool> left{false};
  void InstallIn(TIrqThread& t) {
    t.SetOnIrq([this](std::int32_t) {
      entered.Open();
      release.Wait();
      left.store(true);
    });
  }
};

class IrqThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<unsigned> nextDigit{0};
    emu::BoardConfig config;
    config.kernelName = "ZQIRQT";
    config.digit = nextDigit++ % 10;
    emu::Unplug(config.kernelName + std::to_string(config.digit));
    board_ = emu::Plug(config);
    ASSERT_TRUE(board_);
    const auto names = board_->EventNames();
    ASSERT_FALSE(names.empty());
    event_ = platform::OpenEvent(names.front());
    ASSERT_NE(event_, 0);
    ASSERT_NE(event_, platform::kInvalidHandle);
  }
  void TearDown() override {
    if (event_ != 0 && event_ != platform::kInvalidHandle) platform::CloseEvent(event_);
    if (board_) emu::Unplug(board_->Name());
  }

  // T running with H as its handler, held inside it by one interrupt.
  void HoldInHandler(TIrqThread& t, BlockingHandler& h) {
    h.InstallIn(t);
    t.SetTimeout(kLongWait);
    t.SetIrqEvent(event_);
    t.Resume();
    board_->RaiseEvent();
    ASSERT_TRUE(h.entered.WaitFor(kDeadline));
  }

  // The recorder as t's handler, waits of TimeoutMs on the board's event.
  void Attach(TIrqThread& t, Recorder& rec, std::uint32_t TimeoutMs) {
    t.SetOnIrq(rec.Handler());
    t.SetTimeout(TimeoutMs);
    t.SetIrqEvent(event_);
  }

  std::shared_ptr<emu::Board> board_;
  platform::Handle event_ = platform::kInvalidHandle;
  // A trigger word of our own, standing in for the shared block's.
  alignas(4) std::uint32_t trigger_ = 0;
};

TEST_F(IrqThreadTest, NewThreadIsSuspendedWithDefaults) {
  TIrqThread t;
  EXPECT_TRUE(t.Suspended());
  EXPECT_FALSE(t.Finished());
  EXPECT_EQ(t.Timeout(), 100u);
  EXPECT_EQ(t.Priority(), 3);
  EXPECT_EQ(t.IrqEvent(), platform::kInvalidHandle);
  EXPECT_FALSE(t.OnThread());
}

TEST_F(IrqThreadTest, SuspendedThreadCallsNothing) {
  Recorder rec;
  TIrqThread t;
  Attach(t, rec, 1);
  StoreWord(&trigger_, 1);
  t.SetSoftTrigger(&trigger_);
  board_->RaiseEvent();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rec.Count(), 0u);
  EXPECT_EQ(LoadWord(&trigger_), 1u);
  t.Resume();
  EXPECT_FALSE(t.Suspended());
  EXPECT_TRUE(rec.WaitCount(2));
  EXPECT_TRUE(t.Stop()) << test::kStopRanOut;
}

TEST_F(IrqThreadTest, PriorityIsKeptAndClamped) {
  struct Case {
    int set;
    int expect;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {3, 3}, {5, 5}, {6, 6}, {7, 6}, {255, 6}, {-1, 0}};
  TIrqThread t;
  for (const Case& c : cases) {
    t.SetPriority(c.set);
    EXPECT_EQ(t.Priority(), c.expect) << "set " << c.set;
  }
}

// The system value a fresh thread gets for a priority class.
int SystemValueOf(int priorityClass) {
  int value = 0;
  std::thread([&] {
    platform::ThreadPriority().Set(priorityClass);
    value = platform::testing::CurrentThreadSystemPriority();
  }).join();
  return value;
}

TEST_F(IrqThreadTest, HandlerRunsAtThePrioritySetBeforeIt) {
  std::mutex m;
  std::vector<int> seen;
  TIrqThread t;
  t.SetOnIrq([&](std::int32_t) {
    std::lock_guard<std::mutex> lock(m);
    seen.push_back(platform::testing::CurrentThreadSystemPriority());
  });
  t.SetSoftTrigger(&trigger_);
  // Set while suspended, then changed while it idles without an event.
  const int classes[] = {platform::kPriorityLowest, platform::kPriorityIdle, platform::kPriorityNormal};
  for (std::size_t i = 0; i < std::size(classes); ++i) {
    t.SetPriority(classes[i]);
    StoreWord(&trigger_, 1);
    t.Resume();
    const auto end = Clock::now() + kDeadline;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(m);
        if (seen.size() > i) break;
      }
      ASSERT_LT(Clock::now(), end);
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_TRUE(t.Stop()) << test::kStopRanOut;
  EXPECT_NE(SystemValueOf(platform::kPriorityLowest), SystemValueOf(platform::kPriorityNormal));
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(seen, (std::vector<int>{SystemValueOf(classes[0]), SystemValueOf(classes[1]), SystemValueOf(classes[2])}));
}

TEST_F(IrqThreadTest, TriggerIsDrainedBeforeTheWait) {
  Recorder rec;
  TIrqThread t;
  // The handler raises the word twice more: a drain must loop until it stays 0.
  std::atomic<int> reraise{2};
  t.SetOnIrq([&](std::int32_t reason) {
    rec.Add(reason);
    if (reason == 0 && reraise.fetch_sub(1) > 0) StoreWord(&trigger_, 1);
  });
  t.SetTimeout(kLongWait);
  t.SetIrqEvent(event_);
  StoreWord(&trigger_, 1);
  t.SetSoftTrigger(&trigger_);
  t.Resume();
  ASSERT_TRUE(rec.WaitCount(3));
  std::this_thread::sleep_for(50ms);
  // Three trigger calls and nothing else: the thread is now in its long wait.
  EXPECT_EQ(rec.Reasons(), (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_EQ(LoadWord(&trigger_), 0u);

  // A signalled event: the trigger set meanwhile is drained at the next pass,
  // after the event's call.
  StoreWord(&trigger_, 1);
  board_->RaiseEvent();
  ASSERT_TRUE(rec.WaitCount(5));
  EXPECT_EQ(rec.Reasons(), (std::vector<std::int32_t>{0, 0, 0, 10, 0}));
  EXPECT_EQ(LoadWord(&trigger_), 0u);
  EXPECT_TRUE(t.Stop()) << test::kStopRanOut;
}

TEST_F(IrqThreadTest, TriggerWithoutHandlerIsStillCleared) {
  TIrqThread t;
  t.SetTimeout(kLongWait);
  t.SetIrqEvent(event_);
  StoreWord(&trigger_, 1);
  t.SetSoftTrigger(&trigger_);
  t.Resume();
  const auto until = Clock::now() + kDeadline;
  while (LoadWord(&trigger_) != 0 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(LoadWord(&trigger_), 0u);
  EXPECT_TRUE(t.Stop()) << test::kStopRanOut;
}

TEST_F(IrqThreadTest, TimeOutsRepeatWithReason258) {
  Recorder rec;
  TIrqThread t;
  Attach(t, rec, 5);
  t.Resume();
  ASSERT_TRUE(rec.WaitCount(5));
  EXPECT_TRUE(t.Stop()) << test::kStopRanOut;
  for (std::int32_t r : rec.Reasons()) EXPECT_EQ(r, 258);
}

TEST_F(IrqThreadTest, LongTimeOutGivesNoCallUntilItPasses) {
  Recorder rec;
  TIrqThread t;
  Attach(t, rec, kLongWait);
  t.Resume();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rec.Count(), 0u);
  // A new time-out applies from the next wait on.
  t.SetTimeout(5);
  board_->RaiseEvent();
  ASSERT_TRUE(rec.WaitCount(4));
  EXPECT_TRUE(t.Stop()) << test::kStopRanOut;
  const auto reasons = rec.Reasons();
  EXPECT_EQ(reasons.front(), 10);
  for (std::size_t i = 1; i < reasons.size(); ++i) EXPECT_EQ(reasons[i], 258) << i;
}

TEST_F(IrqThreadTest, SignalledEventGivesReason10) {
  Recorder rec;
  TIrqThread t;
  Attach(t, rec, kLongWait);
  t.Resume();
  // One interrupt at a time, so that each is seen by a wait of its own.
  for (std::size_t i = 1; i <= 5; ++i) {
    ASSERT_TRUE(board_->RaiseEvent());
    ASSERT_TRUE(rec.WaitCount(i)) << i;
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(t.Stop()) << test::kStopRanOut;
  const auto reasons = rec.Reasons();
  ASSERT_GE(reasons.size(), 5u);
  for (std::int32_t r : reasons) EXPECT_EQ(r, 10);
}

TEST_F(IrqThreadTest, FailedWaitPassesTheRawResult) {
  Recorder rec;
  TIrqThread t;
  t.SetOnIrq(rec.Handler());
  t.SetTimeout(kLongWait);
  // A handle that names no event: the wait fails at once.
  t.SetIrqEvent(static_cast<platform::Handle>(0x7FFF1234));
  t.Resume();
  ASSERT_TRUE(rec.WaitCount(3));
  t.SetIrqEvent(platform::kInvalidHandle);
  EXPECT_TRUE(t.Stop()) << test::kStopRanOut;
  for (std::int32_t r : rec.Reasons()) EXPECT_EQ(r, platform::kWaitFailed);
}

TEST_F(IrqThreadTest, NoEventMeansNoHandlerCall) {
  // Handle 0 is the driver's "no event" and must act as -1.
  for (platform::Handle none : {platform::Handle{0}, platform::kInvalidHandle}) {
    SCOPED_TRACE(none);
    Recorder rec;
    TIrqThread t;
    Attach(t, rec, 5);
    t.Resume();
    ASSERT_TRUE(rec.WaitCount(2));
    t.SetIrqEvent(none);
    EXPECT_EQ(t.IrqEvent(), platform::kInvalidHandle);
    const std::size_t after = rec.Count();
    board_->RaiseEvent();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(rec.Count(), after);
    EXPECT_TRUE(t.Stop()) << test::kStopRanOut;
    EXPECT_TRUE(t.Finished());
  }
}

TEST_F(IrqThreadTest, ThreadWithoutEventWakesOnAttach) {
  Recorder rec;
  TIrqThread t;
  t.SetOnIrq(rec.Handler());
  t.SetTimeout(kLongWait);
  t.Resume();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rec.Count(), 0u);
  // Signalled before the attach: the first wait after waking sees it.
  board_->RaiseEvent();
  t.SetIrqEvent(event_);
  ASSERT_TRUE(rec.WaitCount(1));
  EXPECT_EQ(rec.Reasons().front(), 10);
  EXPECT_TRUE(t.Stop()) << test::kStopRanOut;
}

TEST_F(IrqThreadTest, ResumeWakesAnIdleThreadToDrainTheTrigger) {
  Recorder rec;
  TIrqThread t;
  t.SetOnIrq(rec.Handler());
  t.SetSoftTrigger(&trigger_);
  t.Resume();
  std::this_thread::sleep_for(50ms);
  StoreWord(&trigger_, 1);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rec.Count(), 0u);  // idle, not polling
  t.Resume();
  ASSERT_TRUE(rec.WaitCount(1));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rec.Reasons(), (std::vector<std::int32_t>{0}));
  EXPECT_EQ(LoadWord(&trigger_), 0u);
  EXPECT_TRUE(t.Stop()) << test::kStopRanOut;
}

TEST_F(IrqThreadTest, StopOfANeverResumedThreadReturnsAtOnce) {
  Recorder rec;
  TIrqThread t;
  t.SetOnIrq(rec.Handler());
  t.SetIrqEvent(event_);
  StoreWord(&trigger_, 1);
  t.SetSoftTrigger(&trigger_);
  EXPECT_TRUE(t.Stop()) << test::kStopRanOut;
  EXPECT_TRUE(t.Finished());
  EXPECT_FALSE(t.Suspended());
  EXPECT_EQ(rec.Count(), 0u);
  EXPECT_EQ(LoadWord(&trigger_), 1u);
}

TEST_F(IrqThreadTest, StopEndsARunningThreadAndNoCallFollows) {
  // Time-outs of the boards, one that keeps the thread busy, one never passing.
  for (std::uint32_t timeout : {110u, 1u, platform::kInfinite}) {
    SCOPED_TRACE(timeout);
    std::atomic<bool> stopped{false};
    std::atomic<int> late{0};
    std::atomic<int> calls{0};
    TIrqThread t;
    t.SetOnIrq([&](std::int32_t) {
      calls.fetch_add(1);
      if (stopped.load()) late.fetch_add(1);
    });
    t.SetTimeout(timeout);
    t.SetIrqEvent(event_);
    t.SetSoftTrigger(&trigger_);
    t.Resume();
    // Interrupts keep coming while Stop runs.
    std::atomic<bool> run{true};
    std::thread source([&] {
      while (run.load()) {
        board_->RaiseEvent();
        StoreWord(&trigger_, 1);
        std::this_thread::sleep_for(1ms);
      }
    });
    const auto until = Clock::now() + kDeadline;
    while (calls.load() < 3 && Clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(t.Stop()) << test::kStopRanOut;
    stopped.store(true);
    EXPECT_TRUE(t.Finished());
    std::this_thread::sleep_for(150ms);
    run.store(false);
    source.join();
    EXPECT_GE(calls.load(), 3);
    EXPECT_EQ(late.load(), 0);
  }
}

TEST_F(IrqThreadTest, StopCutsAQuietWaitShort) {
  Recorder rec;
  TIrqThread t;
  Attach(t, rec, kLongWait);
  t.Resume();
  std::this_thread::sleep_for(50ms);  // inside the wait
  EXPECT_TRUE(t.Stop()) << test::kStopRanOut;
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(rec.Count(), 0u);
}

TEST_F(IrqThreadTest, StopAfterADetachCutsTheWaitUnderWayShort) {
  // A board Close detaches while the thread waits; a later Destroy must not
  // sit out that wait's time-out.
  Recorder rec;
  TIrqThread t;
  Attach(t, rec, kLongWait);
  StoreWord(&trigger_, 1);
  t.SetSoftTrigger(&trigger_);
  t.Resume();
  ASSERT_TRUE(rec.WaitCount(1));  // the trigger's call; the wait follows
  t.SetSoftTrigger(nullptr);
  t.SetIrqEvent(platform::kInvalidHandle);
  EXPECT_TRUE(t.Stop()) << test::kStopRanOut;
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(rec.Count(), 1u);
}

TEST_F(IrqThreadTest, StopWaitsForTheHandlerUnderWay) {
  BlockingHandler h;
  TIrqThread t;
  ASSERT_NO_FATAL_FAILURE(HoldInHandler(t, h));
  std::atomic<bool> returned{false};
  std::thread stopper([&] {
    EXPECT_TRUE(t.Stop()) << test::kStopRanOut;
    returned.store(true);
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned.load());
  h.release.Open();
  stopper.join();
  EXPECT_TRUE(h.left.load());
  EXPECT_TRUE(t.Finished());
}

// A handler that holds its call past Stop's limit: Stop gives up and says so,
// and the thread still ends once the handler returns.
TEST_F(IrqThreadTest, StopReportsAHandlerThatOverranIt) {
  BlockingHandler h;
  TIrqThread t;
  ASSERT_NO_FATAL_FAILURE(HoldInHandler(t, h));
  test::ExpectStopsToRunOut(1);
  EXPECT_FALSE(t.Stop()) << "Stop returned as if the thread had ended";
  EXPECT_FALSE(h.left.load());
  h.release.Open();
  EXPECT_TRUE(test::WaitUntil([&] { return t.Finished(); }));
}

// Detaching, as a board Close does before it unmaps the shared block.
enum class Detach { Event, EventZero, Trigger };

TEST_F(IrqThreadTest, DetachWaitsForTheHandlerUnderWay) {
  for (Detach how : {Detach::Event, Detach::EventZero, Detach::Trigger}) {
    SCOPED_TRACE(static_cast<int>(how));
    BlockingHandler h;
    TIrqThread t;
    h.InstallIn(t);
    t.SetTimeout(kLongWait);
    t.SetIrqEvent(event_);
    t.SetSoftTrigger(&trigger_);
    t.Resume();
    StoreWord(&trigger_, 1);
    board_->RaiseEvent();
    ASSERT_TRUE(h.entered.WaitFor(kDeadline));
    std::atomic<bool> returned{false};
    std::atomic<bool> leftFirst{false};
    std::thread closer([&] {
      switch (how) {
        case Detach::Event: t.SetIrqEvent(platform::kInvalidHandle); break;
        case Detach::EventZero: t.SetIrqEvent(0); break;
        case Detach::Trigger: t.SetSoftTrigger(nullptr); break;
      }
      leftFirst.store(h.left.load());
      returned.store(true);
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned.load());
    h.release.Open();
    closer.join();
    EXPECT_TRUE(leftFirst.load());
    EXPECT_TRUE(t.Stop()) << test::kStopRanOut;
  }
}

TEST_F(IrqThreadTest, NoCallAfterDetachFromAWaitUnderWay) {
  // The wait under way at the detach ends later; its result belongs to a
  // board that may have unmapped its memory and must not reach the handler.
  Recorder rec;
  TIrqThread t;
  Attach(t, rec, 50);
  t.Resume();
  ASSERT_TRUE(rec.WaitCount(1));
  std::this_thread::sleep_for(10ms);  // well inside the next wait
  t.SetIrqEvent(platform::kInvalidHandle);
  const std::size_t after = rec.Count();
  board_->RaiseEvent();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rec.Count(), after);
  EXPECT_TRUE(t.Stop()) << test::kStopRanOut;
}

// Each interrupt thread knows itself and its own Stop: a dispatcher that
// waits for the main thread gives up on the thread being stopped, and only
// on that one.
TEST_F(IrqThreadTest, StopRequestedAndOnThreadSeeOnlyTheCallingThread) {
  EXPECT_FALSE(TIrqThread::StopRequested());  // not a worker thread
  TIrqThread a, b;
  alignas(4) std::uint32_t triggerB = 0;
  Latch aRunning, aSawStop, bDone;
  std::atomic<bool> aOnA{false}, aOnB{true}, aStopBefore{true}, aStopAfter{false};
  std::atomic<bool> bOnB{false}, bOnA{true}, bStop{true};
  a.SetOnIrq([&](std::int32_t) {
    aOnA = a.OnThread();
    aOnB = b.OnThread();
    aStopBefore = TIrqThread::StopRequested();
    aRunning.Open();
    const auto end = Clock::now() + kDeadline;
    while (!TIrqThread::StopRequested() && Clock::now() < end) std::this_thread::yield();
    aStopAfter = TIrqThread::StopRequested();
    aSawStop.Open();
    // Still running, stopped, while b looks at its own state.
    bDone.WaitFor(kDeadline);
  });
  b.SetOnIrq([&](std::int32_t) {
    bOnB = b.OnThread();
    bOnA = a.OnThread();
    bStop = TIrqThread::StopRequested();
    bDone.Open();
  });
  a.SetSoftTrigger(&trigger_);
  b.SetSoftTrigger(&triggerB);
  StoreWord(&trigger_, 1);
  a.Resume();
  b.Resume();
  ASSERT_TRUE(aRunning.WaitFor(kDeadline));
  std::thread stopper([&] { EXPECT_TRUE(a.Stop()) << test::kStopRanOut; });
  EXPECT_TRUE(aSawStop.WaitFor(kDeadline));
  StoreWord(&triggerB, 1);
  b.Resume();
  EXPECT_TRUE(bDone.WaitFor(kDeadline));
  stopper.join();
  EXPECT_TRUE(b.Stop()) << test::kStopRanOut;
  EXPECT_TRUE(aOnA);
  EXPECT_FALSE(aOnB);
  EXPECT_FALSE(aStopBefore);
  EXPECT_TRUE(aStopAfter);
  EXPECT_TRUE(bOnB);
  EXPECT_FALSE(bOnA);
  EXPECT_FALSE(bStop);
  EXPECT_FALSE(TIrqThread::StopRequested());
}

TEST_F(IrqThreadTest, DetachAndStopFromTheHandlerDoNotDeadlock) {
  enum class What { Detach, Stop };
  for (What what : {What::Detach, What::Stop}) {
    SCOPED_TRACE(static_cast<int>(what));
    Latch done;
    std::atomic<int> calls{0};
    TIrqThread t;
    t.SetOnIrq([&](std::int32_t) {
      if (calls.fetch_add(1) > 0) return;
      EXPECT_TRUE(t.OnThread());
      if (what == What::Detach) {
        t.SetSoftTrigger(nullptr);
        t.SetIrqEvent(platform::kInvalidHandle);
      } else {
        t.Stop();
      }
      done.Open();
    });
    t.SetTimeout(kLongWait);
    t.SetIrqEvent(event_);
    t.Resume();
    board_->RaiseEvent();
    ASSERT_TRUE(done.WaitFor(kDeadline));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls.load(), 1);
    if (what == What::Stop) {
      // Stopped from its handler, the thread ends once the handler returns.
      EXPECT_TRUE(test::WaitUntil([&] { return t.Finished(); }));
    }
    EXPECT_TRUE(t.Stop()) << test::kStopRanOut;
    EXPECT_TRUE(t.Finished());
  }
}

TEST_F(IrqThreadTest, ThreadDestroyedFromItsOwnHandler) {
  Latch done;
  auto t = std::make_unique<TIrqThread>();
  TIrqThread* raw = t.get();
  std::mutex m;
  std::unique_ptr<TIrqThread> owner;
  raw->SetOnIrq([&](std::int32_t) {
    std::unique_ptr<TIrqThread> mine;
    {
      std::lock_guard<std::mutex> lock(m);
      mine.swap(owner);
    }
    mine.reset();  // the thread object goes away under its own handler
    done.Open();
  });
  raw->SetTimeout(kLongWait);
  raw->SetIrqEvent(event_);
  {
    std::lock_guard<std::mutex> lock(m);
    owner = std::move(t);
  }
  raw->Resume();
  board_->RaiseEvent();
  ASSERT_TRUE(done.WaitFor(kDeadline));
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(owner, nullptr);
}

TEST_F(IrqThreadTest, HandlerCanBeAnObjectMethodAndBeReplacedWhileRunning) {
  struct Device {
    std::atomic<int> calls{0};
    void HandleInterrupt(std::int32_t) { calls.fetch_add(1); }
  };
  Device a, b;
  TIrqThread t;
  t.SetOnIrq(&a, &Device::HandleInterrupt);
  t.SetTimeout(1);
  t.SetIrqEvent(event_);
  t.Resume();
  const auto until = Clock::now() + kDeadline;
  while (a.calls.load() < 3 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_GE(a.calls.load(), 3);
  // Host threads swap the handler while the thread calls it.
  for (int i = 0; i < 200; ++i) {
    if (i % 2 == 0) {
      t.SetOnIrq(&b, &Device::HandleInterrupt);
    } else {
      t.SetOnIrq(&a, &Device::HandleInterrupt);
    }
  }
  t.SetOnIrq(&b, &Device::HandleInterrupt);
  const int before = b.calls.load();
  while (b.calls.load() < before + 3 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_GE(b.calls.load(), before + 3);
  t.SetOnIrq(static_cast<Device*>(nullptr), &Device::HandleInterrupt);  // no handler
  std::this_thread::sleep_for(20ms);
  const int aNow = a.calls.load(), bNow = b.calls.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(a.calls.load(), aNow);
  EXPECT_EQ(b.calls.load(), bNow);
  EXPECT_TRUE(t.Stop()) << test::kStopRanOut;
}

TEST_F(IrqThreadTest, ThrowingHandlerDoesNotEndTheThread) {
  std::atomic<int> calls{0};
  TIrqThread t;
  t.SetOnIrq([&](std::int32_t) {
    if (calls.fetch_add(1) == 0) throw std::runtime_error("handler fault");
  });
  t.SetTimeout(1);
  t.SetIrqEvent(event_);
  t.Resume();
  const auto until = Clock::now() + kDeadline;
  while (calls.load() < 3 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_GE(calls.load(), 3);
  EXPECT_FALSE(t.Finished());
  EXPECT_TRUE(t.Stop()) << test::kStopRanOut;
}

// A main thread served by a queue, as a host's message loop would.
class MainQueue {
 public:
  void Post(std::function<void()> f) {
    std::lock_guard<std::mutex> lock(m_);
    q_.push_back(std::move(f));
    cv_.notify_all();
  }
  bool ServeOne(Clock::duration limit) {
    std::unique_lock<std::mutex> lock(m_);
    if (!cv_.wait_for(lock, limit, [&] { return !q_.empty(); })) return false;
    auto f = std::move(q_.front());
    q_.pop_front();
    lock.unlock();
    f();
    return true;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
};

TEST_F(IrqThreadTest, SyncCallRunsOnTheMainThread) {
  MainQueue queue;
  SetMainThreadDispatcher([&](const std::function<void()>& method) {
    Latch finished;
    queue.Post([&] {
      method();
      finished.Open();
    });
    finished.Wait();
  });
  struct Uninstall {
    ~Uninstall() { SetMainThreadDispatcher(nullptr); }
  } uninstall;
  const auto mainId = std::this_thread::get_id();
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> returnedAfterRun{false};
  std::atomic<bool> ran{false};
  Latch done;
  TIrqThread t;
  t.SetOnIrq([&](std::int32_t) {
    if (done.WaitFor(0ms)) return;
    t.SyncCall([&] {
      ranOnMain.store(std::this_thread::get_id() == mainId);
      ran.store(true);
    });
    returnedAfterRun.store(ran.load());
    done.Open();
  });
  t.SetTimeout(kLongWait);
  t.SetIrqEvent(event_);
  t.Resume();
  board_->RaiseEvent();
  ASSERT_TRUE(queue.ServeOne(kDeadline));
  ASSERT_TRUE(done.WaitFor(kDeadline));
  EXPECT_TRUE(t.Stop()) << test::kStopRanOut;
  EXPECT_TRUE(ranOnMain.load());
  EXPECT_TRUE(returnedAfterRun.load());
}

TEST_F(IrqThreadTest, SyncCallWithoutDispatcherRunsInPlace) {
  SetMainThreadDispatcher(nullptr);
  TIrqThread t;
  std::thread::id ranOn;
  t.SyncCall([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  t.SyncCall([] { throw std::runtime_error("method fault"); });  // stays inside
  t.SyncCall(nullptr);
}

}  // namespace
}  // namespace zq
