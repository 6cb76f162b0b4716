// 587/589 auto brightness/contrast search around a running interrupt
// handler: the host's capture as the search parks it at its start and drops
// it at a mode change, and Close and Destroy while the search runs on the
// device's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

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

// A 589 board whose accumulation setter runs a hook first: the start of a
// search calls the setter to switch accumulation off, and its end to put the
// host's modes back, so the hook stands for a pass of the interrupt thread
// at those moments.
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

// A host capture that ends itself with its next frame.
std::atomic<int> g_lastFrames{0};
void ZQ_STDCALL LastHostFrame(std::int32_t, std::int32_t, std::uint8_t& Continue) {
  ++g_lastFrames;
  Continue = 0;
}

// The start of a search parks the host's callbacks; a frame that the handler
// still serves while the start switches the board over may end the host's
// capture, and the end of the search must not start that capture again.
TEST_F(Vp587ReviewProgs, ACaptureTheHostEndsWhileTheSearchStartsStaysEnded) {
  for (bool timeOut : {false, true}) {
    auto& d = OpenProbe(vp587::kZq589vp);
    ASSERT_TRUE(d.SetCaptureMode(2));
    g_lastFrames = 0;
    g_reports = 0;
    ASSERT_TRUE(d.StartCaptureFrame(&LastHostFrame));
    bool passed = false;
    d.OnSetAccumMode = [&] {
      board_.board->SetFlag(kFlagFrame, 1);  // the last frame of the host's capture
      d.HandleInterrupt(10);
      passed = true;
    };
    ASSERT_TRUE(d.AutoBrightnessContrast(&Report));
    ASSERT_TRUE(passed);
    ASSERT_EQ(g_lastFrames.load(), 1);
    if (timeOut) {
      d.AutoBrightnessContrastStep(true);
    } else {
      board_.board->SetVar(kVarFrameMinMax, 1 | 200 << 8);
      for (int i = 0; i < 40 && d.AutoAdjustState.load() != 0; ++i) {
        board_.board->SetVar(kVarCaptureState, 1);
        d.AutoBrightnessContrastStep(false);
      }
    }
    ASSERT_EQ(d.AutoAdjustState.load(), 0);
    EXPECT_EQ(g_reports.load(), 1);
    EXPECT_EQ(d.CaptureCallback.load(), nullptr) << "time-out " << timeOut;
    board_.board->SetFlag(kFlagFrame, 1);
    d.HandleInterrupt(10);
    EXPECT_EQ(g_lastFrames.load(), 1) << "time-out " << timeOut;
    platform::testing::UseManualClock(false);
    probe_.reset();
    emu::UnplugAll();
    platform::testing::UseManualClock(true, 1000);
  }
}

// The search on the device's own interrupt thread against a running board,
// ended half-way by Close (then Destroy) or by Destroy alone: Close puts the
// host's accumulation mode and strobe rectangle back without the search's
// callback, and neither end races with the thread.
class Vp587ReviewRunning : public ManualClockTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Vp587ReviewRunning, CloseOrDestroyWhileASearchRunsOnTheInterruptThread) {
  const TVp587Traits& t = vp587::kZq589vp;
  Vp587Board b = PlugVp587(t, 0, 2, 0, 0xFE3FFE3F);
  auto& d = static_cast<TZqVp587Device&>(Make(t));
  ASSERT_EQ(d.Open((std::string(t.TypeName) + "0").c_str(), ""), orOpened);
  d.SetWidth(512);
  d.SetHeight(8);
  ASSERT_TRUE(d.SetCaptureMode(2));
  ASSERT_TRUE(d.SetAccumMode(1));
  d.SetShowStrobeRect(1);
  g_reports = 0;
  ASSERT_TRUE(d.StartCaptureFrame(&CountHostFrames));
  const std::uint32_t period = b.model->Source().Period();
  b.model->Source().RunWithClock();
  ASSERT_TRUE(d.AutoBrightnessContrast(&Report));
  // Frame by frame at the board's pace until the search is half-way.
  const auto handled = [&b] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (b.board->Flag(kFlagFrame) != 0 || b.board->EventPending()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  };
  for (int frames = 0; d.AutoAdjustState.load() < 4 && frames < 40; ++frames) {
    platform::testing::AdvanceClock(period);
    ASSERT_TRUE(handled()) << "frame " << frames;
  }
  ASSERT_GE(d.AutoAdjustState.load(), 4);
  if (GetParam()) {
    platform::testing::AdvanceClock(period);  // a frame on its way while the board closes
    d.Close();
    EXPECT_EQ(d.AutoAdjustState.load(), 0);
    EXPECT_EQ(d.AccumMode.load(), 1);
    EXPECT_TRUE(d.ShowStrobeRect.load());
    EXPECT_EQ(d.CaptureCallback.load(), nullptr);
    EXPECT_EQ(g_reports.load(), 0);
  }
  // Destroy runs on the real clock (see the fixture), where the search of
  // the other case may time out first and report so; here it only has to
  // end cleanly.
  Destroy(d);
  if (GetParam()) {
    EXPECT_EQ(g_reports.load(), 0);
  }
}
INSTANTIATE_TEST_SUITE_P(CloseFirst, Vp587ReviewRunning, ::testing::Bool());

}  // namespace
}  // namespace zq::test
