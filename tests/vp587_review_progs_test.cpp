// 587/589 capture modes and the auto brightness/contrast search around a
// running interrupt handler: what the handler may see while a mode change
// ends a search.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/irqthread.h"
#include "core/shared_word.h"
#include "tests/vp587_fixture.h"

namespace zq::test {
namespace {

using vp587::TVp587Traits;
using vp587::TZqVp587Device;

std::atomic<int> g_hostFrames{0};
void ZQ_STDCALL CountHostFrames(std::int32_t, std::int32_t, std::uint8_t&) { ++g_hostFrames; }

std::atomic<int> g_reports{0};
void ZQ_STDCALL Report(std::int32_t, std::int32_t, std::uint8_t&) { ++g_reports; }

// A 589 board whose accumulation setter runs a hook first: the setter is what
// the end of a search calls to put the host's modes back, so the hook stands
// for a pass of the interrupt thread at that moment.
class TProbe589 : public vp587::TZq589Device {
 public:
  using TZq589Device::TZq589Device;
  ~TProbe589() override { TearDown(); }
  std::function<void()> OnSetAccumMode;
  bool SetAccumMode(std::uint8_t Mode) override {
    if (OnSetAccumMode) {
      const std::function<void()> hook = std::move(OnSetAccumMode);
      OnSetAccumMode = nullptr;
      hook();
    }
    return TZq589Device::SetAccumMode(Mode);
  }
};

class Vp587ReviewProgs : public ManualClockTest {
 protected:
  void TearDown() override {
    platform::testing::UseManualClock(false);
    probe_.reset();
    ManualClockTest::TearDown();
  }
  // An open probe board whose handler only the test calls.
  TProbe589& OpenProbe(const TVp587Traits& t) {
    board_ = PlugVp587(t, 0, 2, 0, 0xFE3FFE3F);
    probe_ = std::make_unique<TProbe589>(t);
    EXPECT_EQ(probe_->Open((std::string(t.TypeName) + "0").c_str(), ""), orOpened);
    probe_->InterruptThread->SetIrqEvent(platform::kInvalidHandle);
    probe_->InterruptThread->SetSoftTrigger(nullptr);
    probe_->FlushRegs();
    return *probe_;
  }

  Vp587Board board_;
  std::unique_ptr<TProbe589> probe_;
};

// A mode change during a search: the measuring programs still raise the
// capture flag until the engines are off, and a handler pass that comes once
// the search is over must not take that flag for a captured frame of the
// host's parked capture.
TEST_F(Vp587ReviewProgs, HandlerPassWhileAModeChangeEndsTheSearchCallsNoHostCapture) {
  for (const TVp587Traits* t : {&vp587::kZq589vp, &vp587::kZq589vpClock, &vp587::kZq589vpClock16}) {
    auto& d = OpenProbe(*t);
    ASSERT_TRUE(d.SetCaptureMode(2));
    g_hostFrames = 0;
    g_reports = 0;
    ASSERT_TRUE(d.StartCaptureFrame(&CountHostFrames));
    ASSERT_TRUE(d.AutoBrightnessContrast(&Report));
    bool passed = false;
    d.OnSetAccumMode = [&] {
      board_.board->SetFlag(kFlagFrame, 1);  // measuring program 0 on the frame just ended
      d.HandleInterrupt(10);
      passed = true;
    };
    EXPECT_TRUE(d.SetCaptureMode(2));
    ASSERT_TRUE(passed) << t->LibraryName;
    EXPECT_EQ(g_hostFrames.load(), 0) << t->LibraryName;
    EXPECT_EQ(g_reports.load(), 0) << t->LibraryName;
    EXPECT_EQ(d.AutoAdjustState.load(), 0) << t->LibraryName;
    EXPECT_EQ(d.CaptureCallback.load(), nullptr) << t->LibraryName;
    platform::testing::UseManualClock(false);
    probe_.reset();
    emu::UnplugAll();
    platform::testing::UseManualClock(true, 1000);
  }
}

}  // namespace
}  // namespace zq::test
