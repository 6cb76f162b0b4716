// A worker thread that shares one record with its owner. The thread holds the
// record too, so that a thread outliving its owner (destroyed from its own
// callback, or a callback that overran Stop) never touches freed memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zq {

struct WorkerShared {
  mutable std::mutex mutex;
  // Wakes the thread, and the callers waiting for it.
  std::condition_variable changed;
  bool stop = false;
  // The body has returned.
  bool ended = false;
};

class WorkerThread {
 public:
  // Runs Body on a new thread; the record reads ended once Body returns. A
  // thread that cannot start leaves the record stopped and ended.
  void Start(std::shared_ptr<WorkerShared> shared, std::function<void()> body);
  // For the owner's destructor: calls Stop unless the record is stopped, then
  // waits for the thread to end, or lets it go when called on the thread
  // itself (it ends once the callback it runs returns).
  void Finish(const std::function<void()>& stop);

  // True on the thread of Shared.
  static bool OnThread(const WorkerShared& shared);
  // The record of the worker thread this is called on; nullptr elsewhere.
  static const WorkerShared* Current();
  // Waits up to Ms milliseconds for the body to end.
  static void WaitEnded(WorkerShared& shared, std::uint32_t ms);
  // Off: Finish lets every thread go instead of joining it (a library
  // unloading under a lock that a thread needs to end).
  static void SetJoinOnFinish(bool on);

 private:
  std::shared_ptr<WorkerShared> shared_;
  std::thread thread_;
};

}  // namespace zq
