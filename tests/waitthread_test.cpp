#include "camera/waitthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/programdir.h"
#include "tests/support/progresswait.h"
#include "tests/support/stopcheck.h"

namespace zq {
namespace {

using namespace std::chrono_literals;
using test::ProgramDir;

// A program starts and ends well within a minute, on a busy machine too.
constexpr std::uint32_t kProgramMs = 60000;
// A little more than one wait slice: what a watcher does in a slice is done.
constexpr auto kPastOneSlice = std::chrono::milliseconds(TWaitThread::kWaitSlice + 100);
// A value no system hands out as a handle.
constexpr platform::Handle kNoSuchHandle = 0x7FFFFFF0;

// Records OnDone calls: result, whether it ran on the watcher's thread, and
// whether the watcher answered from inside (it would not with a lock held).
class Calls {
 public:
  struct Call {
    std::int32_t result;
    bool onWatcherThread;
  };

  TWaitThread::DoneHandler Handler(TWaitThread& watcher, std::function<void()> also = {}) {
    return [this, &watcher, also](std::int32_t result) {
      const bool onThread = watcher.OnThread();
      (void)watcher.Watching();  // takes the watcher's lock
      if (also) also();
      std::lock_guard<std::mutex> lock(m_);
      calls_.push_back({result, onThread});
      cv_.notify_all();
    };
  }
  bool WaitCount(std::size_t n) {
    std::unique_lock<std::mutex> lock(m_);
    return test::WaitWhileProgressing(lock, cv_, [&] { return calls_.size() >= n; }, [&] { return calls_.size(); });
  }
  std::vector<Call> All() const {
    std::lock_guard<std::mutex> lock(m_);
    return calls_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
};

// Closes a started program's handle at the end of a test.
struct Started {
  platform::Handle handle;
  explicit Started(platform::Handle h) : handle(h) {}
  ~Started() { platform::CloseProgram(handle); }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
};

// Waits until Done holds, a minute at most.
bool Eventually(const std::function<bool()>& done) { return test::WaitUntil(done); }

TEST(WaitThread, NewWatcherIdles) {
  TWaitThread w;
  EXPECT_FALSE(w.Watching());
  EXPECT_FALSE(w.Finished());
  EXPECT_EQ(w.LastResult(), 0);
  EXPECT_FALSE(w.OnThread());
}

TEST(WaitThread, WatchWithoutProgramOrCallbackCallsNothing) {
  ProgramDir folder;
  folder.Release();
  Started ended(folder.Start());
  ASSERT_NE(ended.handle, platform::kInvalidHandle);
  ASSERT_EQ(platform::WaitProgram(ended.handle, kProgramMs), platform::kWaitObject0);

  struct Case {
    platform::Handle process;
    bool withCallback;
  };
  const Case cases[] = {{platform::kInvalidHandle, true}, {0, true}, {ended.handle, false}};
  std::vector<std::unique_ptr<TWaitThread>> watchers;
  std::vector<std::unique_ptr<Calls>> calls;
  for (const Case& c : cases) {
    watchers.push_back(std::make_unique<TWaitThread>());
    calls.push_back(std::make_unique<Calls>());
    TWaitThread::DoneHandler handler;
    if (c.withCallback) handler = calls.back()->Handler(*watchers.back());
    EXPECT_FALSE(watchers.back()->Watch(c.process, handler)) << c.process;
    EXPECT_FALSE(watchers.back()->Watching()) << c.process;
  }
  std::this_thread::sleep_for(kPastOneSlice);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_TRUE(calls[i]->All().empty()) << cases[i].process;
    EXPECT_EQ(watchers[i]->LastResult(), 0) << cases[i].process;
  }
}

// A watcher, a recorder and a folder whose program the watcher watches.
class WatchedProgram : public ::testing::Test {
 protected:
  // Starts the folder's program and hands it to the watcher, with the
  // recorder's handler unless another is given.
  void StartWatched(TWaitThread::DoneHandler onDone = {}) {
    program_ = std::make_unique<Started>(folder_.Start());
    ASSERT_NE(program_->handle, platform::kInvalidHandle);
    ASSERT_TRUE(w_.Watch(program_->handle, onDone ? std::move(onDone) : calls_.Handler(w_)));
  }

  ProgramDir folder_;
  Calls calls_;
  std::unique_ptr<Started> program_;
  TWaitThread w_;  // the first to go
};

TEST_F(WatchedProgram, EndIsReportedOnceOnTheWatcherThread) {
  ASSERT_NO_FATAL_FAILURE(StartWatched());
  EXPECT_TRUE(w_.Watching());
  // Slices pass while the program runs, and call nothing.
  ASSERT_TRUE(Eventually([&] { return w_.LastResult() == platform::kWaitTimeout; }));
  EXPECT_TRUE(calls_.All().empty());

  folder_.Release();
  ASSERT_TRUE(calls_.WaitCount(1));
  EXPECT_EQ(w_.LastResult(), platform::kWaitObject0);
  EXPECT_FALSE(w_.Watching());
  std::this_thread::sleep_for(kPastOneSlice);
  const auto all = calls_.All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].result, platform::kWaitObject0);
  EXPECT_TRUE(all[0].onWatcherThread);
}

TEST_F(WatchedProgram, ProgramThatEndsAtOnceIsReported) {
  folder_.Release();
  ASSERT_NO_FATAL_FAILURE(StartWatched());
  ASSERT_TRUE(calls_.WaitCount(1));
  EXPECT_EQ(calls_.All()[0].result, platform::kWaitObject0);
}

TEST(WaitThread, WatchesAgainAfterAnEnd) {
  TWaitThread w;
  Calls calls;
  for (int round = 0; round < 3; ++round) {
    ProgramDir folder;
    Started program(folder.Start());
    ASSERT_NE(program.handle, platform::kInvalidHandle);
    ASSERT_TRUE(w.Watch(program.handle, calls.Handler(w))) << round;
    folder.Release();
    ASSERT_TRUE(calls.WaitCount(round + 1)) << round;
  }
  std::this_thread::sleep_for(kPastOneSlice);
  EXPECT_EQ(calls.All().size(), 3u);
}

TEST(WaitThread, WatchFromInsideOnDoneStands) {
  ProgramDir first, second;
  TWaitThread w;
  Calls calls;
  Started one(first.Start());
  Started two(second.Start());
  ASSERT_NE(one.handle, platform::kInvalidHandle);
  ASSERT_NE(two.handle, platform::kInvalidHandle);
  bool rewatched = false;
  ASSERT_TRUE(w.Watch(one.handle, calls.Handler(w, [&] { rewatched = w.Watch(two.handle, calls.Handler(w)); })));
  first.Release();
  ASSERT_TRUE(calls.WaitCount(1));
  EXPECT_TRUE(rewatched);
  EXPECT_TRUE(w.Watching());
  second.Release();
  ASSERT_TRUE(calls.WaitCount(2));
  EXPECT_FALSE(w.Watching());
}

TEST(WaitThread, ReplacedWatchReportsNothing) {
  ProgramDir first, second;
  TWaitThread w;
  Calls replaced, current;
  Started one(first.Start());
  Started two(second.Start());
  ASSERT_NE(one.handle, platform::kInvalidHandle);
  ASSERT_NE(two.handle, platform::kInvalidHandle);
  ASSERT_TRUE(w.Watch(one.handle, replaced.Handler(w)));
  // Replaced while a wait on the first program is under way, which then ends.
  ASSERT_TRUE(Eventually([&] { return w.LastResult() == platform::kWaitTimeout; }));
  ASSERT_TRUE(w.Watch(two.handle, current.Handler(w)));
  first.Release();
  ASSERT_EQ(platform::WaitProgram(one.handle, kProgramMs), platform::kWaitObject0);
  std::this_thread::sleep_for(kPastOneSlice);
  EXPECT_TRUE(replaced.All().empty());
  EXPECT_TRUE(current.All().empty());
  second.Release();
  ASSERT_TRUE(current.WaitCount(1));
  EXPECT_TRUE(replaced.All().empty());
}

TEST(WaitThread, FailedWaitCountsAsTheEnd) {
  TWaitThread w;
  Calls calls;
  ASSERT_TRUE(w.Watch(kNoSuchHandle, calls.Handler(w)));
  ASSERT_TRUE(calls.WaitCount(1));
  EXPECT_EQ(calls.All()[0].result, platform::kWaitFailed);
  EXPECT_EQ(w.LastResult(), platform::kWaitFailed);
  EXPECT_FALSE(w.Watching());
}

// Each Watch comes while the watcher is on its way back to idle after the
// last end: none of them may be lost.
TEST(WaitThread, WatchRightAfterAnEndIsNeverLost) {
  TWaitThread w;
  Calls calls;
  constexpr std::size_t kRounds = 300;
  for (std::size_t round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(w.Watch(kNoSuchHandle, calls.Handler(w))) << round;
    ASSERT_TRUE(calls.WaitCount(round + 1)) << round;
  }
  EXPECT_EQ(calls.All().size(), kRounds);
}

TEST(WaitThread, StopOnAnIdleWatcherEndsIt) {
  TWaitThread w;
  EXPECT_TRUE(w.Stop()) << test::kStopRanOut;
  EXPECT_TRUE(w.Finished());
}

// An OnDone that holds its call past Stop's limit: Stop gives up and says so,
// and the thread still ends once OnDone returns.
TEST(WaitThread, StopReportsAnOnDoneThatOverranIt) {
  TWaitThread w;
  std::atomic<bool> entered{false}, release{false};
  ASSERT_TRUE(w.Watch(kNoSuchHandle, [&](std::int32_t) {
    entered.store(true);
    while (!release.load()) std::this_thread::sleep_for(1ms);
  }));
  ASSERT_TRUE(Eventually([&] { return entered.load(); })) << "no OnDone call";
  test::ExpectStopsToRunOut(1);
  EXPECT_FALSE(w.Stop()) << "Stop returned as if the thread had ended";
  release.store(true);
  EXPECT_TRUE(Eventually([&] { return w.Finished(); }));
}

TEST_F(WatchedProgram, StopWhileWatchingEndsItAndCallsNothing) {
  ASSERT_NO_FATAL_FAILURE(StartWatched());
  EXPECT_TRUE(w_.Stop()) << test::kStopRanOut;
  EXPECT_TRUE(w_.Finished());
  EXPECT_FALSE(w_.Watching());
  folder_.Release();
  ASSERT_EQ(platform::WaitProgram(program_->handle, kProgramMs), platform::kWaitObject0);
  // A stopped watcher takes no new watch: the caller keeps its handle.
  EXPECT_FALSE(w_.Watch(program_->handle, calls_.Handler(w_)));
  std::this_thread::sleep_for(kPastOneSlice);
  EXPECT_TRUE(calls_.All().empty());
}

TEST_F(WatchedProgram, StopFromInsideOnDone) {
  folder_.Release();
  ASSERT_NO_FATAL_FAILURE(StartWatched(calls_.Handler(w_, [&] { w_.Stop(); })));
  ASSERT_TRUE(calls_.WaitCount(1));
  EXPECT_TRUE(Eventually([&] { return w_.Finished(); }));
}

}  // namespace
}  // namespace zq
