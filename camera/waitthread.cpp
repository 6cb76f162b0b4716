#include "camera/waitthread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zq {

// What the thread body touches, owned jointly with the object, so that a
// thread that outlives a Stop never reads freed memory.
struct TWaitThread::State {
  mutable std::mutex mutex;
  // Wakes the idle thread, and a Stop waiting for the end.
  std::condition_variable changed;

  platform::Handle process = platform::kInvalidHandle;
  DoneHandler onDone;
  // Counts Watch calls: a wait whose watch was replaced meanwhile reports
  // nothing, so one program's end never reaches another's OnDone.
  std::uint64_t watches = 0;
  std::int32_t lastResult = 0;
  bool stop = false;
  bool ended = false;
};

namespace {
thread_local const void* tCurrentWatcher = nullptr;
}

void TWaitThread::Run(std::shared_ptr<State> s) {
  tCurrentWatcher = s.get();
  std::unique_lock<std::mutex> lock(s->mutex);
  while (!s->stop) {
    if (!s->onDone) {
      // Idle: a Watch or Stop sets what this waits for under the same lock,
      // so neither can slip in unseen.
      s->changed.wait(lock, [&] { return s->stop || static_cast<bool>(s->onDone); });
      continue;
    }
    const platform::Handle process = s->process;
    const std::uint64_t watch = s->watches;
    lock.unlock();
    const std::int32_t result = platform::WaitProgram(process, kWaitSlice);
    lock.lock();
    if (s->stop) break;
    if (s->watches != watch) continue;
    s->lastResult = result;
    if (result == platform::kWaitTimeout) continue;
    // Taken out before the call, so that a Watch from inside OnDone stands.
    DoneHandler done;
    done.swap(s->onDone);
    lock.unlock();
    try {
      done(result);
    } catch (...) {
      // A fault of the owner's callback must not end the process here.
    }
    done = nullptr;
    lock.lock();
  }
  s->ended = true;
  s->changed.notify_all();
}

TWaitThread::TWaitThread() : state_(std::make_shared<State>()) {
  try {
    thread_ = std::thread(&TWaitThread::Run, state_);
  } catch (...) {
    // No thread: behave as one that has ended.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
    state_->ended = true;
  }
}

TWaitThread::~TWaitThread() {
  bool stopped;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    stopped = state_->stop;
  }
  if (!stopped) Stop();
  if (!thread_.joinable()) return;
  try {
    if (OnThread()) {
      thread_.detach();  // the body ends on its own once OnDone returns
    } else {
      thread_.join();  // an OnDone that overran Stop still runs on the owner
    }
  } catch (...) {
  }
}

bool TWaitThread::Watch(platform::Handle Process, DoneHandler OnDone) {
  const bool valid = Process != 0 && Process != platform::kInvalidHandle && static_cast<bool>(OnDone);
  DoneHandler old;
  bool watching = false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->watches;
    old.swap(state_->onDone);
    if (valid && !state_->stop) {
      state_->process = Process;
      state_->onDone = std::move(OnDone);
      watching = true;
    } else {
      state_->process = 0;
    }
    state_->changed.notify_all();
  }
  // The replaced handler (and what it holds) goes without the lock held.
  return watching;
}

void TWaitThread::Stop() {
  DoneHandler old;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
    old.swap(state_->onDone);
    state_->changed.notify_all();
  }
  old = nullptr;
  if (OnThread()) return;
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->changed.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [&] { return state_->ended; });
}

std::int32_t TWaitThread::LastResult() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lastResult;
}

bool TWaitThread::Watching() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return static_cast<bool>(state_->onDone);
}

bool TWaitThread::Finished() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->ended;
}

bool TWaitThread::OnThread() const { return tCurrentWatcher == state_.get(); }

}  // namespace zq
