/*
 * Any thread appends entries under one mutex, then wakes the owner through FQueued and the back
 * end's Wake. The owner takes the entries one at a time and runs each outside the lock: a piece of
 * work runs itself, and a message number goes to the handler. Send posts a wrapper that shares a
 * small state with the waiting sender, and the two meet on FDone. Both finished work and Nudge
 * signal it.
 */
#include "panel/msgqueue.h"

#include <chrono>
#include <memory>

namespace zq::panel {

void TMessageQueue::SetHandler(THandler Handler) {
  std::lock_guard<std::mutex> lock(FMutex);
  FHandler = std::move(Handler);
}

void TMessageQueue::Push(Entry E) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FEntries.push_back(std::move(E));
  }
  // FQueued ends a WaitMessage on the owner; Wake reaches a back end's own loop.
  FQueued.notify_all();
  Wake();
}

void TMessageQueue::Post(std::uint32_t Message) {
  // Queued with empty Work, which ProcessOne takes to mean a message number.
  if (!PostWindowMessage(Message)) Push(Entry{Message, {}});
}

void TMessageQueue::Deliver(std::uint32_t Message) {
  THandler handler;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // The handler is copied under the lock and called outside it: a handler that posts or calls
    // SetHandler would otherwise block on the same mutex.
    handler = FHandler;
  }
  try {
    if (handler) handler(Message);
  } catch (...) {
  }
}

void TMessageQueue::Post(std::function<void()> Work) {
  // Empty work is dropped: queued, it would be handled as message 0.
  if (Work) Push(Entry{0, std::move(Work)});
}

bool TMessageQueue::Send(const std::function<void()>& Work, const std::function<bool()>& Abandon,
                         std::uint32_t PollMs) {
  if (!Work) return true;
  // The owner waiting for its own queue would never return, so the work runs inline here, as it
  // does on every thread before an owner is set.
  if (OnOwnerThread()) {
    Work();
    return true;
  }
  // Shared with the posted entry: a sender that gave up must not have its
  // work run later on data it no longer holds.
  struct State {
    bool started = false;
    bool done = false;
    bool abandoned = false;
  };
  auto state = std::make_shared<State>();
  // A pointer to the caller's Work, not a copy. It stays valid only while Send waits, so Send
  // abandons only work that has not started.
  const std::function<void()>* work = &Work;
  Post([this, state, work] {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (state->abandoned) return;
      state->started = true;
    }
    try {
      (*work)();
    } catch (...) {
    }
    {
      std::lock_guard<std::mutex> lock(FMutex);
      state->done = true;
    }
    FDone.notify_all();
  });
  std::unique_lock<std::mutex> lock(FMutex);
  for (;;) {
    if (state->done) return true;
    // A Nudge after this point changes the count, and that ends the wait below.
    const std::uint64_t nudges = FNudges;
    if (Abandon) {
      lock.unlock();
      const bool give_up = Abandon();
      lock.lock();
      // Work already under way is waited for: it may use what the sender holds.
      if (give_up && !state->started) {
        state->abandoned = true;
        return false;
      }
    }
    const auto woken = [&] { return state->done || FNudges != nudges; };
    if (PollMs == 0) {
      // With PollMs 0 only completion or a Nudge wakes the sender. With PollMs 50, Abandon is
      // asked about every 50 ms.
      FDone.wait(lock, woken);
    } else {
      FDone.wait_for(lock, std::chrono::milliseconds(PollMs), woken);
    }
  }
}

void TMessageQueue::Nudge() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    ++FNudges;
  }
  FDone.notify_all();
}

bool TMessageQueue::ProcessOne() {
  Entry e;
  THandler handler;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FEntries.empty()) return false;
    // The entry leaves the queue under the lock, so work that posts more adds entries that
    // ProcessAll then picks up.
    e = std::move(FEntries.front());
    FEntries.pop_front();
    handler = FHandler;
  }
  try {
    if (e.Work) {
      e.Work();
    } else if (handler) {
      handler(e.Message);
    }
  } catch (...) {
    // A handler fault stays inside the window's thread.
  }
  return true;
}

void TMessageQueue::ProcessAll() {
  while (ProcessOne()) {
  }
}

void TMessageQueue::WaitMessage() {
  std::unique_lock<std::mutex> lock(FMutex);
  // Returns at once when something is queued; it takes no entry.
  FQueued.wait(lock, [&] { return !FEntries.empty(); });
}

bool TMessageQueue::Empty() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FEntries.empty();
}

void TMessageQueue::SetOwnerThread(std::thread::id Owner) {
  std::lock_guard<std::mutex> lock(FMutex);
  FOwner = Owner;
  FHasOwner = true;
}

bool TMessageQueue::ClaimOwner() {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FHasOwner) {
    FOwner = std::this_thread::get_id();
    FHasOwner = true;
  }
  // Another thread gets false, and the owner stays as it was.
  return FOwner == std::this_thread::get_id();
}

bool TMessageQueue::OnOwnerThread() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return !FHasOwner || FOwner == std::this_thread::get_id();
}

}  // namespace zq::panel
