// A program whose tests let a worker thread's Stop run out, once without and
// once with declaring it, for the check that every test program links (see
// stopcheck.h): the first must fail, the second pass.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "core/workerthread.h"
#include "tests/support/stopcheck.h"

namespace zq::test {
namespace {

// A thread whose body lasts until it is let go, waited for a moment only.
void LetAStopRunOut() {
  auto shared = std::make_shared<WorkerShared>();
  bool letGo = false;  // under shared->mutex
  WorkerThread thread;
  thread.Start(shared, [&record = *shared, &letGo] {
    std::unique_lock<std::mutex> lock(record.mutex);
    record.changed.wait(lock, [&] { return letGo; });
  });
  EXPECT_FALSE(WorkerThread::WaitEnded(*shared, 1)) << "the thread ended before it was let go";
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    letGo = true;
    shared->stop = true;
  }
  shared->changed.notify_all();
  thread.Finish([] {});
}

TEST(StopCheckProbe, StopRunsOutUndeclared) { LetAStopRunOut(); }

TEST(StopCheckProbe, StopRunsOutDeclared) {
  ExpectStopsToRunOut(1);
  LetAStopRunOut();
}

}  // namespace
}  // namespace zq::test
