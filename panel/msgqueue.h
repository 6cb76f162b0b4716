// A message queue that any thread posts to and one thread, its owner,
// handles: the window's thread of a form, or the host's main thread. Work
// that must run on that thread is posted as a piece of work; window messages
// as their number. A back end wakes the owner (on Windows through the
// window's own message queue); headless the owner handles what is queued
// when it pumps.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zq::panel {

class TMessageQueue {
 public:
  using THandler = std::function<void(std::uint32_t Message)>;

  TMessageQueue() = default;
  virtual ~TMessageQueue() = default;
  TMessageQueue(const TMessageQueue&) = delete;
  TMessageQueue& operator=(const TMessageQueue&) = delete;

  // Where posted message numbers go (on the owner thread).
  void SetHandler(THandler Handler);

  // Any thread; returns at once.
  void Post(std::uint32_t Message);
  void Post(std::function<void()> Work);
  // Runs Work on the owner thread and returns when it has run: at once on
  // that thread, otherwise posted and waited for. Returns false, without
  // running it, when Abandon (when given) turns true before it started;
  // Abandon is asked at each Nudge, and every PollMs when that is not 0.
  bool Send(const std::function<void()>& Work, const std::function<bool()>& Abandon = {},
            std::uint32_t PollMs = 0);
  // Wakes a Send waiting here so that it looks at its Abandon again.
  void Nudge();

  // Owner thread: handles one entry; false when none was queued.
  bool ProcessOne();
  // Owner thread: handles what is queued, including what that posts.
  void ProcessAll();
  // Owner thread: waits until something is queued.
  void WaitMessage();
  bool Empty() const;

  // The thread that handles the queue; before one is set every thread is.
  void SetOwnerThread(std::thread::id Owner);
  bool OnOwnerThread() const;
  // Makes the calling thread the owner when the queue has none yet; true
  // when it is the owner.
  bool ClaimOwner();

  // Owner thread: a message number that arrived by another way (a window
  // message) goes to the handler.
  void Deliver(std::uint32_t Message);

 protected:
  // Tells the owner that something was queued (called without the lock).
  virtual void Wake() {}
  // Lets a back end carry a message number itself (as a window message);
  // true when it did.
  virtual bool PostWindowMessage(std::uint32_t /*Message*/) { return false; }

 private:
  struct Entry {
    std::uint32_t Message;
    std::function<void()> Work;
  };
  void Push(Entry E);

  mutable std::mutex FMutex;
  std::condition_variable FQueued;
  std::condition_variable FDone;
  std::deque<Entry> FEntries;
  THandler FHandler;
  std::thread::id FOwner;
  bool FHasOwner = false;
  std::uint64_t FNudges = 0;
};

}  // namespace zq::panel
