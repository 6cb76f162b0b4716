// zq563vp_line, the 563 as a line-scan capture device: its signal rules and
// window fits as tables of cases, its timing registers, its mode 1 programs
// byte for byte (written out from the mode table), the modes it refuses, and
// blocks of long lines captured end to end on its default emulated board,
// both through the device and through the library's exports, with their
// time-outs. Frames follow the emulator's clock; nothing sleeps for them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/shared_word.h"
#include "core/tvsignal.h"
#include "core/zqdrvclass.h"
#include "emulator/boardkinds.h"
#include "tests/support/library.h"
#include "tests/support/programtable.h"
#include "tests/support/progresswait.h"
#include "tests/vp5xx_fixture.h"
#include "vp5xx/vp5xxline.h"

namespace zq::test {
namespace {

using namespace progtable;
using vp5xx::kZq563vpLine;

// The default line signal: 8192 samples in 759 us, blocks of 128 lines.
constexpr TTvSignal kLine{0, 759000, 8192, 128, 6144, 128, 0, 0, 0, 0};

// Takes the signal by value, applies the change to that copy and returns it, so kLine stays the
// same and every case starts from the default signal.
TTvSignal Changed(TTvSignal s, void (*change)(TTvSignal&)) {
  change(s);
  return s;
}

// What the capture callback was told.
struct Calls {
  // One entry per callback, in the order the calls came: a test counts blocks with size() and
  // reads the latest status with back().
  std::vector<std::int32_t> status;
};
// This is a global because OnBlock is a plain ZQ_STDCALL function pointer and cannot capture
// anything. LineCapture::SetUp empties it before each capture test.
Calls g_calls;
// Records only the status. It leaves the continue flag as the device passed it, so capture goes on
// block after block.
void ZQ_STDCALL OnBlock(std::int32_t s, std::int32_t, std::uint8_t&) { g_calls.status.push_back(s); }

class LineTest : public Vp5xxTest {
 protected:
  // Opens the line build on board_. The IRQ event is set to the invalid handle and the soft
  // trigger to null, so the thread gets no interrupt this way; the capture tests call
  // HandleInterrupt themselves, as Block does.
  vp5xx::TZqVp5xxDevice& Open() {
    auto& d = OpenOn(board_, kZq563vpLine);
    d.InterruptThread->SetIrqEvent(platform::kInvalidHandle);
    d.InterruptThread->SetSoftTrigger(nullptr);
    return d;
  }
  emu::Board& B() const { return *board_.board; }
  // B() dereferences board_.board, so it only works after Open or PlugVp5xx has filled this in.
  Vp5xxBoard board_;
};

// --- Identity and defaults ------------------------------------------------------------------

TEST_F(LineTest, OpensWithTheLineSignalAndItsWindow) {
  auto& d = Open();
  EXPECT_NE(dynamic_cast<vp5xx::TZq563LineDevice*>(&d), nullptr);
  EXPECT_EQ(d.CaptureMode(), 0);
  EXPECT_EQ(d.InSignal.LinePeriod, 759000u);
  EXPECT_EQ(d.InSignal.LenLine, 8192);
  EXPECT_EQ(d.InSignal.LinesPerFrame, 128);
  EXPECT_EQ(d.InSignal.Interlace, 0);
  // The default window takes 6144 of the 8192 samples in the line, starting from sample 0.
  EXPECT_EQ(d.Width(), 6144);
  EXPECT_EQ(d.Height(), 128);
  EXPECT_EQ(d.Left(), 0);
  EXPECT_EQ(d.InWindow.LenLine, 8192);
  // With a tolerance of 0, the window's line length can only be the signal's own 8192.
  EXPECT_EQ(d.LenLineTolerance, 0);
  // A block lasts LinePeriod × lines: 759000 ns × 128 = 97.152 ms, which is 0.097152 s.
  EXPECT_NEAR(d.TimeFrame(), 0.097152f, 1e-7f);
}

// --- SetInSignal ----------------------------------------------------------------------------

struct SignalCase {
  const char* name;
  TTvSignal signal;
  bool accepted;
};

class LineSignals : public LineTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(LineSignals, AcceptOnlyProgressiveFullHeightBlocksWithinTheLimits) {
  auto& d = Open();
  // Something else first, so that a refusal shows it changed nothing.
  const TTvSignal before = Changed(kLine, [](TTvSignal& s) { s.LinesPerFrame = s.Height = 64; s.Width = 4096; });
  ASSERT_TRUE(d.SetInSignal(before));
  // The window fitted to `before`. A refused signal must leave this window unchanged.
  const TTvSignal window = d.InWindow;
  EXPECT_EQ(d.SetInSignal(GetParam().signal), GetParam().accepted);
  const TTvSignal want = GetParam().accepted ? GetParam().signal : before;
  EXPECT_TRUE(SameSignal(d.InSignal, want));
  if (GetParam().accepted) {
    // On acceptance the height limits collapse to the block: a 128-line signal gives both
    // HeightMin and HeightMax 128.
    EXPECT_EQ(d.InLimits.HeightMin, want.LinesPerFrame);
    EXPECT_EQ(d.InLimits.HeightMax, want.LinesPerFrame);
    EXPECT_EQ(d.InFields, 1);
    // For example, LongestLinePeriod gives 1000000 ns × 1e-9 × 128 = 0.128 s.
    EXPECT_NEAR(d.TimeFrame(), want.LinePeriod * 1e-9 * want.LinesPerFrame, 1e-6);
  } else {
    EXPECT_TRUE(SameSignal(d.InWindow, window));
    // After a refusal the limit still comes from `before`, which has 64 lines.
    EXPECT_EQ(d.InLimits.HeightMax, 64);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineSignals,
    ::testing::Values(
        SignalCase{"Default10_79MHz", kLine, true},
        SignalCase{"Clock81_9MHz", Changed(kLine, [](TTvSignal& s) { s.LinePeriod = 100000; }), false},
        SignalCase{"LongestLinePeriod", Changed(kLine, [](TTvSignal& s) { s.LinePeriod = 1000000; }), true},
        SignalCase{"LinePeriodPastTheLongest", Changed(kLine, [](TTvSignal& s) { s.LinePeriod = 1000001; }), false},
        SignalCase{"ShortestLinePeriod",
                   Changed(kLine, [](TTvSignal& s) { s.LinePeriod = 60000; s.LenLine = 2048; s.Width = 2048; }), true},
        SignalCase{"LinePeriodBelowTheShortest",
                   Changed(kLine, [](TTvSignal& s) { s.LinePeriod = 59999; s.LenLine = 2048; s.Width = 2048; }), false},
        // 2400 samples in 60 us are 40 MHz exactly; one more is past it.
        SignalCase{"Clock40MHz",
                   Changed(kLine, [](TTvSignal& s) { s.LinePeriod = 60000; s.LenLine = 2400; s.Width = 2048; }), true},
        SignalCase{"ClockPast40MHz",
                   Changed(kLine, [](TTvSignal& s) { s.LinePeriod = 60000; s.LenLine = 2401; s.Width = 2048; }), false},
        SignalCase{"ClockBelow4MHz",
                   Changed(kLine, [](TTvSignal& s) { s.LinePeriod = 1000000; s.LenLine = 2048; s.Width = 2048; }), false},
        SignalCase{"Interlaced", Changed(kLine, [](TTvSignal& s) { s.Interlace = -1; }), false},
        SignalCase{"TopNotZero", Changed(kLine, [](TTvSignal& s) { s.Top = 2; }), false},
        SignalCase{"HeightBelowTheBlock", Changed(kLine, [](TTvSignal& s) { s.Height = 64; }), false},
        SignalCase{"OddHeight", Changed(kLine, [](TTvSignal& s) { s.Height = s.LinesPerFrame = 127; }), false},
        SignalCase{"SmallestBlock", Changed(kLine, [](TTvSignal& s) { s.Height = s.LinesPerFrame = 32; }), true},
        SignalCase{"BlockBelowTheSmallest", Changed(kLine, [](TTvSignal& s) { s.Height = s.LinesPerFrame = 30; }), false},
        SignalCase{"BlockPastTheLargest", Changed(kLine, [](TTvSignal& s) { s.Height = s.LinesPerFrame = 130; }), false},
        SignalCase{"WindowPastTheLine", Changed(kLine, [](TTvSignal& s) { s.Left = 2049; }), false},
        SignalCase{"WindowToTheLineEnd", Changed(kLine, [](TTvSignal& s) { s.Left = 2048; }), true},
        SignalCase{"NarrowWindow", Changed(kLine, [](TTvSignal& s) { s.Width = 500; }), false},
        SignalCase{"NoLinePeriod", Changed(kLine, [](TTvSignal& s) { s.LinePeriod = 0; }), false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Windows ---------------------------------------------------------------------------------

struct WindowCase {
  const char* name;
  void (*change)(vp5xx::TZqVp5xxDevice&);
  // `change` is applied to a freshly opened default device. The remaining fields are the geometry
  // expected afterwards.
  std::int32_t lenLine, width, left, height, top;
};

class LineWindows : public LineTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(LineWindows, FitTheLineAndTheBlock) {
  auto& d = Open();
  const WindowCase& c = GetParam();
  // Only the change is applied. Every expectation below compares against the device's own fitted
  // state, not against what the setter was given.
  c.change(d);
  EXPECT_EQ(d.InWindow.LenLine, c.lenLine);
  EXPECT_EQ(d.Width(), c.width);
  EXPECT_EQ(d.Left(), c.left);
  EXPECT_EQ(d.Height(), c.height);
  EXPECT_EQ(d.Top(), c.top);
  // The strobe window is the capture window, each limit pinned to it.
  EXPECT_EQ(d.StbWindow.Width, d.InWindow.Width);
  EXPECT_EQ(d.StbWindow.Left, d.InWindow.Left);
  EXPECT_EQ(d.StbWindow.Height, d.InWindow.Height);
  EXPECT_EQ(d.StbWindow.Top, 0);
  EXPECT_EQ(d.StbLimits.WidthMin, d.StbLimits.WidthMax);
  EXPECT_EQ(d.StbLimits.LeftMin, d.StbLimits.LeftMax);
  EXPECT_EQ(d.StbLimits.HeightMin, d.StbLimits.HeightMax);
  EXPECT_EQ(d.StbLimits.TopMax, 0);
  // What the interrupt thread copies is the fitted window.
  const auto fitted = d.FittedWindows();
  EXPECT_TRUE(SameSignal(fitted.In, d.InWindow));
  EXPECT_TRUE(SameSignal(fitted.Stb, d.StbWindow));
}

// From the default 8192-sample line with a 6144 window: 6150 comes down to 6144, 100 goes up to
// 512, and 9000 is held to 8192. Left 5000 is held to 8192 − 6144 = 2048, and −3 becomes 0. Height
// stays the 128-line block and Top stays 0. A 2048-sample line holds a requested width of 3000 to
// 2048.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineWindows,
    ::testing::Values(
        WindowCase{"WidthRoundedDown", [](vp5xx::TZqVp5xxDevice& d) { d.SetWidth(6150); }, 8192, 6144, 0, 128, 0},
        WindowCase{"WidthRaisedTo512", [](vp5xx::TZqVp5xxDevice& d) { d.SetWidth(100); }, 8192, 512, 0, 128, 0},
        WindowCase{"WidthHeldToTheLine", [](vp5xx::TZqVp5xxDevice& d) { d.SetWidth(9000); }, 8192, 8192, 0, 128, 0},
        WindowCase{"LeftToTheLineEnd", [](vp5xx::TZqVp5xxDevice& d) { d.SetLeft(5000); }, 8192, 6144, 2048, 128, 0},
        WindowCase{"LeftZero", [](vp5xx::TZqVp5xxDevice& d) { d.SetLeft(-3); }, 8192, 6144, 0, 128, 0},
        WindowCase{"HeightIsTheBlock", [](vp5xx::TZqVp5xxDevice& d) { d.SetHeight(64); }, 8192, 6144, 0, 128, 0},
        WindowCase{"TopStaysZero", [](vp5xx::TZqVp5xxDevice& d) { d.SetTop(10); }, 8192, 6144, 0, 128, 0},
        // Tolerance 0: the line length band is the signal's own length.
        WindowCase{"LenLineClampedBack", [](vp5xx::TZqVp5xxDevice& d) { d.SetLenLine(4096); }, 8192, 6144, 0, 128, 0},
        WindowCase{"WiderWindowOnALongLine",
                   [](vp5xx::TZqVp5xxDevice& d) {
                     // ASSERT_TRUE works here because the lambda returns void. A failure only
                     // leaves the lambda; the expectations after c.change(d) still run.
                     ASSERT_TRUE(d.SetInSignal(Changed(kLine, [](TTvSignal& s) { s.LinePeriod = 1000000; s.Width = 8192; })));
                   },
                   8192, 8192, 0, 128, 0},
        WindowCase{"ShortLineHoldsTheWidth",
                   [](vp5xx::TZqVp5xxDevice& d) {
                     ASSERT_TRUE(d.SetInSignal(
                         Changed(kLine, [](TTvSignal& s) { s.LinePeriod = 60000; s.LenLine = 2048; s.Width = 2048; })));
                     d.SetWidth(3000);
                   },
                   2048, 2048, 0, 128, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineTest, TimingRegistersCountFromTheLineAndBlockStart) {
  auto& d = Open();
  // Clearing the log first means only the writes from this SetInSignal and FlushRegs are
  // inspected.
  B().ClearWriteLog();
  ASSERT_TRUE(d.SetInSignal(Changed(kLine, [](TTvSignal& s) { s.Left = 100; s.Height = s.LinesPerFrame = 64; })));
  d.FlushRegs();
  // The values count from 0. 64 lines give 63 in both 0x70 and 0x6C. The left edge of 100 goes to
  // 0x5C. The 6144 width gives 6143 and the 8192-sample line gives 8191. Top 0 goes to 0x64 and
  // 0x68.
  const std::pair<std::uint32_t, std::uint32_t> want[] = {{0x70, 63}, {0x6C, 63}, {0x64, 0},    {0x68, 0},
                                                          {0x5C, 100}, {0x60, 6143}, {0x58, 8191}};
  for (const auto& [reg, value] : want) {
    SCOPED_TRACE(reg);
    const auto writes = WritesTo(B(), reg);
    ASSERT_FALSE(writes.empty());
    // A register may be written more than once, so only the last write, the one the board keeps,
    // is checked.
    EXPECT_EQ(writes.back(), value);
  }
  // No control word, no line period: the camera sets the lines.
  EXPECT_TRUE(WritesTo(B(), 0x54).empty());
  EXPECT_TRUE(WritesTo(B(), 0x84).empty());
}

TEST_F(LineTest, TheOutputFollowsTheInputAndSaysFalse) {
  auto& d = Open();
  ASSERT_TRUE(d.SetInSignal(Changed(kLine, [](TTvSignal& s) { s.LinePeriod = 500000; s.LenLine = 4096; s.Width = 4096; })));
  // An interlaced signal unlike the input, so that a follow-the-input result can be told apart
  // from an accepted one.
  const TTvSignal other{-1, 64000, 944, 625, 768, 576, 158, 22, 0, 0};
  EXPECT_FALSE(d.SetOutSignal(other));
  EXPECT_TRUE(SameSignal(d.OutSignal, d.InSignal));
  // Only LinePeriod, LenLine and Width were changed, so the block is still 128 lines and the
  // output height limits are pinned to it.
  EXPECT_EQ(d.OutLimits.HeightMin, 128);
  EXPECT_EQ(d.OutLimits.HeightMax, 128);
  // Four samples kept at each end of an output line, from line 0.
  EXPECT_EQ(d.OutWindow.Width, 4080);
  EXPECT_EQ(d.OutWindow.Left, 4);
  EXPECT_EQ(d.OutWindow.Top, 0);
  EXPECT_EQ(d.OutLimits.TopMax, 0);
  EXPECT_FLOAT_EQ(d.TimeFrameOut(), d.TimeFrame());
}

TEST_F(LineTest, NoPortsNoPulsesNoSwitchedInput) {
  auto& d = Open();
  B().ClearWriteLog();
  // Only input 1 exists. It is accepted without any write to 0x44, while input 2 is refused.
  EXPECT_TRUE(d.SetVideoIn(1));
  EXPECT_FALSE(d.SetVideoIn(2));
  d.FlushRegs();
  EXPECT_TRUE(WritesTo(B(), 0x44).empty());
  EXPECT_FALSE(d.SetIoDirection(1));
  EXPECT_EQ(d.IoDirection, 0);
  EXPECT_TRUE(d.SetIoDirection(0));
  // A pulse wait is refused and stores no callback. PulseCallback stays null.
  EXPECT_FALSE(d.WaitPulse(1, 1, 100, 0, &OnBlock));
  EXPECT_EQ(d.PulseCallback.Get(), nullptr);
}

// --- Modes and programs ---------------------------------------------------------------------

const Cmds kInputBank = {{70, 0x3C, 0x100, 0}, {33, 0x3C, 176, 0}};
const Cmds kStart = {{49, 0, 0, 0}};

// Mode 1 of the line build as its table gives it.
Progs LineMode1() {
  // A register group that LineMode1 puts in slots 0, 1 and 7.
  const Group idle = Reg(0x14, 0x40, 0);
  Progs p;
  // Only slots 0, 1, 2, 7, 8 and 9 are filled. Compared with Mode1 in the programs test, slot 1
  // carries `idle` instead of a frame group, no command block follows kInputBank, and slots 3 and
  // 14 are left empty.
  p[0] = With(4, 0, {idle}, {{41, 0, 0, 0}, {130, 256, 1, 0}});
  p[1] = With(4, 0, {idle, Var(144, 1, 1), Var(88, 8, 8)},
              Cmds{{53, 272, 0, 0}, {5, 128, 0x14, 0}, {134, 128, 3, 0}, {129, 180, 128, 0}, {5, 156, 0x50, 0},
                   {128, 72, CM, 0}, {130, 304, 1, 0}} +
                  kInputBank);
  p[2] = With(4, 0, {Var(144, 1, 0)}, Cmds{{128, 144, 1, 0}} + kInputBank);
  p[7] = With(4, 0, {idle}, kStart);
  p[8] = Bare(1, kStart);
  p[9] = With(1, 1, {Var(120, 1, 1)}, {{128, 120, 0, 0}});
  return p;
}

class LinePrograms : public LineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LinePrograms, ModeOneStoresItsProgramsByteForByte) {
  const bool form64 = GetParam();
  // Plugs a fresh board instead of calling Open(). SetUse64 has to happen before the device opens,
  // because the driver takes its record form from the board at Open, as the assertion on
  // Driver->Use64 checks.
  board_ = PlugVp5xx(kZq563vpLine);
  ASSERT_TRUE(B().SetUse64(form64));
  auto& d = static_cast<vp5xx::TZqVp5xxDevice&>(Keep(vp5xx::CreateDevice(kZq563vpLine)));
  ASSERT_EQ(d.Open(BoardName(kZq563vpLine).c_str(), ""), orOpened);
  ASSERT_EQ(d.Driver->Use64, form64);
  // Puts a nonzero value in the capture bank variable, so the later check shows that entering mode
  // 1 resets it to 0.
  d.OutVar(5, kVarCaptureBank);
  ASSERT_TRUE(d.SetCaptureMode(1));
  EXPECT_EQ(d.CaptureMode(), 1);
  // FirstDifference returns an empty string when the expected programs, encoded in this form for
  // this board's bus, match the board's table byte for byte.
  EXPECT_EQ(FirstDifference(Encode(LineMode1(), form64, BusOf(B())), B().ProgramTable(), form64), "");
  EXPECT_EQ(d.InVar(kVarCaptureBank), 0u);
  EXPECT_EQ(B().LoadReg(0x00) & 7, 7u) << "the capture engines run";
  EXPECT_NE(B().LoadReg(0x40) & 0x20, 0u);
  EXPECT_TRUE(d.ThroughMode);
  // Mode 1 on the line build sets the buffer toggle to 1 and the through mode flag.
  EXPECT_EQ(d.DmaToggle.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Forms, LinePrograms, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Form64" : "Form32"; });

TEST_F(LineTest, OnlyModesZeroAndOneExist) {
  auto& d = Open();
  // Mode 1 is set again before each refusal, so every refused mode shows the fall back to mode 0
  // and a cleared table.
  for (std::int32_t mode : {8, 2, -1, 9}) {
    ASSERT_TRUE(d.SetCaptureMode(1));
    EXPECT_FALSE(d.SetCaptureMode(mode)) << mode;
    EXPECT_EQ(d.CaptureMode(), 0) << mode;
    for (std::uint32_t slot = 0; slot < 16; ++slot)
      EXPECT_EQ(B().ProgramTable()[slot * (B().Use64() ? 1104 : 576)], 0) << mode << ", slot " << slot;
    // The refusal leaves ThroughMode set, even though the mode falls back to 0.
    EXPECT_TRUE(d.ThroughMode) << mode;
  }
  EXPECT_FALSE(d.StartOutFrame(&OnBlock));
  EXPECT_TRUE(d.SetCaptureMode(0));
}

// --- Blocks end to end on the device ---------------------------------------------------------

class LineCapture : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    // g_calls is global, so it is emptied here or the previous test's calls would count toward
    // this one's blocks.
    g_calls = {};
  }
  // One block period of the board on the emulator's clock, then the handler.
  void Block(vp5xx::TZqVp5xxDevice& d) {
    // Moves the emulator clock by one block period (in ms), lets the model produce its frame, then
    // runs the handler as the interrupt thread would.
    platform::testing::AdvanceClock(board_.model->Source().Period());
    board_.model->Step();
    d.HandleInterrupt(10);
  }
  bool BlocksUntil(vp5xx::TZqVp5xxDevice& d, std::size_t count, int limit = 8) {
    // Stops as soon as `count` callbacks have arrived, or after `limit` block periods. The return
    // value tells which of the two happened.
    for (int i = 0; i < limit && g_calls.status.size() < count; ++i) Block(d);
    return g_calls.status.size() >= count;
  }
};

struct BlockCase {
  const char* name;
  std::uint32_t linePeriod;  // ns, the camera's and the signal's
  std::int32_t lenLine, width, left, lines;
  std::uint32_t periodMs;  // the board's block period
};

class LineBlocks : public LineCapture, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(LineBlocks, ArriveWholeInLineOrderAtTheCamerasPeriod) {
  const BlockCase& c = GetParam();
  auto& d = Open();
  // The camera's line period is set on the model before the signal, so that the board's block
  // period follows the same line period as the device.
  board_.model->SetLinePeriodNs(c.linePeriod);
  const TTvSignal s{0, c.linePeriod, c.lenLine, c.lines, c.width, c.lines, c.left, 0, 0, 0};
  ASSERT_TRUE(d.SetInSignal(s));
  d.FlushRegs();
  // The block period is lines × line period in ms. 128 × 759 us = 97.152 gives 97, 32 × 60 us =
  // 1.92 gives 2, 64 × 0.5 ms gives 32, and 128 × 1 ms gives 128.
  EXPECT_EQ(board_.model->Source().Period(), c.periodMs);
  ASSERT_TRUE(d.SetCaptureMode(1));
  ASSERT_TRUE(d.StartCaptureFrame(&OnBlock));
  // One byte per sample: width × lines bytes for a whole block.
  std::vector<std::uint8_t> block(static_cast<std::size_t>(c.width) * c.lines);
  std::uint8_t last = 0;
  for (std::size_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(BlocksUntil(d, n));
    EXPECT_EQ(g_calls.status.back(), kStatusDone);
    ASSERT_TRUE(d.CaptureFrame(block.data(), 0));
    EXPECT_TRUE(Diagonal(block, c.width, c.lines));
    if (n > 1) {
      // The board's pattern starts each block on a different byte, so an unchanged first byte
      // would mean the same block was copied twice.
      EXPECT_NE(block[0], last) << "a new block";
    }
    last = block[0];
    // The min and max are only checked from the second block on.
    if (n == 1) continue;
    std::int32_t mn = -1, mx = -1;
    d.GetMinMax(&mn, &mx);
    // mn is in the low byte and mx in the next. Together they must equal the low 16 bits of the
    // model's value for the first input.
    EXPECT_EQ(static_cast<std::uint32_t>(mn | mx << 8), board_.model->MinMax(0) & 0xFFFF);
  }
  // With two buffers, three blocks leave the index at 1.
  EXPECT_EQ(d.DmaIndex.load(), 1) << "the buffers alternate";
  EXPECT_EQ(d.InVar(kVarFrameCount), board_.model->InputFrames() - 1) << "every block after the start counted";
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, LineBlocks,
    ::testing::Values(BlockCase{"Default", 759000, 8192, 6144, 0, 128, 97},
                      BlockCase{"LongestLines", 1000000, 8192, 8192, 0, 128, 128},
                      BlockCase{"ShortLinesFromTheEnd", 60000, 2048, 1024, 1024, 32, 2},
                      BlockCase{"HalfMillisecond", 500000, 4096, 4000 & ~15, 96, 64, 32}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineCapture, TimeOutsAfterTwoAndAHalfBlocksSayWhetherThereIsASignal) {
  auto& d = Open();
  board_.model->SetLinePeriodNs(1000000);
  ASSERT_TRUE(d.SetInSignal(Changed(kLine, [](TTvSignal& s) { s.LinePeriod = 1000000; })));
  ASSERT_TRUE(d.SetCaptureMode(1));
  ASSERT_TRUE(d.StartCaptureFrame(&OnBlock));
  ASSERT_TRUE(BlocksUntil(d, 1));
  d.CaptureFrame(nullptr, 0);
  // Holds back frames from here on, so that only the time-out can produce a callback.
  board_.model->SetWithholdFrames(true);
  // 128 lines of 1 ms: 320 ms.
  const std::uint32_t ms = 320;
  // A block of 128 lines of 1 ms is 0.128 s. 2.5 blocks are 0.128 × 2500 = 320 ms.
  ASSERT_EQ(static_cast<std::uint32_t>(std::lround(d.CaptureSpan() * 2500.0)), ms);
  // At 319 ms no time-out has fired. Two more ms put it past 320, and exactly one timeout status
  // arrives.
  platform::testing::AdvanceClock(ms - 1);
  d.HandleInterrupt(10);
  EXPECT_EQ(g_calls.status.size(), 1u);
  platform::testing::AdvanceClock(2);
  d.HandleInterrupt(10);
  ASSERT_EQ(g_calls.status.size(), 2u);
  EXPECT_EQ(g_calls.status.back(), kStatusTimeout);
  board_.model->SetNoSignal(true);
  // With the model reporting no signal, the next time-out, another 321 ms later, says
  // kStatusNoSignal instead of kStatusTimeout.
  platform::testing::AdvanceClock(ms + 1);
  d.HandleInterrupt(10);
  ASSERT_EQ(g_calls.status.size(), 3u);
  EXPECT_EQ(g_calls.status.back(), kStatusNoSignal);
  board_.model->SetNoSignal(false);
  board_.model->SetWithholdFrames(false);
  // Once frames flow again, capture resumes with kStatusDone.
  ASSERT_TRUE(BlocksUntil(d, 4));
  EXPECT_EQ(g_calls.status.back(), kStatusDone);
}

// The camera's period as a board option: a count of ns, never 0.
TEST_F(LineTest, TheLinePeriodOptionTakesOnlyACountOfNanoseconds) {
  // Zero, a non-number and a value above 1000000000 each give exactly one error with the option's
  // message. The boards are unplugged before the next try.
  for (const char* bad : {"0", "fast", "1000000001"}) {
    std::vector<std::string> errors;
    const auto boards = emu::PlugBoards(emu::ParseBoardList(std::string("ZQ563VP0:lineperiod=") + bad, &errors), &errors);
    ASSERT_EQ(errors.size(), 1u) << bad;
    EXPECT_NE(errors[0].find("lineperiod must be"), std::string::npos) << errors[0];
    emu::UnplugAll();
  }
  std::vector<std::string> errors;
  const auto boards = emu::PlugBoards(emu::ParseBoardList("ZQ563VP0:lineperiod=500000", &errors), &errors);
  ASSERT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(boards.size(), 1u);
  auto model = std::dynamic_pointer_cast<emu::Vp5xxBoardModel>(boards[0]->Model());
  ASSERT_NE(model, nullptr);
  // Blocks of 128 lines of 0.5 ms once the library leaves the line period to the camera.
  model->OnRegWrite(*boards[0], 0x70, 127);
  EXPECT_EQ(model->Source().Period(), 64u);
}

// --- Through the exports, on the default board ------------------------------------------------

struct HostState {
  const Library* lib = nullptr;
  std::vector<std::uint8_t> dest;
  // Guards statuses between the callback and the test's read of them.
  std::mutex mu;
  std::vector<std::int32_t> statuses;
  // Atomic because the test polls it while the callback increments it.
  std::atomic<int> blocks{0};
};
HostState* g_host = nullptr;

void ZQ_STDCALL OnHostBlock(std::int32_t Status, std::int32_t, std::uint8_t& Continue) {
  HostState& s = *g_host;
  {
    std::lock_guard lk(s.mu);
    s.statuses.push_back(Status);
  }
  // Only a finished block is copied and counted. Other statuses are just recorded.
  if (Status != kStatusDone) return;
  ZQ_FN(*s.lib, ZqxxxDevice_CaptureFrame)(s.dest.data(), 0);
  // Counted last: the test reads the copy once the count is there.
  if (s.blocks.fetch_add(1) + 1 >= 2) Continue = 0;
}

class LineExports : public Vp5xxTest {
 protected:
  void SetUp() override {
    Vp5xxTest::SetUp();
    // Loads the library once for the process and points the global host state at this test's
    // members for OnHostBlock.
    lib_ = &LoadedOnce(ZQ_LIB_DIR, "zq563vp_line");
    host_.lib = lib_;
    g_host = &host_;
  }
  void TearDown() override {
    // Puts the source back to running on request, as the test does after its wait. This matters
    // when the test ended early. The device table is then emptied before the model it refers to is
    // released.
    if (model_) model_->Source().RunOnRequest();
    platform::testing::UseManualClock(false);
    EmptyDeviceTable(*lib_);
    model_.reset();
    g_host = nullptr;
    Vp5xxTest::TearDown();
  }
  Library* lib_ = nullptr;
  HostState host_;
  std::shared_ptr<emu::Vp5xxBoardModel> model_;
};

TEST_F(LineExports, BlocksOfTheDefaultBoardReachTheHost) {
  std::vector<std::string> errors;
  // Plugs the default board with its camera at a 1 ms line.
  auto boards = emu::PlugBoards(emu::ParseBoardList("ZQ563VP0:lineperiod=1000000", &errors), &errors);
  ASSERT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(boards.size(), 1u);
  model_ = std::dynamic_pointer_cast<emu::Vp5xxBoardModel>(boards[0]->Model());
  ASSERT_NE(model_, nullptr);
  // The raw pattern instead of the scene: the copy shows where each sample went.
  model_->SetLevelSource(nullptr);
  const Library& lib = *lib_;
  // Create returns 0 when it succeeds here. The board is then opened by its device name.
  ASSERT_EQ(ZQ_FN(lib, ZqxxxDevice_Create)(), 0);
  ASSERT_EQ(ZQ_FN(lib, ZqxxxDevice_Open)("ZQ563VP_LINE0", ""), orOpened);
  // The longest lines at their longest period: 8192 samples in 1 ms.
  TTvSignal s{0, 1000000, 8192, 128, 8192, 128, 0, 0, 0, 0};
  // A nonzero result means the signal was accepted.
  ASSERT_NE(ZQ_FN(lib, ZqxxxDevice_SetInSignal)(s), 0);
  ASSERT_EQ(ZQ_FN(lib, ZqxxxDevice_Width)(), 8192);
  ASSERT_EQ(ZQ_FN(lib, ZqxxxDevice_Height)(), 128);
  // 8192 × 128 = 1048576 bytes, one whole block.
  host_.dest.assign(8192u * 128u, 0);
  ASSERT_NE(ZQ_FN(lib, ZqxxxDevice_SetCaptureMode)(1), 0);
  // From here the source makes frames as the emulator clock advances.
  model_->Source().RunWithClock();
  ASSERT_NE(ZQ_FN(lib, ZqxxxDevice_StartCaptureFrame)(OnHostBlock), 0);
  // Waits while the block count keeps moving. Each step moves the clock 16 ms and yields, so the
  // library's thread can deliver blocks.
  WaitWhileProgressing([&] { return host_.blocks.load() >= 2; }, [&] { return host_.blocks.load(); },
                       [] {
                         platform::testing::AdvanceClock(16);
                         std::this_thread::yield();
                       });
  model_->Source().RunOnRequest();
  // Exactly two blocks, because the callback cleared Continue after the second.
  ASSERT_EQ(host_.blocks.load(), 2);
  {
    std::lock_guard lk(host_.mu);
    for (std::int32_t st : host_.statuses) EXPECT_EQ(st, kStatusDone);
  }
  EXPECT_EQ(model_->Source().Period(), 128u) << "blocks of 128 lines of 1 ms";
  // The second block as the host copied it: the board's pattern of 8192 x 128.
  EXPECT_TRUE(Diagonal(host_.dest, 8192, 128));
  ZQ_FN(lib, ZqxxxDevice_Close)();
}

}  // namespace
}  // namespace zq::test
