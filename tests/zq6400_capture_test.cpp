// Frames of the six-channel board through the emulated camera board: the
// callback on the interrupt thread, the copy into the host's buffer with
// decimation and histogram, time-outs, the flush watchdog, the panel
// refresh, and a host changing its callback while frames arrive.
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "tests/zq6400_fixture.h"

namespace zq::test {
namespace {

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 1024;

// What the callbacks reach: they are plain functions, as a host's are.
struct Host {
  TZq6400x6Device* dev = nullptr;
  CallbackLog log;
  std::vector<std::uint8_t> dest = std::vector<std::uint8_t>(kWidth * kHeight, 0xCD);
  std::atomic<bool> copy{true};
  std::atomic<int> stopAfter{0};  // clear Continue at this call (0: never)
  std::function<void()> beforeReturn;  // the host's last act in its callback
};
Host* g_host = nullptr;

void ZQ_STDCALL OnFrame(std::int32_t Status, std::int32_t, std::uint8_t& Continue) {
  Host& h = *g_host;
  // A host that wants no image still hands the buffer back.
  if (Status == kStatusDone) h.dev->CaptureFrame(h.copy ? h.dest.data() : nullptr, 0);
  h.log.Add(Status);
  if (h.stopAfter != 0 && static_cast<int>(h.log.Count()) >= h.stopAfter) Continue = 0;
  if (h.beforeReturn) h.beforeReturn();
}

// A panel form that records the board's side of the refresh handshake.
class FakePanel : public panel::TPanelPort {
 public:
  void PostRefresh() override {
    posts.fetch_add(1);
    if (released) postAfterRelease = true;
  }
  bool Show(TZqxxxDcDevice&, std::int32_t, TPanelCallback) override { return true; }
  bool SetPos(TZqxxxDcDevice&, std::int32_t, std::int32_t) override { return true; }
  bool GetPos(TZqxxxDcDevice&, std::int32_t& l, std::int32_t& t) override {
    l = t = 0;
    return true;
  }
  bool Hide(TZqxxxDcDevice&) override { return true; }
  void Sync(TZqxxxDcDevice&) override {}
  void Release(TZqxxxDcDevice&) override { released = true; }
  std::atomic<int> posts{0};
  std::atomic<bool> released{false};
  std::atomic<bool> postAfterRelease{false};
};

class Zq6400Capture : public Zq6400Fixture {
 protected:
  void SetUp() override {
    Zq6400Fixture::SetUp();
    g_host = &host_;
  }
  void TearDown() override {
    if (model_) model_->RunFree(false);
    Zq6400Fixture::TearDown();
    g_host = nullptr;
  }
  TZq6400x6Device& Start(emu::BoardConfig config = Config()) {
    TZq6400x6Device& d = Opened(kZq6400MultiBuild, config);
    host_.dev = &d;
    return d;
  }
  void Frame() {
    const std::size_t before = host_.log.Count();
    ASSERT_TRUE(model_->DeliverFrame());
    if (driven_) dev_->HandleInterrupt(10);
    ASSERT_TRUE(host_.log.WaitCount(before + 1));
  }
  // The model's pattern, its levels read once.
  std::uint8_t Expected(std::uint32_t x, std::uint32_t y, std::uint32_t f) {
    if (levels_.empty())
      for (std::uint32_t v = 0; v < 256; ++v) levels_.push_back(model_->PatternAt(v, 0, 0));
    return levels_[(x + y + 4 * f) & 255u];
  }

  Host host_;
  std::vector<std::uint8_t> levels_;
};

TEST_F(Zq6400Capture, FramesArriveAndAreCopied) {
  TZq6400x6Device& d = Start();
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  for (std::uint32_t f = 0; f < 3; ++f) {
    Frame();
    EXPECT_EQ(host_.log.Statuses().back(), kStatusDone);
    EXPECT_EQ(model_->LastBufferIndex(), static_cast<std::int32_t>(f % 2)) << "double buffering";
    EXPECT_EQ(model_->LastByteCount(), kWidth * (kHeight + 1));
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x)
        wrong += host_.dest[y * kWidth + x] != Expected(x, y, f);
    EXPECT_EQ(wrong, 0u) << "frame " << f;
    std::int32_t lo = -1, hi = -1;
    d.GetMinMax(&lo, &hi);
    EXPECT_EQ(lo, Expected(0, 0, 0));
    EXPECT_EQ(hi, Expected(255, 0, 0));
  }
  EXPECT_EQ(d.CountFrames(), 3);
}

// A host's window setter stores its value before the board's fit puts the
// board's own window back; a frame copied meanwhile on the interrupt thread
// takes the fitted window, and so does the transfer its copy re-arms.
TEST_F(Zq6400Capture, CopyAndTransferTakeTheFittedWindowNotOneHalfWayThroughAFit) {
  TZq6400x6Device& d = Start();
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  d.InWindow.Width = static_cast<std::int32_t>(kWidth / 2);
  d.InWindow.Height = static_cast<std::int32_t>(kHeight / 2);
  for (std::uint32_t f = 0; f < 2; ++f) {
    Frame();
    EXPECT_EQ(model_->LastByteCount(), kWidth * (kHeight + 1)) << "frame " << f;
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x)
        wrong += host_.dest[y * kWidth + x] != Expected(x, y, f);
    EXPECT_EQ(wrong, 0u) << "frame " << f;
  }
}

// A host thread sets the window again and again (each setter stores its
// value, then the board's fit puts the board's own window back) while the
// interrupt thread copies frames in the callback: every copy is the whole
// frame. ThreadSanitizer watches the window records.
TEST_F(Zq6400Capture, HostFitsWindowsWhileFramesAreCopied) {
  TZq6400x6Device& d = Start();
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  std::atomic<bool> stop{false};
  std::thread host([&] {
    while (!stop.load()) {
      d.SetWidth(static_cast<std::int32_t>(kWidth / 2));
      d.SetHeight(static_cast<std::int32_t>(kHeight / 2));
    }
  });
  for (std::uint32_t f = 0; f < 4; ++f) {
    Frame();
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x)
        wrong += host_.dest[y * kWidth + x] != Expected(x, y, f);
    EXPECT_EQ(wrong, 0u) << "frame " << f;
  }
  stop.store(true);
  host.join();
}

TEST_F(Zq6400Capture, TheFrameProgramStampsEachFrameAndTogglesTheBanks) {
  TZq6400x6Device& d = Start();
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  for (std::uint32_t f = 0; f < 3; ++f) {
    SCOPED_TRACE(f);
    platform::testing::AdvanceClock(40);
    Frame();
    // Op 53 of the frame program: the time the frame's transfer ended.
    EXPECT_EQ(board_->Var64(kVarFrameStamp), platform::ReadTsc());
    // The start program toggled the banks once, the frame program at each frame.
    EXPECT_EQ(board_->Var(kVarCaptureDmaBank), (f + 1) % 2) << "the bank just filled";
    EXPECT_EQ(board_->Var(kVarCaptureBank), f % 2) << "the bank the board fills next";
  }
  EXPECT_EQ(board_->Anomalies(), 0u);
}

TEST_F(Zq6400Capture, DetectorCountSetsTheInputBit) {
  TZq6400x6Device& d = Start();
  d.SetThreshold(100);
  d.InPortValue = 0x6;
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  model_->SetPixelCount(101);
  Frame();
  EXPECT_EQ(d.GetPixelsCount(), 101);
  EXPECT_EQ(d.InPort(), 0x7);
  model_->SetPixelCount(100);
  Frame();
  EXPECT_EQ(d.GetPixelsCount(), 100);
  EXPECT_EQ(d.InPort(), 0x6);
}

TEST_F(Zq6400Capture, DecimationAndHistogram) {
  TZq6400x6Device& d = Start();
  d.SetScalingMode(1);
  d.SetHistogramMode(1);
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  Frame();
  const std::uint32_t w = kWidth / 2, h = kHeight / 2;
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) wrong += host_.dest[y * w + x] != Expected(2 * x + 1, 2 * y, 0);
  // The histogram counts every sample of the frame, decimated or not.
  std::vector<std::uint32_t> counts(256, 0);
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) ++counts[Expected(x, y, 0)];
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(host_.dest[w * h], 0xCD) << "nothing past the decimated frame";
  void* buffer = nullptr;
  std::int32_t entries = 0, bits = 0;
  ASSERT_TRUE(d.GetHistogram(&buffer, &entries, &bits));
  ASSERT_EQ(entries, 256);
  EXPECT_EQ(std::vector<std::uint32_t>(static_cast<std::uint32_t*>(buffer), static_cast<std::uint32_t*>(buffer) + 256),
            counts);
}

TEST_F(Zq6400Capture, FrameFactorHalvesTheTransfer) {
  TZq6400x6Device& d = Start();
  ASSERT_TRUE(d.SetFrameFactor(1));
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  Frame();
  EXPECT_EQ(model_->LastByteCount(), kWidth * (kHeight + 1) / 2);
  EXPECT_EQ(host_.dest[512 * kWidth - 1], Expected(kWidth - 1, 511, 0));
  EXPECT_EQ(host_.dest[512 * kWidth], 0xCD) << "512 lines copied";
}

TEST_F(Zq6400Capture, OneBufferTakesEveryFrame) {
  TZq6400x6Device& d = Start(Config(1));
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  EXPECT_EQ(d.DmaToggle, 0);
  for (int f = 0; f < 3; ++f) {
    Frame();
    EXPECT_EQ(model_->LastBufferIndex(), 0);
  }
  EXPECT_FALSE(d.DmaSequenceMode());
}

TEST_F(Zq6400Capture, ExposureReachesTheImage) {
  TZq6400x6Device& d = Start();
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  Frame();
  std::int32_t lo = 0, longMax = 0, shortMax = 0;
  d.GetMinMax(&lo, &longMax);
  ASSERT_TRUE(d.SetShutter(0.01f));
  Frame();
  d.GetMinMax(&lo, &shortMax);
  EXPECT_LT(shortMax, longMax);
  EXPECT_NEAR(shortMax, longMax / 4.0, 2.0);
}

TEST_F(Zq6400Capture, TimeOutsReportTheSignal) {
  TZq6400x6Device& d = Start();
  DriveHandler();
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  // The deadline is four capture times (160 ms): not yet after 110.
  Step(110);
  EXPECT_EQ(host_.log.Count(), 0u);
  board_->ClearWriteLog();
  Step(110);
  ASSERT_TRUE(host_.log.WaitCount(1));
  EXPECT_EQ(host_.log.Statuses(), std::vector<std::int32_t>{kStatusTimeout});
  const auto gate = WritesTo(board_->WriteLog(), 0x48);
  ASSERT_FALSE(gate.empty());
  EXPECT_EQ(gate.back() & 0x100u, 0x100u) << "gate high";
  EXPECT_EQ(WritesTo(board_->WriteLog(), 0x18).size(), 1u);
  model_->SetNoSignal(true);
  EXPECT_FALSE(d.CheckInSignal());
  EXPECT_FALSE(model_->DeliverFrame());
  Step(110);
  Step(110);
  ASSERT_TRUE(host_.log.WaitCount(2));
  ASSERT_EQ(host_.log.Count(), 2u);
  EXPECT_EQ(host_.log.Statuses().back(), kStatusNoSignal);
}

TEST_F(Zq6400Capture, WatchdogFlushesEachTimeTheKernelStops) {
  TZq6400x6Device& d = Start();
  DriveHandler();
  // The kernel flushes once, then no more.
  board_->KernelFlush();
  Step(110);  // the flush is counted: a new period starts
  for (int round = 0; round < 3; ++round) {
    d.SetWidthStb(100 + round);
    ASSERT_EQ(board_->Shadow(0xB0).pending, 1u);
    board_->ClearWriteLog();
    Step(110);
    EXPECT_EQ(board_->Shadow(0xB0).pending, 1u) << "within the period " << round;
    Step(110);
    EXPECT_EQ(board_->Shadow(0xB0).pending, 0u) << "flushed " << round;
    EXPECT_EQ(WritesTo(board_->WriteLog(), 0xB0), std::vector<std::uint32_t>{static_cast<std::uint32_t>(99 + round)});
  }
  // A kernel that keeps flushing keeps the watchdog quiet.
  d.SetWidthStb(10);
  for (int i = 0; i < 4; ++i) {
    board_->SetVar(256, board_->Var(256) + 1);
    Step(110);
  }
  EXPECT_EQ(board_->Shadow(0xB0).pending, 1u);
}

TEST_F(Zq6400Capture, ClearedContinueEndsTheCalls) {
  TZq6400x6Device& d = Start();
  DriveHandler();
  host_.stopAfter = 2;
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  Frame();
  Frame();
  EXPECT_EQ(d.CaptureCallback.Get(), nullptr);
  // The next frame is delivered but no one is called.
  ASSERT_TRUE(model_->DeliverFrame());
  Step(110);
  EXPECT_EQ(host_.log.Count(), 2u);
  EXPECT_NE(board_->Flag(5), 0u) << "the flag waits for the next start";
  host_.stopAfter = 0;
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  EXPECT_EQ(board_->Flag(5), 0u);
  Frame();
  EXPECT_EQ(host_.log.Count(), 3u);
}

// A host thread that starts the capture again as soon as the last frame
// came, while that frame's callback is still returning "stop", keeps its
// new capture: the same callback stored again is a new start all the same.
TEST_F(Zq6400Capture, CaptureStartedAgainWhileTheStoppingCallbackReturns) {
  TZq6400x6Device& d = Start();
  DriveHandler();
  host_.stopAfter = 1;
  bool restarted = false;
  host_.beforeReturn = [&] {
    std::thread host([&] { restarted = d.StartCaptureFrame(OnFrame); });
    host.join();
  };
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  Frame();
  host_.beforeReturn = nullptr;
  host_.stopAfter = 0;
  ASSERT_TRUE(restarted);
  ASSERT_EQ(d.CaptureCallback.Get(), &OnFrame) << "the stopping callback undid the new start";
  Frame();
  EXPECT_EQ(host_.log.Count(), 2u);
}

TEST_F(Zq6400Capture, PanelRefresh) {
  TZq6400x6Device& d = Start();
  DriveHandler();
  auto form = std::make_shared<FakePanel>();
  d.AttachPanel(form);
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  Frame();
  EXPECT_EQ(form->posts.load(), 0) << "not shown";
  form->FShown = 1;
  Frame();
  EXPECT_EQ(form->posts.load(), 1);
  EXPECT_EQ(form->FRefreshPending.load(), 1);
  EXPECT_EQ(form->FAdcMax.load(), d.MaxValue.load());
  EXPECT_GT(form->FAdcMax.load(), 0);
  Frame();
  EXPECT_EQ(form->posts.load(), 1) << "one pending at a time";
  form->FRefreshPending = 0;
  form->FAdcMax = -1;
  // The no-frame time-out posts too, without minimum and maximum.
  Step(110);
  Step(110);
  ASSERT_TRUE(host_.log.WaitCount(4));
  EXPECT_EQ(form->posts.load(), 2);
  EXPECT_EQ(form->FAdcMax.load(), -1);
}

// Destroyed while frames arrive and the panel is shown: the thread stops
// before the panel is let go, so nothing is posted to a released panel.
TEST_F(Zq6400Capture, DestroyWhileCapturing) {
  platform::testing::UseManualClock(false);
  TZq6400x6Device& d = Start();
  auto form = std::make_shared<FakePanel>();
  form->FShown = 1;
  d.AttachPanel(form);
  host_.copy = true;
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  model_->RunFree(true, 1);
  // Frames flow; the panel handles its refreshes at once.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(host_.log.WaitCount(static_cast<std::size_t>(i + 1)));
    form->FRefreshPending = 0;
  }
  dev_.reset();
  EXPECT_TRUE(form->released);
  EXPECT_FALSE(form->postAfterRelease);
  model_->RunFree(false);
}

// A host that clears its callback while the board delivers frames: the
// handler calls the callback it read, at most once more, and never a
// cleared one; ThreadSanitizer watches the fields they share. The callback
// reads no image: a start resets the buffer index, so an image copied in the
// callback then may be the one the board is writing (as on the hardware).
TEST_F(Zq6400Capture, HostClearsItsCallbackWhileFramesArrive) {
  platform::testing::UseManualClock(false);
  host_.copy = false;
  TZq6400x6Device& d = Start();
  model_->RunFree(true, 1);
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
    ASSERT_TRUE(host_.log.WaitCount(host_.log.Count() + 3)) << round;
    const std::size_t before = host_.log.Count();
    ASSERT_TRUE(d.StartCaptureFrame(nullptr));
    // Quiet again: the board ticks on without frames, as nothing re-arms.
    std::uint32_t frames = model_->FramesDelivered(), since = model_->Ticks();
    ASSERT_TRUE(Eventually([&] {
      if (model_->FramesDelivered() != frames) {
        frames = model_->FramesDelivered();
        since = model_->Ticks();
      }
      return model_->Ticks() >= since + 3;
    })) << round;
    EXPECT_LE(host_.log.Count(), before + 1) << round;
    EXPECT_EQ(d.CaptureCallback.Get(), nullptr);
  }
  model_->RunFree(false);
}

}  // namespace
}  // namespace zq::test
