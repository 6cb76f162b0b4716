// Frames of the 6470 board through the emulated board: the transfer of
// exactly the window, the callbacks' status codes with and without external
// sync, the detector bit, and the automatic exposure, step by step and
// converging on the emulated scene.
#include <atomic>
#include <mutex>
#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/zq6470_fixture.h"

namespace zq::test {
namespace {

// Each 8-bit frame fills kWidth × kHeight bytes, one byte per sample; that is the count the window
// test expects the board to transfer.
constexpr std::uint32_t kWidth = 1024;
constexpr std::uint32_t kHeight = 1000;

struct Host {
  TZq6470Device* dev = nullptr;
  CallbackLog log;
  // Twice the 8-bit frame, so a 12-bit frame also fits. It is filled with 0xCD so that bytes the
  // copy never wrote keep a known fill.
  std::vector<std::uint8_t> dest = std::vector<std::uint8_t>(kWidth * kHeight * 2, 0xCD);
  // Number of logged calls after which OnFrame clears Continue; 0 means the capture is never
  // stopped this way.
  std::atomic<int> stopAfter{0};
};
// OnFrame gets no context pointer, so the fixture points this at its Host in SetUp and clears it
// in TearDown. Tests that build their own Host set and reset it themselves.
Host* g_host = nullptr;

void ZQ_STDCALL OnFrame(std::int32_t Status, std::int32_t, std::uint8_t& Continue) {
  Host& h = *g_host;
  // The frame is copied before the status is logged. Frame() waits on the log count and then reads
  // dest, so the copy must already be finished by then.
  if (Status == kStatusDone) h.dev->CaptureFrame(h.dest.data(), 0);
  h.log.Add(Status);
  // Count() already includes this call, so with stopAfter 3 the third call clears Continue.
  if (h.stopAfter != 0 && static_cast<int>(h.log.Count()) >= h.stopAfter) Continue = 0;
}

class Zq6470Capture : public Zq6470Fixture {
 protected:
  void SetUp() override {
    Zq6470Fixture::SetUp();
    g_host = &host_;
  }
  void TearDown() override {
    Zq6470Fixture::TearDown();
    g_host = nullptr;
  }
  // Stores the opened device in host_ so that OnFrame can copy from it. Defaults to the first
  // build and the Config6470 board.
  TZq6470Device& Start(const TZq6470Build& build = kZq6470Build, emu::BoardConfig config = Config6470()) {
    TZq6470Device& d = Opened(build, config);
    host_.dev = &d;
    return d;
  }
  // Delivers one frame from the model and waits until one more callback has been logged. When
  // driven_ is set, the test runs the handler itself through HandleInterrupt(10).
  void Frame() {
    const std::size_t before = host_.log.Count();
    ASSERT_TRUE(model_->DeliverFrame());
    if (driven_) dev_->HandleInterrupt(10);
    ASSERT_TRUE(host_.log.WaitCount(before + 1));
  }

  Host host_;
};

TEST_F(Zq6470Capture, FramesCarryExactlyTheWindow) {
  for (const TZq6470Build* build : kBuilds6470) {
    emu::UnplugAll();
    host_.log.Clear();
    TZq6470Device& d = Start(*build);
    // SceneFollowsTheExposure traces 0.005 s to a scene maximum of 82.
    ASSERT_TRUE(d.SetShutter(0.005f));  // below the scene's saturation: every level differs
    ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
    for (std::uint32_t f = 0; f < 3; ++f) {
      Frame();
      EXPECT_EQ(host_.log.Statuses().back(), kStatusDone);
      EXPECT_EQ(model_->LastByteCount(), kWidth * kHeight) << build->ListedName;
      // Config6470 gives two DMA buffers by default, so successive frames alternate between buffer
      // 0 and buffer 1.
      EXPECT_EQ(model_->LastBufferIndex(), static_cast<std::int32_t>(f % 2));
      // The emulated sensor is wired top-down: the build made for a board
      // wired bottom-up asks for the lines backwards and sees them so.
      std::size_t wrong = 0;
      // Rows 0, 333, 666 and 999 are checked, which spans the top, middle and bottom without
      // comparing all 1000 rows.
      for (std::uint32_t y = 0; y < kHeight; y += 333) {
        const std::uint32_t line = build->DmaLinesReversed ? kHeight - 1 - y : y;
        for (std::uint32_t x = 0; x < kWidth; ++x) wrong += host_.dest[y * kWidth + x] != model_->PatternAt(x, line, f);
      }
      EXPECT_EQ(wrong, 0u) << build->ListedName << " frame " << f;
    }
    EXPECT_EQ(d.CountFrames(), 3);
    std::int32_t lo = -1, hi = -1;
    d.GetMinMax(&lo, &hi);
    EXPECT_EQ(hi, model_->PatternAt(255, 0, 0));
  }
}

// The scene follows the exposure in both forms of the register.
TEST_F(Zq6470Capture, SceneFollowsTheExposure) {
  struct Case {
    std::int32_t sync;
    float seconds;
  };
  // Traced through the formula below. 0.005 s is round(129.4) = 129 lines, and 255 × 129/400 =
  // 82.2 gives 82. 0.002 s gives 52 lines and 33. 0.03 s gives 776 lines, capped at 1, so 255.
  // Sync 0 and 1 cover both forms.
  for (const Case& c : {Case{0, 0.005f}, Case{1, 0.005f}, Case{0, 0.002f}, Case{1, 0.03f}}) {
    emu::UnplugAll();
    host_.log.Clear();
    TZq6470Device& d = Start();
    ASSERT_TRUE(d.SetExternalSyncMode(c.sync));
    ASSERT_TRUE(d.SetShutter(c.seconds));
    ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
    Frame();
    const double lines = std::round(c.seconds / 38.64e-6);
    const std::int32_t expected = static_cast<std::int32_t>(std::lround(255 * std::min(1.0, lines / 400)));
    EXPECT_EQ(d.MaxValue.load(), expected) << "sync " << c.sync << ", " << c.seconds << " s";
    // Closed so the next case can unplug and open a fresh board.
    d.Close();
  }
}

TEST_F(Zq6470Capture, TwelveBitFrames) {
  TZq6470Device& d = Start();
  ASSERT_TRUE(d.SetADCBits(12));
  ASSERT_TRUE(d.SetImageBits(12));
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  Frame();
  EXPECT_EQ(model_->LastByteCount(), kWidth * kHeight * 2);
}

TEST_F(Zq6470Capture, TimeOutStatuses) {
  struct Case {
    const char* what;
    bool noSignal;
    std::int32_t sync;
    std::vector<std::int32_t> statuses;
  };
  // With sync 1, no call is expected at either deadline.
  const Case cases[] = {
      {"signal", false, 0, {kStatusTimeout}},
      {"no signal", true, 0, {kStatusNoSignal}},
      {"stream sync", false, 2, {kStatusTimeout}},
      {"single sync", false, 1, {}},
  };
  for (const Case& c : cases) {
    emu::UnplugAll();
    host_.log.Clear();
    TZq6470Device& d = Start();
    DriveHandler();
    ASSERT_TRUE(d.SetExternalSyncMode(c.sync));
    ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
    model_->SetNoSignal(c.noSignal);
    // TimeCapture() × 4000 is the deadline in Step units. Step(deadline − 5) stays 5 short of it
    // and Step(10) passes it by 5. Step(deadline + 1) then passes the second deadline, so a case
    // expecting one status sees two calls in all.
    const std::uint32_t deadline = static_cast<std::uint32_t>(std::lround(d.TimeCapture() * 4000));
    Step(deadline - 5);
    EXPECT_EQ(host_.log.Count(), 0u) << c.what << ": before the deadline";
    Step(10);
    EXPECT_EQ(host_.log.Statuses(), c.statuses) << c.what;
    if (!c.statuses.empty()) {
      EXPECT_EQ(board_->LoadReg(0x40) & 0x100u, 0x100u) << c.what << ": the gate";
    }
    Step(deadline + 1);
    EXPECT_EQ(host_.log.Count(), c.statuses.size() * 2) << c.what << ": every deadline";
    // Restores the signal so the next case starts with one.
    model_->SetNoSignal(false);
    d.Close();
  }
}

TEST_F(Zq6470Capture, DetectorBitFollowsThePixelCount) {
  TZq6470Device& d = Start();
  ASSERT_TRUE(d.SetThreshold(100));
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  // The threshold is 100. 101 pixels is above it and sets bit 0 of the input port, exactly 100
  // leaves the bit clear, and 5000 sets it again after the clear frame.
  for (const std::uint32_t pixels : {101u, 100u, 5000u}) {
    model_->SetPixelCount(pixels);
    Frame();
    EXPECT_EQ(d.GetPixelsCount(), static_cast<std::int32_t>(pixels));
    EXPECT_EQ(d.InPort() & 1, pixels > 100 ? 1 : 0) << pixels;
  }
}

TEST_F(Zq6470Capture, RevisionTwoAutoBrightnessReportsFalse) {
  TZq6470Device& d = Start(kZq6470r2Build);
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  Frame();
  EXPECT_FALSE(d.AutoBrightnessContrast(OnFrame));
  // Nothing was started: the capture goes on as before, no call comes back
  // but the frames'.
  Frame();
  EXPECT_EQ(host_.log.Statuses(), (std::vector<std::int32_t>{kStatusDone, kStatusDone}));
  EXPECT_EQ(d.CaptureMode(), kCaptureContinuous);
}

// --- Automatic exposure step by step -------------------------------------------------------------

// Records what the automatic exposure asks of the exposure.
class ShutterSpy : public TZq6470Device {
 public:
  using TZq6470Device::TZq6470Device;
  // Records each request before passing it on, so Asked() also lists values the board later rounds
  // or refuses.
  bool SetShutter(float Seconds) override {
    {
      // Locked because requests can arrive from the capture callback while the test thread reads
      // Asked().
      std::lock_guard lk(mu_);
      asked_.push_back(Seconds);
    }
    return TZq6470Device::SetShutter(Seconds);
  }
  // Returns a copy taken under the lock, so the caller can inspect it while more requests arrive.
  std::vector<float> Asked() const {
    std::lock_guard lk(mu_);
    return asked_;
  }
  void Forget() {
    std::lock_guard lk(mu_);
    asked_.clear();
  }

 private:
  // Mutable so that the const Asked() can lock it.
  mutable std::mutex mu_;
  std::vector<float> asked_;
};

class Zq6470AutoExposure : public Zq6470Fixture {
 protected:
  // Opens the spy in automatic mode and sets FShutter directly, which does not go through
  // SetShutter. It then forgets earlier requests so only those from later steps count.
  ShutterSpy& Spy(float shutter) {
    ShutterSpy& d = Opened<ShutterSpy>();
    EXPECT_TRUE(d.SetShutterMode(1));
    d.FShutter = shutter;
    d.Forget();
    return d;
  }
  // Steps with Max until the exposure is asked to change, at most Limit
  // steps; the steps taken.
  static int StepsToChange(ShutterSpy& d, std::int32_t Max, int Limit) {
    // Compares the number of requests, not the last value, so a request for the same exposure
    // still counts as a change.
    const std::size_t before = d.Asked().size();
    for (int i = 1; i <= Limit; ++i) {
      d.AutoExposureStep(Max);
      if (d.Asked().size() != before) return i;
    }
    // -1 means no request came within Limit steps.
    return -1;
  }
};

TEST_F(Zq6470AutoExposure, FirstDecisionOnTheTwentySixthFrame) {
  ShutterSpy& d = Spy(0.02f);
  // The first 25 steps only collect samples; the 26th makes the decision.
  EXPECT_EQ(StepsToChange(d, 255, 100), 26);
}

TEST_F(Zq6470AutoExposure, SteadyMaximumInTheBandChangesNothing) {
  ShutterSpy& d = Spy(0.02f);
  // Maxima of 245, 236 and 253 all lie inside the band the scene test accepts. Each runs 200 steps
  // with no request and starts no hold.
  for (const std::int32_t max : {245, 236, 253})
    EXPECT_EQ(StepsToChange(d, max, 200), -1) << max;
  EXPECT_EQ(d.AeHoldCount.load(), 0);
}

TEST_F(Zq6470AutoExposure, SaturationHalvesEachFurtherDecrease) {
  ShutterSpy& d = Spy(0.02f);
  ASSERT_EQ(StepsToChange(d, 255, 100), 26);
  // 0.02 × 244 / 254 = 0.0192126, which is the first decrease from a saturated maximum of 255.
  EXPECT_NEAR(d.Asked().back(), 0.0192126, 1e-6);
  EXPECT_EQ(d.AeDecreaseCount.load(), 1);
  EXPECT_EQ(d.AeHoldCount.load(), 25);
  const double shutter = d.Shutter();  // as the board rounded it
  // 25 frames held, 25 collected, the next decides.
  ASSERT_EQ(StepsToChange(d, 255, 100), 51);
  // A second decrease in a row is halved on top of 244/254. It is taken from the exposure as read
  // back above, not from the request.
  EXPECT_NEAR(d.Asked().back(), 0.5 * 244.0 / 254.0 * shutter, 1e-6);
  EXPECT_EQ(d.AeDecreaseCount.load(), 2);
}

TEST_F(Zq6470AutoExposure, DarkImageRaisesByFourAtMost) {
  ShutterSpy& d = Spy(0.002f);
  // A maximum of 0 gives no finite ratio, so the raise is capped at four times: 0.002 s becomes
  // 0.008 s. It does not count as a decrease.
  ASSERT_EQ(StepsToChange(d, 0, 100), 26);
  EXPECT_NEAR(d.Asked().back(), 0.008, 1e-7);
  EXPECT_EQ(d.AeDecreaseCount.load(), 0);
}

TEST_F(Zq6470AutoExposure, NoChangeAtTheFrameTime) {
  ShutterSpy& d = Spy(0.0f);
  // Starting at the frame time, a dark image cannot raise the exposure any further, so 200 steps
  // bring no request.
  d.FShutter = d.TimeFrame();
  EXPECT_EQ(StepsToChange(d, 0, 200), -1);
  EXPECT_EQ(d.AeHoldCount.load(), 0) << "no hold without a change";
}

TEST_F(Zq6470AutoExposure, ChangeBelowTenMicrosecondsIsDropped) {
  // 244 / 235 of 0.0002 s is 7.7 us more.
  ShutterSpy& d = Spy(0.0002f);
  // Max 234 lies just below the band, so a raise is computed and then dropped.
  EXPECT_EQ(StepsToChange(d, 234, 200), -1);
  EXPECT_EQ(d.AeHoldCount.load(), 0);
}

TEST_F(Zq6470AutoExposure, ModeChangeRestartsTheAverage) {
  ShutterSpy& d = Spy(0.02f);
  // 20 saturated samples, 5 short of a decision.
  for (int i = 0; i < 20; ++i) d.AutoExposureStep(255);
  EXPECT_TRUE(d.SetShutterMode(1));
  // Setting mode 1 again clears the samples, so the next decision needs the full 26 steps rather
  // than 6.
  EXPECT_EQ(d.AeSampleCount.load(), 0);
  EXPECT_EQ(StepsToChange(d, 255, 100), 26);
  EXPECT_FALSE(d.SetShutterMode(2));
  EXPECT_EQ(d.ShutterMode, 1);
}

// The revision-2 board's new capture ends a hold at once.
TEST_F(Zq6470AutoExposure, RevisionTwoCaptureEndsTheHold) {
  for (const TZq6470Build* build : kBuilds6470) {
    emu::UnplugAll();
    ShutterSpy& d = Opened<ShutterSpy>(*build);
    // A hold of 25 frames is set directly.
    d.AeHoldCount = 25;
    ASSERT_TRUE(d.StartCaptureFrame(nullptr));
    EXPECT_EQ(d.AeHoldCount.load(), 25) << "not for a nil callback";
    ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
    // Only the revision-2 build clears the hold on a start that has a callback.
    EXPECT_EQ(d.AeHoldCount.load(), build == &kZq6470r2Build ? 0 : 25) << build->ListedName;
    // Stops the capture before the next build's board is plugged.
    d.SetCaptureMode(kCaptureStopped);
  }
}

// --- Automatic exposure on the emulated scene ----------------------------------------------------

TEST_F(Zq6470AutoExposure, ConvergesOnTheScene) {
  for (const TZq6470Build* build : kBuilds6470) {
    emu::UnplugAll();
    // A local Host because this fixture has none. g_host is set for each build and cleared at the
    // end of it.
    Host host;
    g_host = &host;
    ShutterSpy& d = Opened<ShutterSpy>(*build);
    host.dev = &d;
    ASSERT_TRUE(d.SetShutterMode(1));
    ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
    // Saturated at the frame time, it settles within a few decisions of 51
    // frames; settled, the maximum stays in the band and the exposure stays.
    std::int32_t max = 0;
    std::size_t changes = 0;
    int steady = 0;
    int frames = 0;
    // Runs up to 1000 frames and ends early after 60 steady frames in a row. A steady frame has no
    // new request and a maximum strictly between 235 and 254.
    for (; frames < 1000 && steady < 60; ++frames) {
      const std::size_t before = host.log.Count();
      ASSERT_TRUE(model_->DeliverFrame());
      ASSERT_TRUE(host.log.WaitCount(before + 1));
      max = d.MaxValue.load();
      const std::size_t now = d.Asked().size();
      steady = now == changes && max > 235 && max < 254 ? steady + 1 : 0;
      changes = now;
    }
    EXPECT_EQ(steady, 60) << build->ListedName << ": maximum " << max << " after " << frames << " frames";
    // More than one request means settling from saturation took several decisions.
    EXPECT_GT(changes, 1u) << build->ListedName;
    // 400 × 236 / 255 ≈ 370.2 lines of the build's ExposureLine; with the 0.9 factor, about 333
    // lines is the shortest settled exposure accepted.
    EXPECT_GE(d.Shutter(), 0.9 * 400 * 236.0 / 255 * build->ExposureLine) << build->ListedName;
    d.Close();
    g_host = nullptr;
  }
}

// Manual exposure: frames never change it.
TEST_F(Zq6470AutoExposure, ManualModeLeavesTheExposure) {
  Host host;
  g_host = &host;
  ShutterSpy& d = Opened<ShutterSpy>();
  host.dev = &d;
  // Forget runs after mode 0 is set, so only requests made during the 60 frames count.
  ASSERT_TRUE(d.SetShutterMode(0));
  d.Forget();
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  for (int i = 0; i < 60; ++i) {
    const std::size_t before = host.log.Count();
    ASSERT_TRUE(model_->DeliverFrame());
    ASSERT_TRUE(host.log.WaitCount(before + 1));
  }
  EXPECT_TRUE(d.Asked().empty());
  d.Close();
  g_host = nullptr;
}

}  // namespace
}  // namespace zq::test
