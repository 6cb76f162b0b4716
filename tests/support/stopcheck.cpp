// Linked into every test program: see stopcheck.h.
#include "tests/support/stopcheck.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/workerthread.h"

namespace zq::test {
namespace {

// The count of Stops the running test declared. OnTestStart resets it, so a declaration lasts for
// one test only.
std::atomic<std::uint64_t> gExpected{0};

class StopCheck : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    gExpected.store(0);
    start_ = WorkerThread::WaitsRanOut();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    // The ran-out total is process-wide, so the test's share is its growth since the start. Any
    // Stop beyond the declared count fails the test.
    EXPECT_EQ(WorkerThread::WaitsRanOut() - start_, gExpected.load())
        << "Stops that ran out in this test. " << kStopRanOut;
  }

 private:
  std::uint64_t start_ = 0;
};

const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new StopCheck);
  return true;
}();

}  // namespace

void ExpectStopsToRunOut(std::uint64_t count) { gExpected.store(count); }

}  // namespace zq::test
