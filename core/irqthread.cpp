#include "core/irqthread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/shared_word.h"

namespace zq {

namespace {

std::mutex& DispatcherMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const MainThreadDispatcher>& DispatcherSlot() {
  static std::shared_ptr<const MainThreadDispatcher> d;
  return d;
}

std::shared_ptr<const std::function<void()>>& StoppingSlot() {
  static std::shared_ptr<const std::function<void()>> d;
  return d;
}

}  // namespace

void SetMainThreadDispatcher(MainThreadDispatcher dispatcher, std::function<void()> Stopping) {
  std::shared_ptr<const MainThreadDispatcher> next;
  std::shared_ptr<const std::function<void()>> stopping;
  if (dispatcher) next = std::make_shared<const MainThreadDispatcher>(std::move(dispatcher));
  if (next && Stopping) stopping = std::make_shared<const std::function<void()>>(std::move(Stopping));
  std::lock_guard<std::mutex> lock(DispatcherMutex());
  DispatcherSlot().swap(next);
  StoppingSlot().swap(stopping);
}

// Everything the thread body touches lives here, owned jointly by the object
// and the thread, so that a thread outliving its object (destroyed from its
// own handler, or a handler that overran Stop) never touches freed memory.
struct TIrqThread::State : WorkerShared {
  platform::Handle event = platform::kInvalidHandle;
  volatile std::uint32_t* trigger = nullptr;
  std::uint32_t ownTrigger = 0;
  std::uint32_t timeout = kDefaultTimeout;
  int priority = kPriorityNormal;
  // A priority set and not yet given to the system thread.
  bool priorityPending = false;
  std::shared_ptr<const IrqHandler> handler;

  bool resumed = false;
  bool wake = false;
  // A handler call is under way (the lock is not held across it).
  bool busy = false;
  // Counts detaches of the event; a wait that saw one pass by gives no call.
  std::uint64_t detaches = 0;
  // The event of the wait under way, also after a detach: Stop ends it
  // rather than letting it run to its time-out.
  platform::Handle waitingOn = platform::kInvalidHandle;
};

void TIrqThread::Run(const std::shared_ptr<State>& s) {
  std::unique_lock<std::mutex> lock(s->mutex);

  // The thread gives itself the priority last set (a quick system call, no
  // callback), so every handler call runs at the priority set before it.
  platform::ThreadPriority threadPriority;
  auto applyPriority = [&] {
    if (!s->priorityPending) return;
    s->priorityPending = false;
    threadPriority.Set(s->priority);  // where refused, the value is still kept
  };

  auto call = [&](std::int32_t reason) {
    std::shared_ptr<const IrqHandler> handler = s->handler;
    if (!handler || !*handler) return;
    applyPriority();
    s->busy = true;
    lock.unlock();
    try {
      (*handler)(reason);
    } catch (...) {
      // A handler fault must not end the process through this thread.
    }
    handler.reset();
    lock.lock();
    s->busy = false;
    s->changed.notify_all();
  };

  s->changed.wait(lock, [&] { return s->resumed || s->stop; });
  while (!s->stop) {
    s->wake = false;
    applyPriority();
    // The word is looked at under the lock so that a detach cannot slip in
    // between taking the pointer and reading through it.
    while (!s->stop && LoadWord(s->trigger) != 0) {
      StoreWord(s->trigger, 0);
      call(kReasonTrigger);
    }
    if (s->stop) break;

    const platform::Handle event = s->event;
    if (event == platform::kInvalidHandle) {
      // Nothing to wait on until the next attach, Resume or Stop.
      s->changed.wait(lock, [&] { return s->stop || s->wake || s->event != platform::kInvalidHandle; });
      continue;
    }

    const std::uint32_t timeout = s->timeout;
    const std::uint64_t detaches = s->detaches;
    s->waitingOn = event;
    lock.unlock();
    const std::int32_t result = platform::WaitEvent(event, timeout);
    lock.lock();
    s->waitingOn = platform::kInvalidHandle;
    if (s->stop) break;
    // Detached meanwhile: the board may already have unmapped its memory.
    if (s->detaches != detaches) continue;
    call(result == platform::kWaitObject0 ? kReasonEvent : result);
  }
}

TIrqThread::TIrqThread() : state_(std::make_shared<State>()) {
  // Made now, with the first device, so that they outlive what a library's
  // unload tears down: the devices it still holds, whose Stop uses them.
  DispatcherMutex();
  DispatcherSlot();
  StoppingSlot();
  state_->trigger = &state_->ownTrigger;
  thread_.Start(state_, [s = state_] { Run(s); });
}

TIrqThread::~TIrqThread() {
  thread_.Finish([this] { Stop(); });
}

bool TIrqThread::OnThread() const { return WorkerThread::OnThread(*state_); }

bool TIrqThread::StopRequested() {
  const WorkerShared* s = WorkerThread::Current();
  if (s == nullptr) return false;
  std::lock_guard<std::mutex> lock(s->mutex);
  return s->stop;
}

void TIrqThread::SetOnIrq(IrqHandler handler) {
  std::shared_ptr<const IrqHandler> next;
  if (handler) next = std::make_shared<const IrqHandler>(std::move(handler));
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->handler.swap(next);
  // The old handler object (next) dies after the lock is released.
}

void TIrqThread::Resume() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->resumed = true;
  state_->wake = true;
  state_->changed.notify_all();
}

bool TIrqThread::Stop() {
  std::shared_ptr<const IrqHandler> old;
  platform::Handle event;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->trigger = &state_->ownTrigger;
    old.swap(state_->handler);
    state_->stop = true;
    state_->resumed = true;
    event = state_->event != platform::kInvalidHandle ? state_->event : state_->waitingOn;
    state_->changed.notify_all();
  }
  old.reset();
  if (OnThread()) return true;  // the body ends once the handler returns
  // A handler waiting for the main thread gives up.
  std::shared_ptr<const std::function<void()>> stopping;
  {
    std::lock_guard<std::mutex> lock(DispatcherMutex());
    stopping = StoppingSlot();
  }
  if (stopping) (*stopping)();
  // Ends a wait under way at once.
  if (event != platform::kInvalidHandle) platform::SetEvent(event);
  return WorkerThread::WaitEnded(*state_, kStopWaitMs);
}

void TIrqThread::SetIrqEvent(platform::Handle event) {
  if (event == 0) event = platform::kInvalidHandle;
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->event = event;
  state_->changed.notify_all();
  if (event != platform::kInvalidHandle) return;
  ++state_->detaches;
  if (OnThread()) return;
  state_->changed.wait(lock, [&] { return !state_->busy; });
}

platform::Handle TIrqThread::IrqEvent() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->event;
}

void TIrqThread::SetSoftTrigger(volatile std::uint32_t* trigger) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->trigger = trigger != nullptr ? trigger : &state_->ownTrigger;
  if (trigger != nullptr || OnThread()) return;
  state_->changed.wait(lock, [&] { return !state_->busy; });
}

void TIrqThread::SetTimeout(std::uint32_t ms) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->timeout = ms;
}

std::uint32_t TIrqThread::Timeout() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->timeout;
}

void TIrqThread::SetPriority(int priority) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->priority = std::clamp(priority, kPriorityIdle, kPriorityTimeCritical);
  state_->priorityPending = true;
}

int TIrqThread::Priority() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->priority;
}

void TIrqThread::SyncCall(const std::function<void()>& method) {
  if (!method) return;
  std::shared_ptr<const MainThreadDispatcher> dispatcher;
  {
    std::lock_guard<std::mutex> lock(DispatcherMutex());
    dispatcher = DispatcherSlot();
  }
  try {
    if (dispatcher) {
      (*dispatcher)(method);
    } else {
      method();
    }
  } catch (...) {
  }
}

bool TIrqThread::Suspended() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return !state_->resumed;
}

bool TIrqThread::Finished() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->ended;
}

}  // namespace zq
