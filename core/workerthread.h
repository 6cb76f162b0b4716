// A worker thread that shares one record with its owner. The thread holds the
// record too, so that a thread outliving its owner (destroyed from its own
// callback, or a callback that overran Stop) never touches freed memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/platform.h"

namespace zq {

struct WorkerShared {
  mutable std::mutex mutex;
  // Wakes the thread, and the callers waiting for it.
  std::condition_variable changed;
  bool stop = false;
  // The body has begun to run. A thread the system has made but not yet run
  // waits, on Windows, for the loader's lock, which an unload holds.
  bool entered = false;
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
  // itself (it ends once the callback it runs returns), or during an unload
  // that may not join ends it where it parks.
  void Finish(const std::function<void()>& stop);

  // True on the thread of Shared.
  static bool OnThread(const WorkerShared& shared);
  // The record of the worker thread this is called on; nullptr elsewhere.
  static const WorkerShared* Current();
  // Waits up to Ms milliseconds for a body under way to end. False when the
  // time ran out before the thread signalled its end.
  static bool WaitEnded(WorkerShared& shared, std::uint32_t ms);
  // The waits of WaitEnded in this process that ran out: threads left running
  // past their owner's Stop.
  static std::uint64_t WaitsRanOut();
  // The library unloads: from now on Finish joins threads only when
  // MayJoin, and otherwise ends them where they park.
  static void BeginUnload(bool mayJoin);
  // The unload's last step: waits for the threads let go (where it may).
  static void EndUnload();

 private:
  std::shared_ptr<WorkerShared> shared_;
  platform::LibraryThread thread_;
};

}  // namespace zq
