#include "core/workerthread.h"

#include <atomic>
#include <chrono>

namespace zq {

namespace {
thread_local const WorkerShared* tCurrent = nullptr;
std::atomic<bool> gJoinOnFinish{true};
}  // namespace

void WorkerThread::SetJoinOnFinish(bool on) { gJoinOnFinish.store(on); }

const WorkerShared* WorkerThread::Current() { return tCurrent; }

void WorkerThread::Start(std::shared_ptr<WorkerShared> shared, std::function<void()> body) {
  shared_ = std::move(shared);
  try {
    thread_ = std::thread([s = shared_, body = std::move(body)] {
      tCurrent = s.get();
      body();
      std::lock_guard<std::mutex> lock(s->mutex);
      s->ended = true;
      s->changed.notify_all();
    });
  } catch (...) {
    // No thread to run: behave as one that has already ended.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
    shared_->ended = true;
  }
}

void WorkerThread::Finish(const std::function<void()>& stop) {
  if (!shared_) return;
  bool stopped;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    stopped = shared_->stop;
  }
  if (!stopped) stop();
  if (!thread_.joinable()) return;
  try {
    if (OnThread(*shared_) || !gJoinOnFinish.load()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  } catch (...) {
  }
}

bool WorkerThread::OnThread(const WorkerShared& shared) { return tCurrent == &shared; }

void WorkerThread::WaitEnded(WorkerShared& shared, std::uint32_t ms) {
  std::unique_lock<std::mutex> lock(shared.mutex);
  shared.changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return shared.ended; });
}

}  // namespace zq
