#include "core/workerthread.h"

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

namespace zq {

namespace {

// The worker threads whose bodies run now, each a record on its own thread's
// stack, in a list kept here rather than in thread-local storage: the
// libraries hold no thread-local data, so that loading and unloading them
// leaves no per-thread records behind. Neither the list nor its lock is ever
// destroyed: a detached thread may still leave while the process exits.
struct RunningThread {
  std::thread::id id;
  const WorkerShared* shared;
  RunningThread* next;
};

RunningThread* gRunning = nullptr;

std::atomic<bool> gJoinOnFinish{true};
std::atomic<std::uint64_t> gWaitsRanOut{0};

// How long an unload that may not join waits for a stopped thread to park.
constexpr std::uint32_t kUnloadWaitMs = 1000;

std::mutex& RunningMutex() {
  alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
  static std::mutex* mutex = new (storage) std::mutex;
  return *mutex;
}

void Enter(RunningThread& self) {
  std::lock_guard<std::mutex> lock(RunningMutex());
  self.next = gRunning;
  gRunning = &self;
}

void Leave(RunningThread& self) {
  std::lock_guard<std::mutex> lock(RunningMutex());
  for (RunningThread** p = &gRunning; *p != nullptr; p = &(*p)->next) {
    if (*p == &self) {
      *p = self.next;
      return;
    }
  }
}

}  // namespace

void WorkerThread::BeginUnload(bool mayJoin) {
  if (!mayJoin) platform::LibraryThread::ParkAtEnd();
  gJoinOnFinish.store(mayJoin);
}

void WorkerThread::EndUnload() {
  platform::LibraryThread::JoinLetGo();
}

const WorkerShared* WorkerThread::Current() {
  const auto me = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(RunningMutex());
  for (const RunningThread* t = gRunning; t != nullptr; t = t->next) {
    if (t->id == me) return t->shared;
  }
  return nullptr;
}

void WorkerThread::Start(std::shared_ptr<WorkerShared> shared, std::function<void()> body) {
  shared_ = std::move(shared);
  const bool started = thread_.Start([s = shared_, body = std::move(body)] {
    RunningThread self{std::this_thread::get_id(), s.get(), nullptr};
    Enter(self);
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      s->entered = true;
    }
    body();
    Leave(self);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->ended = true;
    s->changed.notify_all();
  });
  if (!started) {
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
  if (!thread_.Running()) return;
  if (OnThread(*shared_)) {
    thread_.LetGo();
  } else if (gJoinOnFinish.load()) {
    thread_.Join();
  } else {
    thread_.EndAtUnload(kUnloadWaitMs);
  }
}

std::uint64_t WorkerThread::WaitsRanOut() { return gWaitsRanOut.load(); }

bool WorkerThread::OnThread(const WorkerShared& shared) { return Current() == &shared; }

bool WorkerThread::WaitEnded(WorkerShared& shared, std::uint32_t ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> lock(shared.mutex);
  // An unload that may not join holds the loader's lock: a thread that has
  // not begun its body waits for that lock and will not begin while this waits.
  const bool unloading = !gJoinOnFinish.load();
  while (!shared.ended && !(unloading && !shared.entered)) {
    // Ran out: an end seen only now was never signalled.
    if (shared.changed.wait_until(lock, until) == std::cv_status::timeout) {
      gWaitsRanOut.fetch_add(1);
      return false;
    }
  }
  return true;
}

}  // namespace zq
