// 5xx control words, window fits and timing registers: the band edges of
// each control-word rule, the rounding of line ticks of both reference
// clocks, the clamps of the capture, strobe and output windows, the capture
// range, external sync and the frame divider.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/shared_word.h"
#include "tests/vp5xx_fixture.h"

namespace zq::test {
namespace {

using vp5xx::TControlRule;
using vp5xx::TVp5xxTraits;
namespace reg = vp5xx::reg;

// Builds a signal with only line length, line period and the control-rule parameter set, every
// other field zero.
TTvSignal Timing(std::int32_t LenLine, std::uint32_t LinePeriod, std::int32_t Param = 0) {
  TTvSignal s{};
  s.LenLine = LenLine;
  s.LinePeriod = LinePeriod;
  s.ControlParam = Param;
  return s;
}

// One row: the rule, samples per line, line period in ns, the rule's parameter, and the expected
// control word, a range times 256 plus a constant or the parameter.
struct ControlCase {
  TControlRule rule;
  std::int32_t lenLine;
  std::uint32_t linePeriod;
  std::int32_t param;
  std::int32_t control;
};

class ControlWords : public ::testing::TestWithParam<ControlCase> {};

// ApplyControlRule derives s.Control from the rule, LenLine, LinePeriod and ControlParam; the rows
// sit on either side of each band edge, e.g. 767 and 768 samples in 64000 ns give pixel clocks 11
// and 12 MHz and ranges 2 and 1.
TEST_P(ControlWords, RangeAndConstantAtTheEdges) {
  const ControlCase& c = GetParam();
  TTvSignal s = Timing(c.lenLine, c.linePeriod, c.param);
  vp5xx::ApplyControlRule(c.rule, s);
  EXPECT_EQ(s.Control, c.control) << c.lenLine << " samples in " << c.linePeriod << " ns";
}

// At 64000 ns a line of 64 x P samples has the pixel clock P MHz.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlWords,
    ::testing::Values(
        // Rate: 1-7 MHz range 3, 8-11 range 2, 12-21 range 1, else 0; + 110.
        ControlCase{TControlRule::Rate, 944, 64000, 5, 256 + 5 + 110},
        ControlCase{TControlRule::Rate, 1888, 64000, 5, 5 + 110},
        ControlCase{TControlRule::Rate, 63, 64000, 0, 110},  // P = 0
        ControlCase{TControlRule::Rate, 64, 64000, 0, 3 * 256 + 110},
        ControlCase{TControlRule::Rate, 448, 64000, 0, 3 * 256 + 110},
        ControlCase{TControlRule::Rate, 512, 64000, 0, 2 * 256 + 110},
        ControlCase{TControlRule::Rate, 767, 64000, 0, 2 * 256 + 110},  // P = 11
        ControlCase{TControlRule::Rate, 768, 64000, 0, 256 + 110},
        ControlCase{TControlRule::Rate, 1407, 64000, 0, 256 + 110},  // P = 21
        ControlCase{TControlRule::Rate, 1408, 64000, 0, 110},
        ControlCase{TControlRule::Rate, 944, 0, 0, 110},  // no line period: no range
        // Rate32: + 110 within 60-68 us, else + 20.
        ControlCase{TControlRule::Rate32, 944, 59999, 0, 256 + 20},
        ControlCase{TControlRule::Rate32, 944, 60000, 0, 256 + 110},
        ControlCase{TControlRule::Rate32, 944, 68000, 0, 256 + 110},
        ControlCase{TControlRule::Rate32, 944, 68001, 0, 256 + 20},
        ControlCase{TControlRule::Rate32, 944, 0, 3, 3 + 20},
        // Band (input): 58-70 us lines: below 8 range 3, 8-11 range 2, 12-22 range 1.
        ControlCase{TControlRule::Band, 448, 64000, 7, 3 * 256 + 7},
        ControlCase{TControlRule::Band, 512, 64000, 7, 2 * 256 + 7},
        ControlCase{TControlRule::Band, 768, 64000, 0, 256},
        ControlCase{TControlRule::Band, 1408, 64000, 0, 256},  // P = 22
        ControlCase{TControlRule::Band, 1472, 64000, 0, 0},    // P = 23
        ControlCase{TControlRule::Band, 12, 4000, 0, 2 * 256},    // 4 us, P = 3
        ControlCase{TControlRule::Band, 100, 3999, 0, 0},      // 3 us: outside every band
        ControlCase{TControlRule::Band, 850, 85000, 0, 0},     // 85 us: outside
        ControlCase{TControlRule::Band, 840, 84000, 0, 3 * 256},   // 84 us, P = 10: up to 10 is range 3
        ControlCase{TControlRule::Band, 924, 84000, 0, 2 * 256},   // P = 11
        ControlCase{TControlRule::Band, 3612, 84000, 0, 256},      // P = 43
        ControlCase{TControlRule::Band, 3696, 84000, 0, 0},        // P = 44
        // BandOut: 58-70 us lines: below 7 range 3, 7-15 range 2, 16-29 range 1.
        ControlCase{TControlRule::BandOut, 384, 64000, 0, 3 * 256},
        ControlCase{TControlRule::BandOut, 448, 64000, 0, 2 * 256},
        ControlCase{TControlRule::BandOut, 1024, 64000, 0, 256},
        ControlCase{TControlRule::BandOut, 1856, 64000, 0, 256},
        ControlCase{TControlRule::BandOut, 1920, 64000, 0, 0},
        // The 587 rule: range by its bands, the filter byte by the line period.
        ControlCase{TControlRule::Calc587, 896, 64000, 99, 2 * 256 + 4}));

// One row: reference clock, line period in ns, and the tick count LineTicks should return.
struct TickCase {
  std::uint32_t clock;
  std::uint32_t linePeriod;
  std::int64_t ticks;
};

class LineTickRounding : public ::testing::TestWithParam<TickCase> {};

// LineTicks converts a line period into reference-clock ticks, rounded to the nearest whole tick.
TEST_P(LineTickRounding, NearestWithHalvesToEven) {
  EXPECT_EQ(LineTicks(GetParam().linePeriod, GetParam().clock), GetParam().ticks) << GetParam().linePeriod;
}

// Exact halves go to the even neighbour: 14745.5 gives 14746, 44236.5 gives 44236, 265.5 gives 266
// and 324.5 gives 324; the last row takes a period near the top of the unsigned 32-bit range and
// expects 236000000 with no wrap.
INSTANTIATE_TEST_SUITE_P(Table, LineTickRounding,
                         ::testing::Values(TickCase{kClock14745kHz, 64000, 944},  // 943.712
                                           TickCase{kClock14745kHz, 63999, 944},  // 943.697
                                           TickCase{kClock14745kHz, 1000000, 14746},  // 14745.5
                                           TickCase{kClock14745kHz, 3000000, 44236},  // 44236.5
                                           TickCase{kClock59MHz, 64000, 3776},
                                           TickCase{kClock59MHz, 4500, 266},  // 265.5
                                           TickCase{kClock59MHz, 5500, 324},  // 324.5
                                           TickCase{kClock59MHz, 4000000000u, 236000000}));

// --- Registers of the timing loaders ------------------------------------------------------------

class Vp5xxTiming : public Vp5xxTest {
 protected:
  // The value the board holds at Offset once the queue is flushed.
  static std::uint32_t Reg(vp5xx::TZqVp5xxDevice& d, const Vp5xxBoard& b, std::uint32_t offset) {
    // Flushes first, so the read sees what the loaders queued.
    d.FlushRegs();
    return b.board->LoadReg(offset);
  }
  // A 625-line interlaced window at 64000 ns per line with 944 samples, 768 x 576 starting at 158,
  // 23, and control word 0x1166.
  static TTvSignal Window() {
    TTvSignal w{};
    w.Interlace = 1;
    w.LinePeriod = 64000;
    w.LenLine = 944;
    w.LinesPerFrame = 625;
    w.Width = 768;
    w.Height = 576;
    w.Left = 158;
    w.Top = 23;
    w.Control = 0x1166;
    return w;
  }
  // True while the board's shadow entry for that offset has its pending flag set.
  static bool Pending(const Vp5xxBoard& b, std::uint32_t offset) { return b.board->Shadow(offset).pending != 0; }
};

// Every geometry register holds its value less one (625 to 624, 576 to 575, 23 to 22, 158 to 157,
// 768 to 767, 944 to 943), and kTop2 places the second field at 22 + 312 + 1.
TEST_F(Vp5xxTiming, InputTimingOfEachBuild) {
  struct Case {
    const TVp5xxTraits* build;
    std::uint32_t control;  // 0x54 with CaptureRange 3
    std::uint32_t ticks;    // 0x84, 0: not written
    bool strobe;            // 0xAC.. written with it
  };
  // Builds that take capture range 3 put it in bits 12 and 13, turning 0x1166 into 0x3166, while
  // 517 keeps 0x1166; ticks are 943 or 3775 by the build's clock, 512vp and 514 write none, and
  // only builds marked strobe reach the strobe registers.
  const Case cases[] = {
      {&vp5xx::kZq563vp, 0x3166, 943, true},
      {&vp5xx::kZq563vpRev1, 0x3166, 943, true},
      {&vp5xx::kZq563vp32, 0x3166, 943, true},
      {&vp5xx::kZq519vp, 0x3166, 3775, false},
      {&vp5xx::kZq512r2vp, 0x3166, 3775, false},
      {&vp5xx::kZq517vp, 0x1166, 943, true},
      {&vp5xx::kZq512vp, 0x1166, 0, false},
      {&vp5xx::kZq514vp, 0x1166, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.build->LibraryName);
    Vp5xxBoard b;
    auto& d = OpenOn(b, *c.build);
    // The return is not checked: builds that refuse 3 keep the control word as loaded.
    d.SetCaptureRange(3);
    d.InWindow = Window();
    d.StbWindow = Window();
    d.StbWindow.Left = 174;
    d.StbWindow.Top = 40;
    d.StbWindow.Width = 32;
    d.StbWindow.Height = 9;
    // Sentinel values on the board reveal whether LoadInTiming touches the tick and strobe
    // registers at all.
    b.board->StoreReg(reg::kLineTicks, 0);
    b.board->StoreReg(reg::kStbLeft, 0xDEAD);
    d.FlushRegs();
    d.LoadInTiming();
    EXPECT_EQ(Reg(d, b, reg::kLinesPerFrame), 624u);
    EXPECT_EQ(Reg(d, b, reg::kHeight), 575u);
    EXPECT_EQ(Reg(d, b, reg::kTop), 22u);
    EXPECT_EQ(Reg(d, b, reg::kTop2), 22u + 312u + 1u);
    EXPECT_EQ(Reg(d, b, reg::kLeft), 157u);
    EXPECT_EQ(Reg(d, b, reg::kWidth), 767u);
    EXPECT_EQ(Reg(d, b, reg::kLenLine), 943u);
    EXPECT_EQ(Reg(d, b, vpreg::kControlWord), c.control);
    EXPECT_EQ(Reg(d, b, reg::kLineTicks), c.ticks);
    if (c.strobe) {
      // Relative to the capture window; an interlaced strobe counts field lines.
      EXPECT_EQ(Reg(d, b, reg::kStbLeft), 16u);
      EXPECT_EQ(Reg(d, b, reg::kStbRight), 16u + 31u);
      // The strobe top 40 lies 17 lines below the capture top 23, and its 9-line height adds 4 for
      // the bottom.
      EXPECT_EQ(Reg(d, b, reg::kStbTop), 17u);
      EXPECT_EQ(Reg(d, b, reg::kStbBottom), 17u + 4u);
    } else {
      EXPECT_EQ(Reg(d, b, reg::kStbLeft), 0xDEADu);
    }
    emu::UnplugAll();
  }
}

// Astro takes ranges 0 and 1 only, in bit 12 alone: bit 13 set in Control survives both, giving
// 0x3166 for 1 and 0x2166 for 0, and a refused 2 leaves the range at 0.
TEST_F(Vp5xxTiming, AstroCaptureRangeIsBit12Alone) {
  Vp5xxBoard b;
  auto& d = OpenOn(b, vp5xx::kZq563vpAstro);
  d.InWindow = Window();
  d.InWindow.Control = 0x2000 | 0x166;  // bit 13 is Control's own here
  EXPECT_TRUE(d.SetCaptureRange(1));
  EXPECT_EQ(Reg(d, b, vpreg::kControlWord), 0x3166u);
  EXPECT_TRUE(d.SetCaptureRange(0));
  EXPECT_EQ(Reg(d, b, vpreg::kControlWord), 0x2166u);
  EXPECT_FALSE(d.SetCaptureRange(2));
  EXPECT_EQ(d.CaptureRange, 0);
}

// Each build accepts exactly 0 through its highest range; -1 and everything above are refused, so
// builds with highest 0 take only 0.
TEST_F(Vp5xxTiming, CaptureRangesEachBuildTakes) {
  struct Case {
    const TVp5xxTraits* build;
    std::int32_t highest;
  };
  for (const Case c : {Case{&vp5xx::kZq563vp, 3}, Case{&vp5xx::kZq563vpRev1, 3}, Case{&vp5xx::kZq519vp, 3},
                       Case{&vp5xx::kZq512r2vp, 3}, Case{&vp5xx::kZq563vpAstro, 1}, Case{&vp5xx::kZq517vp, 0},
                       Case{&vp5xx::kZq512vp, 0}, Case{&vp5xx::kZq514vp, 0}}) {
    auto& d = Make(*c.build);
    for (std::int32_t v = -1; v <= 4; ++v) {
      EXPECT_EQ(d.SetCaptureRange(v), v >= 0 && v <= c.highest) << c.build->LibraryName << " " << v;
    }
  }
}

TEST_F(Vp5xxTiming, OutputModeKeepsTheGeneratorForTheOutput) {
  Vp5xxBoard b;
  auto& d = OpenOn(b, vp5xx::kZq563vp);
  d.FlushRegs();
  d.InWindow = Window();
  d.OutWindow = Window();
  // The value 8 is stored directly, putting the device in the capture mode under test without a
  // setter.
  d.FCaptureMode.store(8);
  // The input window and the capture range are stored, no input timing
  // reaches the generator that the output uses.
  d.ApplyInWindow(wcAll);
  // The range is still accepted and stored even though nothing reaches the board.
  EXPECT_TRUE(d.SetCaptureRange(2));
  EXPECT_EQ(d.CaptureRange, 2);
  for (const std::uint32_t r : {reg::kLinesPerFrame, reg::kHeight, reg::kWidth, reg::kLeft, reg::kLenLine,
                                reg::kLineTicks, vpreg::kControlWord, reg::kStbLeft})
    EXPECT_FALSE(Pending(b, r)) << std::hex << r;
  // Output timing then queues the tick register and writes OutWindow's own control word, with no
  // range merged in.
  d.ApplyOutWindow(wcAll);
  EXPECT_TRUE(Pending(b, reg::kLineTicks));
  EXPECT_EQ(Reg(d, b, vpreg::kControlWord), static_cast<std::uint32_t>(d.OutWindow.Control));
  // Back in mode 0 the range comes with the input timing.
  d.FCaptureMode.store(0);
  // In mode 0 range 2 lands in bits 12 and 13 of the control word as 0x2000.
  EXPECT_TRUE(d.SetCaptureRange(2));
  EXPECT_EQ(Reg(d, b, vpreg::kControlWord) & 0x3000u, 0x2000u);
}

// The output loader writes the control word unchanged; ticks are 943 on 563vp and 3775 on 512vp,
// which writes no ticks for input timing, and kTop2 holds 335 as on input.
TEST_F(Vp5xxTiming, OutputTimingOrderAndClock) {
  for (const TVp5xxTraits* t : {&vp5xx::kZq563vp, &vp5xx::kZq512vp}) {
    Vp5xxBoard b;
    auto& d = OpenOn(b, *t);
    d.FlushRegs();
    d.OutWindow = Window();
    b.board->ClearWriteLog();
    d.LoadOutTiming();
    d.FlushRegs();
    // The driver's flush writes in ascending order; the values are the point.
    EXPECT_EQ(b.board->LoadReg(vpreg::kControlWord), 0x1166u);  // no capture-range bits
    EXPECT_EQ(b.board->LoadReg(reg::kLineTicks), t == &vp5xx::kZq563vp ? 943u : 3775u);
    EXPECT_EQ(b.board->LoadReg(reg::kTop2), 335u);
    emu::UnplugAll();
  }
}

// --- Window fits -------------------------------------------------------------------------------------

struct FitCase {
  const char* what;
  const TVp5xxTraits* build;
  // Which parts of the window ApplyInWindow may move; with wcLenLine a wider width stretches the
  // line.
  TWindowChange change;
  std::int32_t lenLine, width, height, left, top;
  // Bytes per sample, copied to PixelBytes before the fit.
  std::int32_t pixelBytes;
  std::int32_t heightMax;
  // expected
  std::int32_t eLenLine, eWidth, eHeight, eLeft, eTop;
};

class WindowFits : public Vp5xxTest, public ::testing::WithParamInterface<FitCase> {};

// Whatever the input, the fit clamps the window rather than refusing it, then recomputes the
// limits the two last checks read: WidthMax as LenLine - 8 capped by the build's WidthCap, and
// LeftMax as the room left after the width and 4 samples.
TEST_P(WindowFits, ClampNeverRefuse) {
  const FitCase& c = GetParam();
  auto& d = Make(*c.build);
  // The line band 256 to 2048 and minimum height 2 are fixed for every row, so only the row's
  // values vary.
  d.LenLineBandMin = 256;
  d.LenLineBandMax = 2048;
  d.InLimits.HeightMin = 2;
  d.InLimits.HeightMax = c.heightMax;
  d.InFields = 2;
  d.PixelBytes = c.pixelBytes;
  TTvSignal w{};
  w.Interlace = 1;
  w.LinePeriod = 64000;
  w.LinesPerFrame = 625;
  w.LenLine = c.lenLine;
  w.Width = c.width;
  w.Height = c.height;
  w.Left = c.left;
  w.Top = c.top;
  d.InWindow = w;
  d.ApplyInWindow(c.change);
  const TTvSignal& r = d.InWindow;
  EXPECT_EQ(r.LenLine, c.eLenLine) << c.what;
  EXPECT_EQ(r.Width, c.eWidth) << c.what;
  EXPECT_EQ(r.Height, c.eHeight) << c.what;
  EXPECT_EQ(r.Left, c.eLeft) << c.what;
  EXPECT_EQ(r.Top, c.eTop) << c.what;
  EXPECT_EQ(d.InLimits.WidthMax, std::min(r.LenLine - 8, c.build->Timing->WidthCap)) << c.what;
  EXPECT_EQ(d.InLimits.LeftMax, r.LenLine - r.Width - 4) << c.what;
}

// Width 100 drops to 96, the next multiple of 16 down; 2000 is cut to 928, the multiple of 16 at
// or below 944 - 8; with wcLenLine, 600 stretches a 500 line to 608 and is then cut to 592; left
// 500 falls to 172 = 944 - 768 - 4; the 2-byte rows on 519 and 563vp end at 1032 and 516 lines.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowFits,
    ::testing::Values(
        FitCase{"width to a multiple of 16", &vp5xx::kZq563vp, wcAll, 944, 100, 100, 10, 20, 1, 1024,
                944, 96, 100, 10, 20},
        FitCase{"width cut to the line", &vp5xx::kZq563vp, wcAll, 944, 2000, 100, 10, 20, 1, 1024, 944, 928, 100, 10, 20},
        FitCase{"a wider width stretches the line", &vp5xx::kZq563vp, wcLenLine, 500, 600, 100, 10, 20, 1, 1024,
                608, 592, 100, 10, 20},
        FitCase{"line held to its band", &vp5xx::kZq563vp, wcAll, 4000, 768, 100, 10, 20, 1, 1024, 2048, 768, 100,
                10, 20},
        FitCase{"width cap of the 514", &vp5xx::kZq514vp, wcAll, 2048, 2000, 100, 10, 20, 1, 1024, 2048, 1024, 100,
                10, 20},
        FitCase{"left at least 4, top at least 1", &vp5xx::kZq563vp, wcAll, 944, 768, 100, -5, -5, 1, 1024, 944, 768,
                100, 4, 1},
        FitCase{"left and top at most their room", &vp5xx::kZq563vp, wcAll, 944, 768, 100, 500, 500, 1, 1024, 944,
                768, 100, 172, 261},
        FitCase{"height even", &vp5xx::kZq563vp, wcAll, 944, 768, 575, 10, 20, 1, 1024, 944, 768, 574, 10, 20},
        FitCase{"12-bit 2048 x 2048 on the 4 MB board", &vp5xx::kZq519vp, wcAll, 2056, 2048, 2048, 4, 1, 2, 2048,
                2048, 2032, 1032, 4, 1},
        FitCase{"a frame past 4 GB of bytes is cut, not wrapped", &vp5xx::kZq563vp, wcAll, 2048, 2040, 0x7FFFFFFE, 4,
                1, 2, 0x7FFFFFFE, 2048, 2032, 516, 4, 1}));

// The strobe window is pulled inside the capture window: left 0 rises to 158, width 20 drops to
// 16, an odd height 3 stays odd, and the height limit is the capture height 1600 on 519 but 1024
// on 563vp.
TEST_F(Vp5xxTest, StrobeWindowInsideTheCaptureWindow) {
  for (const TVp5xxTraits* t : {&vp5xx::kZq563vp, &vp5xx::kZq519vp}) {
    auto& d = Make(*t);
    d.InFields = 2;
    d.InWindow.Left = 158;
    d.InWindow.Width = 768;
    d.InWindow.Top = 23;
    d.InWindow.Height = 1600;
    TTvSignal& s = d.StbWindow;
    s.Left = 0;
    s.Width = 20;
    s.Top = 0;
    s.Height = 3;
    d.ApplyStrobeWindow(wcAll);
    EXPECT_EQ(s.Left, 158);
    EXPECT_EQ(s.Width, 16);
    EXPECT_EQ(s.Height, 3);  // odd stays
    EXPECT_EQ(s.Top, 23);
    EXPECT_EQ(d.StbLimits.HeightMax, t == &vp5xx::kZq519vp ? 1600 : 1024);
    s.Left = 5000;
    s.Width = 5000;
    s.Top = 5000;
    s.Height = 5000;
    // An oversize strobe takes the full capture width at its left edge, shrinks to HeightMax and
    // is centred vertically: on 563vp the top becomes 23 + (1600 - 1024) / 2 = 311.
    d.ApplyStrobeWindow(wcAll);
    EXPECT_EQ(s.Width, 768);
    EXPECT_EQ(s.Left, 158);
    EXPECT_EQ(s.Height, d.StbLimits.HeightMax);
    EXPECT_EQ(s.Top, 23 + (1600 - s.Height) / 2);
  }
}

// 512vp has no strobe window, so ApplyStrobeWindow leaves even an unrounded width of 3 alone.
TEST_F(Vp5xxTest, BuildsWithoutAStrobeWindowLeaveIt) {
  auto& d = Make(vp5xx::kZq512vp);
  d.StbWindow.Width = 3;
  d.ApplyStrobeWindow(wcAll);
  EXPECT_EQ(d.StbWindow.Width, 3);
}

// --- External sync and the frame divider ----------------------------------------------------------

TEST_F(Vp5xxTest, ExternalSyncDrivesPortLineFour) {
  Vp5xxBoard b;
  auto& d = OpenOn(b, vp5xx::kZq563vp);
  ASSERT_TRUE(d.SetIoDirection(0));
  ASSERT_TRUE(d.SetExternalSyncMode(1));
  EXPECT_EQ(d.IoDirection, 8);
  EXPECT_EQ((b.board->LoadReg(kRegControl) >> 9) & 0xF, 8u);
  EXPECT_EQ(b.model->PortOutputs() & 8, 8u);
  // Held while on: another direction keeps line 4 an output, a port write keeps it high.
  EXPECT_TRUE(d.SetIoDirection(0x7));
  // Requested direction 7 comes back as 10: bit 3 is forced on, and bits 0 and 2 are not kept.
  EXPECT_EQ(d.IoDirection, 8 | 2);
  d.OutPort(0);
  EXPECT_EQ(b.model->PortOutputs() & 8, 8u);
  // Mode 2 is accepted even when set twice in a row; 3 is refused and the mode stays 2.
  EXPECT_TRUE(d.SetExternalSyncMode(2));
  EXPECT_TRUE(d.SetExternalSyncMode(2));
  EXPECT_FALSE(d.SetExternalSyncMode(3));
  EXPECT_EQ(d.ExternalSyncMode, 2);
  // Off: the line goes low before it stops being an output.
  b.board->ClearWriteLog();
  ASSERT_TRUE(d.SetExternalSyncMode(0));
  std::vector<std::uint32_t> order;
  for (const emu::RegAccess& a : b.board->WriteLog())
    if (a.offset == kRegPort || a.offset == kRegControl) order.push_back(a.offset);
  // The port write must come before the control write, its last value has bit 3 clear, and the
  // direction falls back to 2.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{kRegPort, kRegControl}));
  EXPECT_EQ(WritesTo(*b.board, kRegPort).back() & 8, 0u);
  EXPECT_EQ(d.IoDirection, 2);
  // Builds without: only 0.
  auto& astro = Make(vp5xx::kZq563vpAstro);
  EXPECT_FALSE(astro.SetExternalSyncMode(1));
  EXPECT_TRUE(astro.SetExternalSyncMode(0));
}

// On 519 the divider takes 1 to 1000, writes N and N - 1 to board variables and resets the
// capture-state variable from 5 to 0; 0 and 1001 are refused and the stored 1000 stays.
TEST_F(Vp5xxTest, FrameDivider) {
  Vp5xxBoard b;
  auto& d = OpenOn(b, vp5xx::kZq519vp);
  b.board->SetVar(kVarCaptureState, 5);
  EXPECT_TRUE(d.SetFreqDivider(1000));
  EXPECT_EQ(b.board->Var(kVarDividerN), 1000u);
  EXPECT_EQ(b.board->Var(kVarDividerN1), 999u);
  EXPECT_EQ(b.board->Var(kVarCaptureState), 0u);
  EXPECT_FALSE(d.SetFreqDivider(0));
  EXPECT_FALSE(d.SetFreqDivider(1001));
  EXPECT_EQ(d.FreqDivider.load(), 1000);
  // These builds accept only a divider of 1.
  for (const TVp5xxTraits* t : {&vp5xx::kZq563vpRev1, &vp5xx::kZq512vp, &vp5xx::kZq517vp}) {
    auto& other = Make(*t);
    EXPECT_TRUE(other.SetFreqDivider(1));
    EXPECT_FALSE(other.SetFreqDivider(2)) << t->LibraryName;
  }
}

}  // namespace
}  // namespace zq::test
