// The 587/589 board model delivers frames through the stored programs: the
// video input writes the capture and strobe windows into the banks the
// programs name, the frame interrupt runs the programs, which start the armed
// lists; the lists' transfers move bank memory into the DMA buffers in the
// layout their transfer word asks for, and the done programs raise the
// flags. Output frames go the other way and the board shows the output bank.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/irqthread.h"
#include "core/kernelprog.h"
#include "core/zqdrvclass.h"
#include "emulator/emulator.h"
#include "emulator/models/capture.h"
#include "emulator/models/vp587board.h"
#include "platform/platform.h"
#include "tests/support/progresswait.h"
#include "tests/vp587_fixture.h"
#include "vp587/vp587device.h"

namespace zq::test {
namespace {

constexpr std::uint32_t kCaptureBank = 2;

// The sample of the model's pattern at (x, y) of a frame, as the buffer holds it.
std::uint32_t SampleIn(const std::uint8_t* buffer, std::uint32_t width, bool twoBytes, std::uint32_t x, std::uint32_t y) {
  if (!twoBytes) return buffer[std::size_t{y} * width + x];
  const std::uint8_t* p = buffer + 2 * (std::size_t{y} * width + x);
  return p[0] | p[1] << 8;
}

// --- A board with hand-stored programs and lists ----------------------------------------------------------------

class Vp587FramesBoard : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    platform::testing::UseManualClock(true, 1000);
    emu::BoardConfig config;
    config.kernelName = "ZQ589VP";
    config.use64 = GetParam();
    config.bufferCount = 2;
    config.bufferSize = 0x10000;
    board = emu::Plug(config);
    ASSERT_NE(board, nullptr);
    model = std::make_shared<emu::Vp587BoardModel>(emu::Vp587Kind::Board589);
    board->SetModel(model);
    driver = std::make_unique<TZqDriverClass>();
    ASSERT_TRUE(driver->Open("ZQ589VP0"));
    ASSERT_TRUE(driver->ClearProgramTable());
    ASSERT_TRUE(driver->SetDmaListAddresses(2, 0x38, 180));
    // As every board's open: the busy bit of the status register, polled
    // every 10 us (10000 ticks of the manual clock's 1 GHz processor).
    ASSERT_TRUE(driver->SetTimerControl(true, true, 0x14, 0x40, 0, 10000));
    // Frame: start the lists; DMA done: answer the capture list's done word.
    driver->BeginProgram(4, 4, 0);
    ASSERT_TRUE(driver->AddCommand(0, 49, 0, 0));
    ASSERT_TRUE(driver->StoreProgram(7));
    driver->BeginProgram(1, 1, 1);
    TProgramOperand g[kProgramOperands] = {{true, 120, 1, 1}, {}, {}, {}};
    driver->SetProgramOperands(g);
    ASSERT_TRUE(driver->AddCommand(120, 128, 0, 0));
    ASSERT_TRUE(driver->StoreProgram(9));
    board->SetVar(180, kCaptureBank);
    std::memset(board->Buffer(0), 0xEE, config.bufferSize);
  }
  void TearDown() override {
    driver.reset();
    model.reset();
    board.reset();
    emu::UnplugAll();
    platform::testing::UseManualClock(false);
  }
  // The library's path to a register, through the model.
  void Write(std::uint32_t offset, std::uint32_t value) { platform::WriteReg(board->RegWindow(), offset, value); }
  std::uint32_t Read(std::uint32_t offset) { return platform::ReadReg(board->RegWindow(), offset); }
  // The capture window the timing registers describe, its input in the capture bank, the engine on.
  void Window(std::uint32_t width, std::uint32_t height, bool interlaced, bool twoBytes) {
    Write(0x60, width - 1);
    Write(0x6C, height - 1);
    Write(0x64, 20);
    Write(0x68, interlaced ? 333 : 20);
    Write(0x3C, kCaptureBank | (twoBytes ? 0x80 : 0));
    Write(0x00, 7);
  }
  void ArmCapture(std::uint32_t word, std::uint32_t line, std::uint32_t bytes, std::uint32_t first,
                  std::uint32_t second) {
    TDmaRegWrite w[kDmaWrites];
    w[0] = {0x04, word, 0};
    w[1] = {0x20, line, 0};
    w[2] = {0x0C, bytes, 0};
    w[3] = {0x24, first, 0};
    w[4] = {0x28, second, 0};
    w[5] = {0x08, static_cast<std::uint32_t>(board->BufferBus(0)), 0};
    ASSERT_TRUE(driver->ResetDmaList(2));
    ASSERT_TRUE(driver->AddDmaEntry(2, 1, w));
    ASSERT_TRUE(driver->ArmDmaList(2, true));
  }

  std::shared_ptr<emu::Board> board;
  std::shared_ptr<emu::Vp587BoardModel> model;
  std::unique_ptr<TZqDriverClass> driver;
};

INSTANTIATE_TEST_SUITE_P(Forms, Vp587FramesBoard, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Form64" : "Form32"; });

TEST_P(Vp587FramesBoard, CaptureTransfersLandInTheLayoutTheirWordAsks) {
  constexpr std::uint32_t W = 48, H = 6;
  struct Case {
    const char* what;
    bool interlaced, twoBytes, lastFirst;
  };
  const Case cases[] = {
      {"progressive", false, false, false},
      {"progressive, last line first", false, false, true},
      {"interlaced", true, false, false},
      {"interlaced, last line first", true, false, true},
      {"progressive, two bytes", false, true, false},
      {"interlaced, two bytes, last line first", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Window(W, H, c.interlaced, c.twoBytes);
    const std::uint32_t S = c.twoBytes ? 2 : 1, B = W * H * S, L = W * S;
    // The capture list as the library builds it for the case.
    const std::uint32_t word = 8 | (c.twoBytes ? 4 : 0) | (c.interlaced ? 16 : 0) | (c.lastFirst ? 32 : 0);
    const std::uint32_t first = c.lastFirst ? B - L : 0;
    const std::uint32_t second = !c.lastFirst ? B / 2 : c.interlaced ? B - L - B / 2 : B - L;
    ArmCapture(word, W, B, first, second);
    const std::uint64_t frame = model->InputFrames();
    const std::uint32_t signals = board->EventSignals();
    board->SetFlag(5, 0);
    model->Step();
    EXPECT_EQ(model->InputFrames(), frame + 1);
    EXPECT_EQ(board->Flag(5), 1u) << "the done program answered the transfer";
    EXPECT_EQ(board->EventSignals(), signals + 1);
    EXPECT_EQ(board->Var(emu::DmaArmVar(2)), 0u);
    for (std::uint32_t y = 0; y < H; ++y) {
      const std::uint32_t frameLine = c.lastFirst ? H - 1 - y : y;
      for (std::uint32_t x = 0; x < W; ++x) {
        const std::uint32_t level = model->LevelAt(x, frameLine, frame);
        ASSERT_EQ(SampleIn(board->Buffer(0), W, c.twoBytes, x, y), c.twoBytes ? level << 4 : level)
            << "buffer line " << y << ", sample " << x;
      }
    }
    EXPECT_EQ(board->Buffer(0)[B], 0xEE) << "nothing past the frame";
  }
}

TEST_P(Vp587FramesBoard, StatisticsAndHistogramFollowThePatternAndTheLevels) {
  Window(40, 4, false, false);
  Write(0xB0, 15);  // strobe window 16 x 2
  Write(0xBC, 1);
  Write(0xA8, 4);
  model->Step();
  // Raw values x + y of frame 0: 0 .. 42 on the capture window, 0 .. 16 on the strobe.
  Write(0x50, 0);
  EXPECT_EQ(Read(0x50), 0u | 42u << 8);
  Write(0xD0, 0);
  std::vector<std::uint32_t> hist(256);
  for (auto& n : hist) n = Read(0xD0);
  EXPECT_EQ(hist[0], 1u);
  EXPECT_EQ(hist[3], 4u) << "x + y = 3 on each of the four lines";
  EXPECT_EQ(hist[42], 1u);
  EXPECT_EQ(hist[43], 0u);
  Write(0x50, 1);
  EXPECT_EQ(Read(0x50), 0u | 16u << 8) << "the strobe channel";

  // A level source (a video input's response) shapes the samples and the statistics.
  model->SetLevelSource([](emu::Board& b) {
    emu::Vp587BoardModel::Levels l{};
    const std::uint32_t offset = b.LoadReg(0x48);
    for (std::uint32_t v = 0; v < 256; ++v) l[v] = static_cast<std::uint8_t>(std::min<std::uint32_t>(v / 2 + offset, 255));
    return l;
  });
  Write(0x48, 30);
  Write(0x50, 0);
  ArmCapture(8, 40, 160, 0, 80);
  model->Step();
  EXPECT_EQ(Read(0x50), (1u / 2 + 30) | (43u / 2 + 30) << 8) << "raw 1 .. 43 in frame 1";
  EXPECT_EQ(board->Buffer(0)[0], 30 + 0);
  EXPECT_EQ(board->Buffer(0)[41], 30 + 1) << "raw 2 at (1, 0) of frame 1";
  EXPECT_EQ(model->LevelAt(1, 0, 1), 31);
}

TEST_P(Vp587FramesBoard, FaultsStopFramesOrLeaveTheTransferUnfinished) {
  Window(32, 2, false, false);
  struct Case {
    const char* what;
    void (*set)(emu::Vp587BoardModel&, bool);
    bool frame;  // the frame interrupt comes
  };
  const Case cases[] = {
      {"no signal", [](emu::Vp587BoardModel& m, bool on) { m.SetNoSignal(on); }, false},
      {"frames withheld", [](emu::Vp587BoardModel& m, bool on) { m.SetWithholdFrames(on); }, false},
      {"transfer never ends", [](emu::Vp587BoardModel& m, bool on) { m.Banks().SetUnfinished(on); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArmCapture(8, 32, 64, 0, 32);
    board->SetFlag(5, 0);
    const std::uint32_t signals = board->EventSignals();
    const std::uint64_t started = board->DmaListsStarted(2);
    c.set(*model, true);
    model->Step();
    EXPECT_EQ(board->EventSignals(), signals + (c.frame ? 1 : 0));
    EXPECT_EQ(board->DmaListsStarted(2), started + (c.frame ? 1 : 0));
    EXPECT_EQ(board->Flag(5), 0u) << "no done interrupt";
    if (c.frame) {
      EXPECT_NE(Read(0x14) & 0x40, 0u) << "the engine stays busy";
    }
    c.set(*model, false);
    model->ClearFaults();
  }
  // Engine off: no frame either.
  Write(0x00, 0);
  const std::uint64_t frames = model->InputFrames();
  model->Step();
  EXPECT_EQ(model->InputFrames(), frames);
}

TEST_P(Vp587FramesBoard, PeriodFollowsTheInputTimingOrIsFixed) {
  Window(32, 2, false, false);
  Write(0x70, 311);           // 312 lines
  Write(0x94, 59 * 64 - 1);   // of 64 us
  EXPECT_EQ(model->Source().Period(), 20u);
  model->Source().RunWithClock();
  platform::testing::AdvanceClock(19);
  EXPECT_EQ(model->InputFrames(), 0u);
  platform::testing::AdvanceClock(1);
  EXPECT_EQ(model->InputFrames(), 1u);
  platform::testing::AdvanceClock(40);
  EXPECT_EQ(model->InputFrames(), 3u);
  model->SetFramePeriod(7);
  Write(0x70, 624);
  EXPECT_EQ(model->Source().Period(), 7u) << "a fixed period ignores the timing";
  model->FollowTiming(true);
  EXPECT_EQ(model->Source().Period(), 40u);
  model->Source().RunOnRequest();
}

// --- A device of a build in its capture modes ----------------------------------------------------------------

struct Seen {
  std::vector<std::int32_t> status;
};
Seen g_capture, g_strobe, g_out;
void ZQ_STDCALL OnCapture(std::int32_t s, std::int32_t, std::uint8_t&) { g_capture.status.push_back(s); }
void ZQ_STDCALL OnStrobe(std::int32_t s, std::int32_t, std::uint8_t&) { g_strobe.status.push_back(s); }
void ZQ_STDCALL OnOut(std::int32_t s, std::int32_t, std::uint8_t&) { g_out.status.push_back(s); }

class Vp587FramesDevice : public ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    g_capture = g_strobe = g_out = {};
  }
  // An open device whose handler only the test calls.
  vp587::TZqVp587Device& Open(const vp587::TVp587Traits& t) {
    auto& d = OpenHandledByTest(board_, t);
    return d;
  }
  std::uint8_t* Buffer(vp587::TZqVp587Device& d, std::uint32_t i) {
    return static_cast<std::uint8_t*>(d.DmaBuffer[i].load());
  }
  // Buffer i holds frame f of the model's pattern over a W x H window.
  ::testing::AssertionResult HoldsFrame(const std::uint8_t* p, std::uint32_t w, std::uint32_t h, std::uint64_t f) {
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        if (p[std::size_t{y} * w + x] != board_.model->LevelAt(x, y, f))
          return ::testing::AssertionFailure() << "sample (" << x << ", " << y << ") of frame " << f;
    return ::testing::AssertionSuccess();
  }

  Vp587Board board_;
};

TEST_F(Vp587FramesDevice, CaptureFramesComeThroughTheModeOnePrograms) {
  auto& d = Open(vp587::kZq587vpClock);
  d.SetWidth(64);
  d.SetHeight(8);
  ASSERT_TRUE(d.SetCaptureMode(1));
  const std::uint32_t W = d.InWindow.Width, H = d.InWindow.Height;
  ASSERT_EQ(W, 64u);
  ASSERT_EQ(H, 8u);
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));

  // Frame 0: the capture start program moves the banks on; the idle DMA
  // start brings the bank the input just wrote into buffer 0.
  board_.model->Step();
  EXPECT_EQ(board_.board->Var(144), 1u);
  EXPECT_EQ(board_.board->Var(180), 0u) << "the capture DMA bank: the bank just filled";
  EXPECT_EQ(board_.board->Var(176), 1u) << "the input writes the other bank next";
  EXPECT_EQ(board_.board->LoadReg(0x3C) & 7, 1u);
  EXPECT_EQ(board_.board->Flag(5), 1u);
  EXPECT_TRUE(HoldsFrame(Buffer(d, 0), W, H, 0));
  d.HandleInterrupt(10);
  ASSERT_EQ(g_capture.status, std::vector<std::int32_t>{0});
  std::vector<std::uint8_t> copy(W * H);
  ASSERT_TRUE(d.CaptureFrame(copy.data(), 0));
  EXPECT_TRUE(HoldsFrame(copy.data(), W, H, 0));

  // Frame 1: the capture frame program stamps, counts and copies the
  // statistics; the list re-armed for buffer 1 brings bank 1.
  const std::uint32_t count = board_.board->Var(304);
  platform::testing::AdvanceClock(40);
  board_.model->Step();
  EXPECT_EQ(board_.board->Var(180), 1u);
  EXPECT_EQ(board_.board->Var(176), 0u);
  EXPECT_EQ(board_.board->LoadReg(0x3C) & 7, 0u);
  EXPECT_TRUE(HoldsFrame(Buffer(d, 1), W, H, 1));
  EXPECT_EQ(board_.board->Var(304), count + 1);
  EXPECT_EQ(board_.board->Var64(272), emu::ClockTsc());
  EXPECT_EQ(board_.board->Var(156), board_.model->MinMax(0));
  EXPECT_EQ(board_.board->Var(156), 1u | (1u + 63 + 7) << 8);
  EXPECT_EQ(board_.board->Var(72), zq::ChannelMark);
  const auto hist = board_.model->Histogram(0);
  EXPECT_EQ(std::memcmp(board_.board->HistArea(), hist.data(), 1024), 0);
  d.HandleInterrupt(10);
  ASSERT_EQ(g_capture.status.size(), 2u);
  EXPECT_EQ(d.MinValue.load(), 0) << "not copied before CaptureFrame";
  ASSERT_TRUE(d.CaptureFrame(copy.data(), 0));
  EXPECT_TRUE(HoldsFrame(copy.data(), W, H, 1));
  EXPECT_EQ(d.MinValue.load(), 1);
  EXPECT_EQ(d.MaxValue.load(), 71);

  // Frame 2 into buffer 0 (re-armed by the copy); then, not re-armed, the
  // capture idle program leaves the bank words and no flag comes.
  board_.model->Step();
  EXPECT_EQ(board_.board->Var(180), 0u);
  EXPECT_TRUE(HoldsFrame(Buffer(d, 0), W, H, 2));
  board_.board->SetFlag(5, 0);
  std::memset(Buffer(d, 1), 0xEE, W * H);
  board_.model->Step();
  EXPECT_EQ(board_.board->Var(180), 0u);
  EXPECT_EQ(board_.board->Var(176), 1u);
  EXPECT_EQ(board_.board->Flag(5), 0u);
  EXPECT_EQ(Buffer(d, 1)[0], 0xEE);
  EXPECT_EQ(board_.board->DmaListsStarted(2), 3u);
}

TEST_F(Vp587FramesDevice, StrobeFramesFollowTheCaptureOnTheDmaDoneInterrupt) {
  auto& d = Open(vp587::kZq587vpClock);
  d.SetWidth(64);
  d.SetHeight(8);
  d.SetWidthStb(32);
  d.SetHeightStb(4);
  ASSERT_TRUE(d.SetCaptureMode(2));
  const std::uint32_t WS = d.StbWindow.Width, HS = d.StbWindow.Height;
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  ASSERT_TRUE(d.StartCaptureStrobe(&OnStrobe));
  board_.model->Step();
  EXPECT_EQ(board_.board->Flag(5), 1u);
  EXPECT_EQ(board_.board->Flag(9), 1u);
  EXPECT_EQ(board_.board->DmaListsStarted(2), 1u);
  EXPECT_EQ(board_.board->DmaListsStarted(3), 1u) << "started by the DMA start program after the capture's";
  EXPECT_EQ(board_.board->Var(200), 4u) << "the strobe DMA bank";
  EXPECT_EQ(board_.board->Var(196), 5u);
  EXPECT_EQ(board_.board->LoadReg(0xA8) & 7, 5u);
  EXPECT_TRUE(HoldsFrame(Buffer(d, 0), 64, 8, 0));
  d.HandleInterrupt(10);
  EXPECT_EQ(g_capture.status, std::vector<std::int32_t>{0});
  EXPECT_EQ(g_strobe.status, std::vector<std::int32_t>{0});
  // The strobe start program took a bank the strobe window had not filled
  // yet; from the next frame on the strobe bank holds its window.
  ASSERT_TRUE(d.CaptureFrame(nullptr, 0));
  ASSERT_TRUE(d.CaptureStrobe(nullptr, 0));
  board_.model->Step();
  EXPECT_EQ(board_.board->Var(200), 5u);
  EXPECT_EQ(board_.board->Var(196), 4u);
  EXPECT_EQ(board_.board->Flag(9), 1u);
  EXPECT_TRUE(HoldsFrame(Buffer(d, static_cast<std::uint32_t>(d.DmaIndexStb.load())), WS, HS, 1));
  EXPECT_TRUE(HoldsFrame(Buffer(d, static_cast<std::uint32_t>(d.DmaIndex.load())), 64, 8, 1));
}

TEST_F(Vp587FramesDevice, K30StrobeRunsOnChannelOneBeforeTheCapture) {
  auto& d = Open(vp587::kZq587k30);
  ASSERT_TRUE(d.SetCaptureMode(2));
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  ASSERT_TRUE(d.StartCaptureStrobe(&OnStrobe));
  board_.board->ClearWriteLog();
  board_.model->Step();
  EXPECT_EQ(board_.board->DmaListsStarted(1), 1u);
  EXPECT_EQ(board_.board->DmaListsStarted(2), 1u);
  EXPECT_EQ(board_.board->Flag(5), 1u);
  EXPECT_EQ(board_.board->Flag(9), 1u);
  EXPECT_EQ(board_.board->Var(116), 0u) << "the strobe done program consumed channel 1's done word";
  EXPECT_EQ(board_.board->Var(120), 0u);
  // The engine took the strobe list first: its bank register write comes first.
  std::vector<std::uint32_t> banks;
  for (const emu::RegAccess& a : board_.board->WriteLog())
    if (a.kernel && a.offset == 0x38) banks.push_back(a.value);
  EXPECT_EQ(banks, (std::vector<std::uint32_t>{board_.board->Var(200), board_.board->Var(180)}));
}

TEST_F(Vp587FramesDevice, Zq589SyncPulseRisesAndFallsOnThePortAtTheFrame) {
  auto& d = Open(vp587::kZq589vp);
  ASSERT_TRUE(d.SetIoDirection(0xF));
  ASSERT_TRUE(d.SetCaptureMode(1));
  ASSERT_TRUE(d.OutSyncPulse(2, 1));  // one pulse on line 2
  ASSERT_EQ(board_.board->Var(308), 2u);
  const auto portWrites = [this] {
    std::vector<std::uint32_t> v;
    for (const emu::RegAccess& a : board_.board->WriteLog())
      if (a.kernel && a.offset == 0x18) v.push_back(a.value & 0xF);
    board_.board->ClearWriteLog();
    return v;
  };
  portWrites();
  board_.model->Step();
  EXPECT_EQ(portWrites(), (std::vector<std::uint32_t>{2, 0})) << "the capture start program raises it, slot 14 ends it";
  EXPECT_EQ(board_.board->Var(308), 0u) << "a single pulse is used once";
  EXPECT_EQ(board_.model->PortOutputs() & 2, 0u);
  board_.model->Step();
  EXPECT_EQ(portWrites(), (std::vector<std::uint32_t>{0, 0}));
}

TEST_F(Vp587FramesDevice, OutputFramesReachTheBankTheBoardShowsNext) {
  auto& d = Open(vp587::kZq589vp);
  d.SetWidthOut(64);
  d.SetHeightOut(4);
  ASSERT_TRUE(d.SetCaptureMode(8));
  const std::uint32_t W = d.OutWindow.Width, H = d.OutWindow.Height;
  ASSERT_EQ(W * H, 256u);
  ASSERT_TRUE(d.StartOutFrame(&OnOut));
  // The output start moves the buffer's last 16 bytes into board memory.
  const std::uint32_t size = d.Driver->DriverInfo.BufferSize;
  std::vector<std::uint8_t> image(W * H);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::uint8_t* out = Buffer(d, static_cast<std::uint32_t>(d.DmaIndexOut.load()));
  std::memset(out + size - 16, 0x5A, 16);
  d.OutFrame(image.data());
  const std::uint32_t startBank = board_.board->LoadReg(0x38) & 7;
  EXPECT_EQ(board_.model->Banks().Bank(startBank)[size - 1], 0x5A);

  // Output frame 1: the request is answered (flag), the banks move on and
  // the list brings the image into the output DMA bank 0.
  board_.model->Step();
  EXPECT_EQ(board_.board->Flag(17), 1u);
  EXPECT_EQ(board_.model->ShownBank(), 1u);
  EXPECT_EQ(board_.board->Var(192), 0u);
  // An interlaced output keeps its two fields one after the other in the bank.
  const std::vector<std::uint8_t> bank0 = board_.model->Banks().Bank(0);
  const bool interlaced = d.OutWindow.Interlace != 0;
  for (std::uint32_t y = 0; y < H; ++y) {
    const std::uint32_t at = !interlaced ? y : y % 2 == 0 ? y / 2 : H / 2 + y / 2;
    EXPECT_TRUE(std::equal(image.begin() + y * W, image.begin() + (y + 1) * W, bank0.begin() + at * W)) << "line " << y;
  }
  EXPECT_EQ(board_.board->Var(112), 1u) << "the finished output transfer requests the next frame";
  d.HandleInterrupt(10);
  EXPECT_EQ(g_out.status, std::vector<std::int32_t>{0});

  // Output frame 2: the board shows the bank the image went to.
  board_.board->SetFlag(17, 0);
  board_.model->Step();
  EXPECT_EQ(board_.model->ShownBank(), 0u);
  EXPECT_EQ(board_.board->Flag(17), 1u);
  EXPECT_EQ(board_.model->OutputFrames(), 2u);
}

TEST_F(Vp587FramesDevice, OutputRectangleLandsInItsPlaceOfTheBank) {
  auto& d = Open(vp587::kZq589vp);
  d.SetWidthOut(64);
  d.SetHeightOut(8);
  ASSERT_TRUE(d.SetCaptureMode(8));
  const std::uint32_t W = d.OutWindow.Width, H = d.OutWindow.Height;
  ASSERT_TRUE(d.StartOutFrame(&OnOut));
  constexpr std::uint32_t kLeft = 16, kTop = 2, kW = 32, kH = 4;
  std::vector<std::uint8_t> rect(kW * kH);
  for (std::size_t i = 0; i < rect.size(); ++i) rect[i] = static_cast<std::uint8_t>(i + 1);
  board_.model->Banks().FillBank(0, 0, std::vector<std::uint8_t>(W * H, 0xEE));
  ASSERT_TRUE(d.OutRect(rect.data(), kLeft, kTop, kW, kH));
  ASSERT_TRUE(d.OutRect(nullptr, 0, 0, 0, 0));
  board_.model->Step();
  ASSERT_EQ(board_.board->Var(192), 0u) << "the output DMA bank";
  const std::vector<std::uint8_t> bank = board_.model->Banks().Bank(0);
  const bool interlaced = d.OutWindow.Interlace != 0;
  for (std::uint32_t y = 0; y < H; ++y) {
    const std::uint32_t at = !interlaced ? y : y % 2 == 0 ? y / 2 : H / 2 + y / 2;
    for (std::uint32_t x = 0; x < W; ++x) {
      const bool inside = y >= kTop && y < kTop + kH && x >= kLeft && x < kLeft + kW;
      const std::uint8_t want = inside ? rect[(y - kTop) * kW + (x - kLeft)] : 0xEE;
      ASSERT_EQ(bank[at * W + x], want) << "(" << x << ", " << y << ")";
    }
  }
}

// --- Free-running, with the device's own interrupt thread --------------------------------------------------------

// What the host's callback saw: the frame it copied matched the pattern of
// the frame the board had just written.
struct Host {
  std::mutex mu;
  std::condition_variable cv;
  vp587::TZqVp587Device* device = nullptr;
  std::shared_ptr<emu::Vp587BoardModel> model;
  std::uint32_t width = 0, height = 0;
  std::uint32_t calls = 0, matching = 0;
  std::vector<std::int32_t> status;
};
Host g_host;

void ZQ_STDCALL OnHostFrame(std::int32_t s, std::int32_t, std::uint8_t&) {
  std::vector<std::uint8_t> copy(std::size_t{g_host.width} * g_host.height);
  g_host.device->CaptureFrame(copy.data(), 0);
  const std::uint64_t frame = g_host.model->InputFrames() - 1;
  bool same = true;
  for (std::uint32_t y = 0; y < g_host.height && same; ++y)
    for (std::uint32_t x = 0; x < g_host.width && same; ++x)
      same = copy[std::size_t{y} * g_host.width + x] == g_host.model->LevelAt(x, y, frame);
  {
    std::lock_guard lk(g_host.mu);
    ++g_host.calls;
    g_host.matching += same ? 1 : 0;
    g_host.status.push_back(s);
  }
  g_host.cv.notify_all();
}

TEST_F(Vp587FramesDevice, FreeRunningFramesReachTheHostOnTheInterruptThread) {
  board_ = PlugVp587(vp587::kZq589vp, 0, 2);
  auto& d = static_cast<vp587::TZqVp587Device&>(Make(vp587::kZq589vp));
  ASSERT_EQ(d.Open("ZQ589VP0", ""), orOpened);
  d.SetWidth(64);
  d.SetHeight(8);
  ASSERT_TRUE(d.SetCaptureMode(1));
  g_host.device = &d;
  g_host.model = board_.model;
  g_host.width = static_cast<std::uint32_t>(d.InWindow.Width);
  g_host.height = static_cast<std::uint32_t>(d.InWindow.Height);
  const std::uint32_t period = board_.model->Source().Period();
  EXPECT_NEAR(period, d.TimeFrame() * 1000, 1.0) << "the period of the signal the library set";
  board_.model->Source().RunWithClock();
  ASSERT_TRUE(d.StartCaptureFrame(&OnHostFrame));
  for (std::uint32_t n = 1; n <= 4; ++n) {
    platform::testing::AdvanceClock(period);
    std::unique_lock lk(g_host.mu);
    ASSERT_TRUE(WaitUntil(lk, g_host.cv, [n] { return g_host.calls >= n; })) << "frame " << n;
  }
  board_.model->Source().RunOnRequest();
  d.StartCaptureFrame(nullptr);
  std::lock_guard lk(g_host.mu);
  EXPECT_EQ(g_host.matching, g_host.calls);
  EXPECT_EQ(g_host.status, std::vector<std::int32_t>(g_host.calls, 0));
  g_host.device = nullptr;
  g_host.model.reset();
}

}  // namespace
}  // namespace zq::test
