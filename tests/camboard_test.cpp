// The camera-board layer under a small board of its own on the emulated
// ZQ6400DC board: the frame's transfer size that a board's extra lines
// decide, the step a board takes after each delivered frame, and the depth
// and accumulation rules the layer gives every board.
#include <atomic>
#include <thread>
#include <vector>

#include "camera/zqcamboard.h"
#include "tests/zq6400_fixture.h"

namespace zq::test {
namespace {

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 1024;

// The least a board adds to the layer; its frame step records how it ran.
class TTestCamBoard : public TZqCamBoard {
 public:
  explicit TTestCamBoard(const TCamBoardTraits& Traits) : TZqCamBoard(Traits) {}
  ~TTestCamBoard() override { TearDown(); }
  bool SetShutter(float Seconds) override { return ProgramShutter(Seconds, 0.00120576f, 0.04f); }

  std::atomic<int> frameSteps{0};
  std::atomic<int> stepsOffThread{0};
  std::atomic<bool> stepBeforeCallback{false};
  std::atomic<int> callbacks{0};
  std::atomic<bool> stepSetsShutter{false};
  std::vector<std::uint8_t> dest = std::vector<std::uint8_t>(kWidth * (kHeight + 1), 0xCD);

 protected:
  void InitRegisters() override { SetClockDivider(1); }
  void StartBoard() override { SetCaptureMode(kCaptureContinuous); }
  void FrameDone() override {
    if (!InterruptThread->OnThread()) stepsOffThread.fetch_add(1);
    // The callback of this frame has run already.
    if (callbacks.load() != frameSteps.load() + 1) stepBeforeCallback = true;
    // A board's step may call what a host calls (the automatic exposure
    // sets the exposure): nothing the layer holds may block it.
    if (stepSetsShutter) SetShutter(0.02f);
    frameSteps.fetch_add(1);
  }
};

TTestCamBoard* g_board = nullptr;
CallbackLog* g_log = nullptr;

void ZQ_STDCALL OnFrame(std::int32_t Status, std::int32_t, std::uint8_t&) {
  if (Status == kStatusDone) {
    g_board->callbacks.fetch_add(1);
    g_board->CaptureFrame(g_board->dest.data(), 0);
  }
  g_log->Add(Status);
}

class CamBoardLayer : public Zq6400Fixture {
 protected:
  void SetUp() override {
    Zq6400Fixture::SetUp();
    g_log = &log_;
  }
  void TearDown() override {
    board_dev_.reset();
    Zq6400Fixture::TearDown();
    g_board = nullptr;
    g_log = nullptr;
  }
  // The six-channel build's programs and geometry with ExtraLines.
  TTestCamBoard& Start(std::int32_t ExtraLines) {
    traits_ = kZq6400MultiBuild;
    traits_.DmaExtraLines = ExtraLines;
    if (!PlugBoard()) ADD_FAILURE() << "plug";
    board_dev_ = std::make_unique<TTestCamBoard>(traits_);
    g_board = board_dev_.get();
    EXPECT_EQ(board_dev_->Open("ZQ6400Multi0", ""), orOpened);
    return *board_dev_;
  }
  void Frame() {
    const std::size_t before = log_.Count();
    ASSERT_TRUE(model_->DeliverFrame());
    ASSERT_TRUE(log_.WaitCount(before + 1));
  }
  // The pattern sample (x, y) of transfer f.
  std::uint8_t Expected(std::uint32_t x, std::uint32_t y, std::uint32_t f) {
    return model_->PatternAt(x, y, f);
  }

  TCamBoardTraits traits_{};
  std::unique_ptr<TTestCamBoard> board_dev_;
  CallbackLog log_;
};

struct TransferCase {
  std::int32_t extraLines;
  std::int32_t frameFactor;
  std::uint32_t bytes;
};

class CamBoardTransfer : public CamBoardLayer, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(CamBoardTransfer, TheBoardsExtraLinesSizeTheTransfer) {
  const TransferCase& c = GetParam();
  TTestCamBoard& d = Start(c.extraLines);
  d.FrameFactor = c.frameFactor;
  d.PublishShape();
  EXPECT_EQ(d.FrameTransferBytes(), c.bytes);
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  Frame();
  EXPECT_EQ(model_->LastByteCount(), c.bytes);
  // The window's lines reach the host whatever the board sends beyond them.
  const std::uint32_t lines = kHeight >> c.frameFactor;
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < lines; ++y)
    for (std::uint32_t x = 0; x < kWidth; x += 7) wrong += d.dest[y * kWidth + x] != Expected(x, y, 0);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(d.dest[lines * kWidth], 0xCD) << "nothing past the window";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CamBoardTransfer,
    ::testing::Values(TransferCase{1, 0, kWidth * (kHeight + 1)},      // the six-channel board: one line more
                      TransferCase{0, 0, kWidth * kHeight},            // exactly the window
                      TransferCase{1, 1, kWidth * (kHeight + 1) / 2},  // halved by the frame factor
                      TransferCase{0, 1, kWidth * kHeight / 2},
                      TransferCase{-3, 0, kWidth * kHeight}),          // never fewer lines than the window
    [](const ::testing::TestParamInfo<TransferCase>& info) {
      const std::int32_t extra = info.param.extraLines;
      return (extra < 0 ? "less" + std::to_string(-extra) : "extra" + std::to_string(extra)) + "_factor" +
             std::to_string(info.param.frameFactor);
    });

TEST_F(CamBoardLayer, OneFrameStepPerDeliveredFrameOnTheInterruptThread) {
  TTestCamBoard& d = Start(1);
  d.stepSetsShutter = true;
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  for (int f = 1; f <= 4; ++f) {
    Frame();
    ASSERT_TRUE(Eventually([&] { return d.frameSteps.load() == f; })) << f;
  }
  EXPECT_EQ(d.stepsOffThread.load(), 0);
  EXPECT_FALSE(d.stepBeforeCallback.load());
  EXPECT_NEAR(d.Shutter(), 0.02, d.LineTime()) << "the step's exposure was set";
}

TEST_F(CamBoardLayer, NoFrameStepOnTimeOutsOrWithoutACallback) {
  TTestCamBoard& d = Start(1);
  d.InterruptThread->SetIrqEvent(platform::kInvalidHandle);
  ASSERT_TRUE(d.StartCaptureFrame(OnFrame));
  // Four capture times (160 ms) without a frame: a time-out, no step.
  platform::testing::AdvanceClock(200);
  d.HandleInterrupt(258);
  ASSERT_EQ(log_.Statuses(), std::vector<std::int32_t>{kStatusTimeout});
  EXPECT_EQ(d.frameSteps.load(), 0);
  ASSERT_TRUE(model_->DeliverFrame());
  d.HandleInterrupt(10);
  EXPECT_EQ(d.frameSteps.load(), 1);
  // A frame that no callback takes is no delivered frame.
  ASSERT_TRUE(d.StartCaptureFrame(nullptr));
  d.CaptureFrame(nullptr, 0);
  ASSERT_TRUE(model_->DeliverFrame());
  d.HandleInterrupt(10);
  EXPECT_EQ(d.frameSteps.load(), 1);
}

TEST_F(CamBoardLayer, DepthsAndAccumulationFollowTheBuild) {
  TTestCamBoard& d = Start(0);
  // The six-channel build: 8-bit images, weights only.
  EXPECT_TRUE(d.SetImageBits(8));
  EXPECT_FALSE(d.SetImageBits(12));
  EXPECT_EQ(d.ImageBits(), 8);
  EXPECT_FALSE(d.SetAccumMethod(1));
  EXPECT_EQ(d.AccumMethod.load(), 2);
  EXPECT_TRUE(d.SetAccumMethod(2));
  board_dev_.reset();
  // A build with 12-bit images and recursion.
  traits_.ImageDepths = DepthBit(8) | DepthBit(12);
  board_dev_ = std::make_unique<TTestCamBoard>(traits_);
  board_dev_->DeviceInfo.CaptureCaps.RecurseMask = 0x3F;
  EXPECT_TRUE(board_dev_->SetImageBits(12));
  EXPECT_EQ(board_dev_->ImageBits(), 12);
  EXPECT_FALSE(board_dev_->SetImageBits(10));
  EXPECT_EQ(board_dev_->ImageBits(), 12);
  EXPECT_TRUE(board_dev_->SetAccumMethod(1));
  EXPECT_EQ(board_dev_->AccumMethod.load(), 1);
}

}  // namespace
}  // namespace zq::test
