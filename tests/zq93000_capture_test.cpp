// Portioned capture of the 93000 board on the emulated board: frames
// assembled from 4 or 8 portions, progress, one frame callback per frame
// with status-4 calls in between, the self-restart, the median filter, and
// a portion index the buffer has no room for.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/zq93000_fixture.h"

namespace zq::test {
namespace {

constexpr std::uint32_t kSide = 4096;
constexpr std::size_t kSamples = std::size_t{kSide} * kSide;

struct Host {
  TZq93000Device* dev = nullptr;
  CallbackLog log;
  std::vector<std::uint8_t> dest = std::vector<std::uint8_t>(kSamples * 2, 0xCD);
  std::atomic<int> stopAtFrame{0};  // clear Continue at this status-0 call (0: never)
  std::atomic<int> frames{0};
  std::atomic<int> refusedCopies{0};  // CaptureFrame inside a status-4 call
};
Host* g_host = nullptr;

void ZQ_STDCALL OnFrame(std::int32_t Status, std::int32_t, std::uint8_t& Continue) {
  Host& h = *g_host;
  h.log.Add(Status);
  // Counted last: a test on another thread reads the rest once the count is there.
  if (Status == kStatusDone) {
    EXPECT_TRUE(h.dev->CaptureFrame(h.dest.data(), 0));
    const int n = h.frames.fetch_add(1) + 1;
    if (h.stopAtFrame != 0 && n >= h.stopAtFrame) Continue = 0;
  } else if (!h.dev->CaptureFrame(h.dest.data(), 0)) {
    h.refusedCopies.fetch_add(1);
  }
}

// Records the board's side of the panel: progress and refresh posts.
class ProgressPanel : public panel::TPanelPort {
 public:
  void PostRefresh() override { posts.fetch_add(1); }
  bool Show(TZqxxxDcDevice&, std::int32_t, TPanelCallback) override { return true; }
  bool SetPos(TZqxxxDcDevice&, std::int32_t, std::int32_t) override { return true; }
  bool GetPos(TZqxxxDcDevice&, std::int32_t& l, std::int32_t& t) override {
    l = t = 0;
    return true;
  }
  bool Hide(TZqxxxDcDevice&) override { return true; }
  void Sync(TZqxxxDcDevice&) override {}
  void Release(TZqxxxDcDevice&) override {}
  std::atomic<int> posts{0};
};

// The filter's rule, written plainly: ends copied, inside the middle of three.
template <class T>
std::vector<T> Median(const std::vector<T>& s) {
  std::vector<T> d = s;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    T a = s[i - 1], b = s[i], c = s[i + 1];
    d[i] = std::max(std::min(a, b), std::min(std::max(a, b), c));
  }
  return d;
}

class Capture : public Zq93000Fixture {
 protected:
  void SetUp() override {
    Zq93000Fixture::SetUp();
    g_host = &host_;
  }
  void TearDown() override {
    Zq93000Fixture::TearDown();
    g_host = nullptr;
  }
  // Opened with the handler driven by the test: the thread leaves the event.
  TZq93000Device& Start(std::int32_t bits) {
    TZq93000Device& d = Opened();
    panel_ = std::make_shared<ProgressPanel>();
    d.AttachPanel(panel_);
    panel_->FShown = 1;
    host_.dev = &d;
    d.InterruptThread->SetIrqEvent(platform::kInvalidHandle);
    EXPECT_TRUE(d.SetADCBits(bits));
    EXPECT_TRUE(d.SetImageBits(bits));
    d.SetTestMode(0);
    d.FlushRegs();
    return d;
  }
  // One portion delivered by the board, then the handler's wake-up.
  void Portion() {
    const std::uint64_t before = model_->PortionsDelivered();
    model_->Step();
    ASSERT_EQ(model_->PortionsDelivered(), before + 1) << "no portion armed";
    dev_->HandleInterrupt(0);
  }
  // The frame f as the model made it, in samples.
  template <class T>
  std::vector<T> ModelFrame(std::uint64_t f) {
    std::vector<T> out(kSamples);
    for (std::uint32_t y = 0; y < kSide; ++y)
      for (std::uint32_t x = 0; x < kSide; ++x) out[std::size_t{y} * kSide + x] = static_cast<T>(model_->SampleAt(x, y, f, sizeof(T) == 2));
    return out;
  }
  template <class T>
  std::vector<T> HostFrame() {
    std::vector<T> out(kSamples);
    std::memcpy(out.data(), host_.dest.data(), kSamples * sizeof(T));
    return out;
  }

  Host host_;
  std::shared_ptr<ProgressPanel> panel_;
};

// Portions at 8 bits land at 0, 4, 8, 12 MB with progress quarters; the
// host is called once per frame, and the next frame starts on its own.
TEST_F(Capture, EightBitFramesComeInFourPortions) {
  TZq93000Device& d = Start(8);
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  for (std::uint64_t f = 0; f < 2; ++f) {
    SCOPED_TRACE(f);
    for (std::uint32_t k = 0; k < 4; ++k) {
      Portion();
      if (k < 3) {
        EXPECT_EQ(board_->Var(TZq93000Device::kVarPortion), k);
        EXPECT_FLOAT_EQ(panel_->FProgress.load(), (k + 1) / 4.0f);
        EXPECT_EQ(host_.frames.load(), static_cast<int>(f));
      }
    }
    EXPECT_EQ(host_.frames.load(), static_cast<int>(f + 1));
    EXPECT_EQ(panel_->FProgress.load(), 0.0f) << "reset for the next frame";
    EXPECT_TRUE(HostFrame<std::uint8_t>() == ModelFrame<std::uint8_t>(f));
    EXPECT_EQ(board_->Var(kVarCaptureState), 1u) << "restarted";
    std::int32_t lo = -1, hi = -1;
    d.GetMinMax(&lo, &hi);
    const std::uint32_t mm = model_->MinMaxWord(false);
    EXPECT_EQ(lo, static_cast<std::int32_t>(mm & 0xFF));
    EXPECT_EQ(hi, static_cast<std::int32_t>((mm >> 8) & 0xFF));
  }
  EXPECT_EQ(host_.log.Statuses(), (std::vector<std::int32_t>{kStatusDone, kStatusDone}));
  EXPECT_EQ(board_->Anomalies(), 0u);
}

TEST_F(Capture, FourteenBitFramesComeInEightPortions) {
  TZq93000Device& d = Start(14);
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  for (std::uint32_t k = 0; k < 8; ++k) {
    Portion();
    if (k < 7) {
      EXPECT_FLOAT_EQ(panel_->FProgress.load(), (k + 1) / 8.0f);
    }
  }
  ASSERT_EQ(host_.frames.load(), 1);
  EXPECT_TRUE(HostFrame<std::uint16_t>() == ModelFrame<std::uint16_t>(0));
  std::int32_t lo = -1, hi = -1;
  d.GetMinMax(&lo, &hi);
  EXPECT_EQ(hi, static_cast<std::int32_t>((model_->MinMaxWord(true) >> 8) & 0xFF));
}

// Wake-ups without a finished portion are status-4 calls, in which the frame
// cannot be taken; they neither count nor disturb the frame.
TEST_F(Capture, WakeUpsWithoutAPortionAreProgressCalls) {
  TZq93000Device& d = Start(8);
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  for (std::uint32_t k = 0; k < 4; ++k) {
    platform::testing::AdvanceClock(200);
    d.HandleInterrupt(258);  // the thread's time-out
    Portion();
  }
  EXPECT_EQ(host_.log.Statuses(), (std::vector<std::int32_t>{4, 4, 4, 4, kStatusDone}));
  EXPECT_EQ(host_.refusedCopies.load(), 4);
  EXPECT_TRUE(HostFrame<std::uint8_t>() == ModelFrame<std::uint8_t>(0));
  EXPECT_EQ(d.StatusCallbackActive.load(), 0);
  // The panel is refreshed on every call while shown.
  EXPECT_EQ(panel_->posts.load(), 8);
}

TEST_F(Capture, ClearingContinueEndsTheCaptureAfterTheFrame) {
  TZq93000Device& d = Start(8);
  host_.stopAtFrame = 1;
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  for (std::uint32_t k = 0; k < 4; ++k) Portion();
  EXPECT_EQ(host_.frames.load(), 1);
  EXPECT_EQ(board_->Var(kVarCaptureState), 0u);
  EXPECT_EQ(d.CaptureCallback.Get(), nullptr);
  d.HandleInterrupt(258);
  model_->Step();
  d.HandleInterrupt(0);
  EXPECT_EQ(host_.log.Count(), 1u) << "no call after the capture ended";
}

TEST_F(Capture, StartWithoutCallbackOrInModeZero) {
  TZq93000Device& d = Start(8);
  EXPECT_TRUE(d.StartCaptureFrame(nullptr));
  EXPECT_EQ(board_->Var(kVarCaptureState), 1u);
  const std::uint64_t portions = model_->PortionsDelivered();
  model_->Step();
  EXPECT_EQ(model_->PortionsDelivered(), portions) << "nothing armed";
  ASSERT_TRUE(d.SetCaptureMode(kCaptureStopped));
  EXPECT_EQ(board_->Var(kVarCaptureState), 0u);
  EXPECT_FALSE(d.StartCaptureFrame(OnFrame));
  EXPECT_EQ(board_->Var(kVarCaptureState), 1u);
  EXPECT_EQ(d.CaptureCallback.Get(), nullptr);
}

// The filtered frame is the median of the raw one, and its first and last
// samples are the raw frame's, not the previous frame's.
TEST_F(Capture, FilteredFramesAreTheMedianOfTheRawFrame) {
  for (const std::int32_t bits : {8, 14}) {
    SCOPED_TRACE(bits);
    TZq93000Device& d = Start(bits);
    ASSERT_TRUE(d.SetFilterMode(1));
    // Leftovers of an earlier frame in the filtered buffer.
    std::memset(d.FrameBuffer(), 0xEE, TZq93000Device::kFrameBufferBytes);
    ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
    host_.frames = 0;
    const std::uint32_t portions = bits == 8 ? 4 : 8;
    for (std::uint32_t k = 0; k < portions; ++k) Portion();
    ASSERT_EQ(host_.frames.load(), 1);
    if (bits == 8) {
      EXPECT_TRUE(HostFrame<std::uint8_t>() == Median(ModelFrame<std::uint8_t>(model_->FramesDone() - 1)));
    } else {
      EXPECT_TRUE(HostFrame<std::uint16_t>() == Median(ModelFrame<std::uint16_t>(model_->FramesDone() - 1)));
    }
    d.StartCaptureFrame(nullptr);
    dev_.reset();
    emu::UnplugAll();
  }
}

// The portion word is the kernel's: an index past the frame (at 14 bits the
// handler does not mask it) is ignored instead of written past the buffer.
TEST_F(Capture, APortionIndexPastTheFrameIsIgnored) {
  TZq93000Device& d = Start(14);
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  Portion();
  const float progress = panel_->FProgress.load();
  std::vector<std::uint8_t> before(d.FrameBuffer() + 0x1C00000, d.FrameBuffer() + 0x2000000);
  for (const std::uint32_t index : {8u, 9u, 0x3FFFu, 0xFFFFFFFFu}) {
    board_->SetVar(TZq93000Device::kVarPortion, index);
    board_->SetFlag(kFlagFrame, 1);
    d.HandleInterrupt(0);
  }
  EXPECT_EQ(panel_->FProgress.load(), progress);
  EXPECT_EQ(host_.log.Count(), 0u);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), d.FrameBuffer() + 0x1C00000));
  // The capture goes on with the next portion.
  for (std::uint32_t k = 1; k < 8; ++k) Portion();
  EXPECT_EQ(host_.frames.load(), 1);
  EXPECT_TRUE(HostFrame<std::uint16_t>() == ModelFrame<std::uint16_t>(0));
}

// A closed capture gate holds the board: an armed list waits for it to open.
TEST_F(Capture, TheBoardTransfersNothingWhileItsGateIsClosed) {
  TZq93000Device& d = Start(8);
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  const std::uint64_t portions = model_->PortionsDelivered();
  const std::uint32_t flags = d.ShadowReg(TZq93000Device::kRegFlags);
  ASSERT_NE(flags & emu::Cam93000BoardModel::kFlagGate, 0u);
  board_->BoardWrite(TZq93000Device::kRegFlags, flags & ~emu::Cam93000BoardModel::kFlagGate, 4);
  model_->Step();
  EXPECT_EQ(model_->PortionsDelivered(), portions) << "a portion came through the closed gate";
  board_->BoardWrite(TZq93000Device::kRegFlags, flags, 4);
  Portion();
  EXPECT_FLOAT_EQ(panel_->FProgress.load(), 0.25f);
}

// A board that ends one more portion just before its capture gate closes,
// once told to: the portion the host's copy armed a list for, ending while
// the handler restarts the capture.
class PortionAtGateClose : public emu::Cam93000BoardModel {
 public:
  using Cam93000BoardModel::Cam93000BoardModel;
  void OnRegWrite(emu::Board& board, std::uint32_t offset, std::uint32_t value) override {
    if (offset == kRegFlags) {
      const bool closing = (flags_ & kFlagGate) != 0 && (value & kFlagGate) == 0;
      flags_ = value;
      if (closing && pending.exchange(false)) {
        const std::uint64_t before = PortionsDelivered();
        Step();
        ended += PortionsDelivered() - before;
        // The device's thread, woken by that portion while the start goes on.
        if (handler != nullptr) handler->HandleInterrupt(0);
      }
    }
    Cam93000BoardModel::OnRegWrite(board, offset, value);
  }
  std::atomic<bool> pending{false};
  std::atomic<std::uint64_t> ended{0};
  TZq93000Device* handler = nullptr;  // woken at once, when set

 private:
  std::uint32_t flags_ = 0;
};

class CaptureRestart : public Capture {
 protected:
  std::shared_ptr<emu::Cam93000BoardModel> AttachModel() override {
    gateClose_ = std::make_shared<PortionAtGateClose>(board_);
    board_->SetModel(gateClose_);
    return gateClose_;
  }
  std::shared_ptr<PortionAtGateClose> gateClose_;
};

// The portion that ended as the restart closed the gate belongs to no frame:
// the wake-up it brings is a progress call, not a portion the handler would
// copy while the next one is already armed into the same buffer, and the next
// frame is the board's next four portions.
TEST_F(CaptureRestart, APortionEndedAsTheCaptureRestartsBelongsToNoFrame) {
  TZq93000Device& d = Start(8);
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  gateClose_->pending = true;
  for (std::uint32_t k = 0; k < 4; ++k) Portion();
  ASSERT_EQ(host_.frames.load(), 1);
  ASSERT_EQ(gateClose_->ended.load(), 1u) << "the board ended no portion as the gate closed";
  // The driver's event of that portion wakes the handler.
  d.HandleInterrupt(0);
  EXPECT_EQ(host_.log.Statuses(), (std::vector<std::int32_t>{kStatusDone, 4}))
      << "the handler took the portion that ended before the restart";
  EXPECT_EQ(panel_->FProgress.load(), 0.0f);
  for (std::uint32_t k = 0; k < 4; ++k) Portion();
  ASSERT_EQ(host_.frames.load(), 2);
  EXPECT_TRUE(HostFrame<std::uint8_t>() == ModelFrame<std::uint8_t>(model_->FramesDone() - 1));
}

// A host that copies the last frame of a capture it ended (the copy arms the
// list again) and starts the next: a portion that ends on that list as the
// start closes the gate, its wake-up handled at once, is not taken.
TEST_F(CaptureRestart, APortionEndedAsTheHostStartsACaptureBelongsToNoFrame) {
  TZq93000Device& d = Start(8);
  host_.stopAtFrame = 1;
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  for (std::uint32_t k = 0; k < 4; ++k) Portion();
  ASSERT_EQ(host_.frames.load(), 1);
  ASSERT_TRUE(d.CaptureFrame(host_.dest.data(), 0));
  host_.stopAtFrame = 0;
  gateClose_->handler = &d;
  gateClose_->pending = true;
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  ASSERT_EQ(gateClose_->ended.load(), 1u) << "the board ended no portion as the gate closed";
  EXPECT_EQ(panel_->FProgress.load(), 0.0f) << "the handler took the portion that ended before the start";
  d.HandleInterrupt(0);
  EXPECT_EQ(panel_->FProgress.load(), 0.0f) << "the handler took the portion that ended before the start";
  for (std::uint32_t k = 0; k < 4; ++k) Portion();
  ASSERT_EQ(host_.frames.load(), 2);
  EXPECT_TRUE(HostFrame<std::uint8_t>() == ModelFrame<std::uint8_t>(model_->FramesDone() - 1));
}

// On the device's own interrupt thread, with the board running on the
// manual clock: one frame callback per frame, progress calls in between.
TEST_F(Capture, TheInterruptThreadDeliversFramesAndProgress) {
  TZq93000Device& d = Opened();
  host_.dev = &d;
  d.SetTestMode(0);
  model_->Source().SetPeriod(100);
  model_->Source().RunWithClock();
  host_.stopAtFrame = 2;
  const std::uint64_t boardFrames = model_->FramesDone();
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  // Progress is the library's frame callbacks; a board that has delivered
  // whole frames beyond them shows they are not coming.
  const bool two = WaitForOutput([&] { return host_.frames.load() >= 2; },
                                 [&] { return host_.frames.load(); },
                                 [] {
                                   platform::testing::AdvanceClock(50);
                                   std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                 },
                                 [&] { return BoardRanAhead(model_->FramesDone() - boardFrames, host_.frames.load()); });
  model_->Source().RunOnRequest();
  ASSERT_TRUE(two) << host_.frames.load() << " frame callbacks (" << host_.log.Count()
                   << " calls in all) while the board delivered " << model_->FramesDone() - boardFrames
                   << " frames in " << model_->PortionsDelivered() << " portions";
  ASSERT_EQ(host_.frames.load(), 2);
  const auto statuses = host_.log.Statuses();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), kStatusDone), 2);
  EXPECT_TRUE(std::all_of(statuses.begin(), statuses.end(), [](std::int32_t s) { return s == 0 || s == 4; }));
  // The handler ends the capture once the callback has returned.
  EXPECT_TRUE(Eventually([&] { return board_->Var(kVarCaptureState) == 0; }));
}

}  // namespace
}  // namespace zq::test
