#include "camera/waitthread.h"

#include <mutex>

namespace zq {

struct TWaitThread::State : WorkerShared {
  platform::Handle process = platform::kInvalidHandle;
  DoneHandler onDone;
  // Counts Watch calls: a wait whose watch was replaced meanwhile reports
  // nothing, so one program's end never reaches another's OnDone.
  std::uint64_t watches = 0;
  std::int32_t lastResult = 0;
};

void TWaitThread::Run(const std::shared_ptr<State>& s) {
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
}

TWaitThread::TWaitThread() : state_(std::make_shared<State>()) {
  thread_.Start(state_, [s = state_] { Run(s); });
}

TWaitThread::~TWaitThread() {
  thread_.Finish([this] { Stop(); });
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

bool TWaitThread::Stop() {
  DoneHandler old;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
    old.swap(state_->onDone);
    state_->changed.notify_all();
  }
  old = nullptr;
  return OnThread() || WorkerThread::WaitEnded(*state_, kStopWaitMs);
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

bool TWaitThread::OnThread() const { return WorkerThread::OnThread(*state_); }

}  // namespace zq
