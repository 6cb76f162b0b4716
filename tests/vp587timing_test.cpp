// 587/589 timing: the control word table, the window fits and their clamps,
// the queued timing registers of each build, propagation to the strobe and
// output windows, external sync and capture range.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/vp587_fixture.h"

namespace zq::test {
namespace {

using vp587::TVp587Traits;
using vp587::TZqVp587Device;

// --- Control word table ----------------------------------------------------------------

struct ControlCase {
  // Line period in nanoseconds. The case notes give it as L in whole microseconds, truncated, so
  // 70999 ns is L 70.
  std::uint32_t linePeriod;
  // Samples per line. P in the case notes is samples per whole microsecond of the period,
  // truncated: 20 samples over 5999 ns is 3.33, so P 3.
  std::int32_t lenLine;
  // Expected word: the range times 256 plus the filter code of the period's band, so 0x204 is
  // range 2 with filter 4.
  std::int32_t control;
};

// The cases sit on both sides of each band and P boundary. A period below 4000 ns or above 84 us
// gives 0. The filter code moves only with L: 119 at L 4 and 5, 87 at 11, 54 at 16, 37 at 28 and
// 30, 21 at 47, and 4 from 57 to 84. The range steps down as P grows within a band.
TEST(Vp587ControlWord, FollowsTheTableOverItsBandsAndBounds) {
  const ControlCase cases[] = {
      {64000, 944, 0x204},        // L 64, P 14: range 2, filter 4
      {28000, 280, 37},           // L 28, P 10: not below 10, range 0
      {85000, 944, 0},            // above 84 us
      {3999, 100, 0},             // below 4 us
      {4000, 8, 3 * 256 + 119},   // L 4, P 2
      {5999, 20, 2 * 256 + 119},  // L 5, P 3
      {30000, 90, 3 * 256 + 37},  // L 30, P 3
      {30000, 120, 2 * 256 + 37}, // P 4
      {30000, 449, 1 * 256 + 37}, // P 14
      {30000, 450, 37},           // P 15
      {11000, 99, 1 * 256 + 87},  // L 11, P 9
      {11000, 110, 87},           // P 10
      {57000, 342, 3 * 256 + 4},  // L 57, P 6
      {57000, 399, 2 * 256 + 4},  // P 7
      {58000, 1682, 1 * 256 + 4}, // L 58, P 29
      {58000, 1740, 4},           // P 30
      {70999, 1135, 2 * 256 + 4}, // L 70, P 15
      {71000, 781, 2 * 256 + 4},  // L 71, P 11
      {84000, 3695, 1 * 256 + 4}, // L 84, P 43
      {84000, 3696, 4},           // P 44
      {16000, 300, 54},           // L 16, P 18
      {47999, 1000, 1 * 256 + 21}, // L 47, P 20
      {0, 944, 0},                // no line period: no division, no range
  };
  for (const ControlCase& c : cases) {
    TTvSignal s = kDefaultSignal;
    s.LinePeriod = c.linePeriod;
    s.LenLine = c.lenLine;
    s.ControlParam = 0x7777;  // not used by the computed word
    EXPECT_EQ(CalcControlWord(s), c.control) << c.linePeriod << " ns, " << c.lenLine << " samples";
  }
}

// The result is one less than the period times 0.059 ticks per nanosecond, rounded half to even.
// 64000 ns gives exactly 3776, so 3775. 500 ns gives 29.5, rounded to 30, so 29. 1500 ns gives
// 88.5, rounded to the even 88, so 87.
TEST(Vp587ControlWord, LineTicksRoundHalvesToEven) {
  EXPECT_EQ(LineTicks59(64000), 3775u);  // 3776 ticks
  EXPECT_EQ(LineTicks59(500), 29u);      // 29.5 ticks round to 30
  EXPECT_EQ(LineTicks59(1500), 87u);     // 88.5 ticks round to 88
}

// --- A board of each build ------------------------------------------------------------------

class Vp587Timing : public ManualClockTest, public ::testing::WithParamInterface<const TVp587Traits*> {
 protected:
  // Each instantiation passes one build's traits, and the helpers below read them.
  const TVp587Traits& T() const { return *GetParam(); }
  bool Is589() const { return T().Model == 589; }
  // True on the build whose strobe window is a small window inside the capture window, zq587k30 in
  // these tests.
  bool k30() const { return T().Timing->StrobeSubWindow; }

  // Plugs an emulated board of the build, then makes the device and opens it under the type name
  // with index 0. The flush afterwards makes the pending checks see only what the test itself
  // queues.
  void SetUp() override {
    ManualClockTest::SetUp();
    board_ = PlugVp587(T());
    // The cast reaches the 587 device's own window, limit and mode fields.
    dev_ = static_cast<TZqVp587Device*>(&Make(T()));
    ASSERT_EQ(dev_->Open((std::string(T().TypeName) + "0").c_str(), ""), orOpened);
    dev_->FlushRegs();
  }

  TZqVp587Device& Dev() { return *dev_; }
  emu::Board& Board() { return *board_.board; }

  // Every register of the list is queued with its value.
  void ExpectQueued(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& regs) {
    for (const auto& [offset, value] : regs) {
      const emu::ShadowEntry e = Board().Shadow(offset);
      EXPECT_EQ(e.pending, 1u) << "register 0x" << std::hex << offset;
      EXPECT_EQ(e.value, value) << "register 0x" << std::hex << offset;
    }
  }
  void ExpectNotQueued(std::initializer_list<std::uint32_t> offsets) {
    for (std::uint32_t offset : offsets) EXPECT_EQ(Board().Shadow(offset).pending, 0u) << "register 0x" << std::hex << offset;
  }

  Vp587Board board_;
  TZqVp587Device* dev_ = nullptr;
};

// Each timing register holds its value minus one: 625 lines give 624, 576 lines give 575, left 158
// gives 157 and top 22 gives 21. The second-field top is the top plus 312 plus one, less one, so
// 334.
TEST_P(Vp587Timing, InputSignalQueuesTheInputTiming) {
  TTvSignal s = kDefaultSignal;
  s.ControlParam = 0x405;
  ASSERT_TRUE(Dev().SetInSignal(s));
  // The default signal fits as it is: 768 x 576 at 158, 22 of a 944 x 625 frame.
  const std::uint32_t control = Is589() ? (T().Timing->ExternalSync ? 0x005u : 0x405u) : 0x204u;
  EXPECT_EQ(Dev().InWindow.Control, Is589() ? 0x405 : 0x204);
  ExpectQueued({{0x70, 624}, {0x6C, 575}, {0x64, 21}, {0x68, 22 + 312 + 1 - 1}, {0x5C, 157}, {0x60, 767},
                {0x54, control}, {0x58, 943}});
  // Only the 589 queues the input line ticks at 0x94; 3775 is LineTicks59(64000).
  if (Is589()) {
    ExpectQueued({{0x94, 3775}, {0xDC, 160}});
  } else {
    ExpectNotQueued({0x94, 0xDC});
  }
  // The strobe window got the signal too (zq587k30: its small window).
  const std::uint32_t stbWidth = k30() ? 255 : 767;
  const std::uint32_t stbHeight = k30() ? 255 : 575;
  ExpectQueued({{0xB0, stbWidth}, {0xBC, stbHeight}, {0xAC, 157}, {0xB4, 21}, {0xB8, 334}});
  ExpectNotQueued({0x8C, 0x74, 0x90});
}

// The output writes the same timing into its own registers, with the line ticks at 0x90. The 587
// puts its computed control word, 0x204, at 0x94. The 589 leaves 0x94 alone and instead keeps
// ControlParam in OutWindow.Control.
TEST_P(Vp587Timing, OutputSignalQueuesTheOutputTiming) {
  TTvSignal s = kDefaultSignal;
  s.ControlParam = 0x123;
  ASSERT_TRUE(Dev().SetOutSignal(s));
  ExpectQueued({{0x8C, 624}, {0x74, 943}, {0x78, 157}, {0x7C, 767}, {0x88, 575}, {0x90, 3775}, {0x80, 21},
                {0x84, 334}});
  if (Is589()) {
    EXPECT_EQ(Dev().OutWindow.Control, 0x123);
    ExpectNotQueued({0x94});
  } else {
    ExpectQueued({{0x94, 0x204}});
  }
  // Builds with a nonzero OutDc also queue 0xDC.
  if (T().Timing->OutDc != 0) {
    ExpectQueued({{0xDC, 120}});
  } else {
    ExpectNotQueued({0xDC});
  }
  // An output signal leaves the input registers as they were.
  ExpectNotQueued({0x70, 0x58, 0x54});
}

// A frame holds the lowest window with the blanking the fits keep above and
// below it: a signal of fewer lines a frame is refused and changes nothing;
// from there on, the fitted windows lie inside the frame.
TEST_P(Vp587Timing, SignalsWithFramesTooShortForAWindowAreRefused) {
  for (const bool out : {false, true}) {
    const TSignalLimits& L = out ? Dev().DeviceInfo.OutSignalLimits : Dev().DeviceInfo.InSignalLimits;
    const std::int32_t shortest = L.HeightMin + 2 * L.VMargin;  // 6 lines, on zq587k30's input 260
    for (const std::int32_t interlace : {0, -1}) {
      for (std::int32_t lines = L.HeightMin; lines <= shortest + 2; ++lines) {
        SCOPED_TRACE(std::to_string(lines) + " lines" + (interlace != 0 ? ", interlaced" : "") +
                     (out ? ", output" : ", input"));
        TTvSignal s = kDefaultSignal;
        s.Interlace = interlace;
        s.LinesPerFrame = lines;
        s.Height = L.HeightMin;
        s.Top = 0;
        // Acceptance depends only on the line count, the same for progressive and interlaced
        // frames. The loop runs two counts past the bound so that fitting is checked there too.
        const bool accepted = lines >= shortest;
        const TTvSignal& window = out ? Dev().OutWindow : Dev().InWindow;
        const std::int32_t before = window.LinesPerFrame;
        // The check and the setter must agree, and a refusal must leave the stored window's frame
        // as it was.
        EXPECT_EQ(Dev().CheckSignalFields(s, out ? 1 : 0), accepted);
        EXPECT_EQ(out ? Dev().SetOutSignal(s) : Dev().SetInSignal(s), accepted);
        if (!accepted) {
          EXPECT_EQ(window.LinesPerFrame, before);
          continue;
        }
        const std::int32_t fields = interlace != 0 ? 2 : 1;
        // An input signal refits the strobe window too, so both windows must lie inside the frame.
        const std::vector<const TTvSignal*> fitted =
            out ? std::vector<const TTvSignal*>{&Dev().OutWindow}
                : std::vector<const TTvSignal*>{&Dev().InWindow, &Dev().StbWindow};
        for (const TTvSignal* w : fitted) {
          EXPECT_GE(w->Height, 2);
          EXPECT_GE(w->Top, 0);
          // Top counts field lines, so it is doubled for an interlaced frame before the height and
          // the two lines of blanking are added.
          EXPECT_LE(w->Top * fields + w->Height + 2, lines) << "the window and the blanking below it";
        }
      }
    }
  }
}

// In a progressive signal the second-field top registers 0x68, 0x84 and 0xB8 repeat the first top,
// 29 for a top of 30, with no half-frame offset.
TEST_P(Vp587Timing, ProgressiveSecondFieldStartsWithTheFirst) {
  TTvSignal s = kDefaultSignal;
  s.Interlace = 0;
  s.Top = 30;
  ASSERT_TRUE(Dev().SetInSignal(s));
  ASSERT_TRUE(Dev().SetOutSignal(s));
  ExpectQueued({{0x64, 29}, {0x68, 29}, {0x84, 29}, {0xB8, 29}});
}

// Window setters on the default signal: what each value becomes.
struct FitCase {
  const char* what;
  // Captureless lambdas convert to these plain function pointers, giving one setter and one getter
  // per case.
  void (*set)(TZq5xxDevice&, std::int32_t);
  std::int32_t value;
  std::int32_t (*get)(TZq5xxDevice&);
  std::int32_t expected;  // 587 builds but zq587k30
  std::int32_t expectedK30;
};

TEST_P(Vp587Timing, CaptureWindowSettersClampInOrder) {
  const FitCase cases[] = {
      {"Width 100", [](TZq5xxDevice& d, std::int32_t v) { d.SetWidth(v); }, 100,
       [](TZq5xxDevice& d) { return d.Width(); }, 96, 256},
      {"Width 8", [](TZq5xxDevice& d, std::int32_t v) { d.SetWidth(v); }, 8, [](TZq5xxDevice& d) { return d.Width(); },
       16, 256},
      {"Width above the line", [](TZq5xxDevice& d, std::int32_t v) { d.SetWidth(v); }, 5000,
       [](TZq5xxDevice& d) { return d.Width(); }, 928, 928},
      {"WidthMax", [](TZq5xxDevice& d, std::int32_t v) { d.SetWidth(v); }, 100,
       [](TZq5xxDevice& d) { return d.WidthMax(); }, 936, 936},
      {"LenLine below the window", [](TZq5xxDevice& d, std::int32_t v) { d.SetLenLine(v); }, 700,
       [](TZq5xxDevice& d) { return d.LenLine(); }, 776, 776},
      {"LenLine above the band", [](TZq5xxDevice& d, std::int32_t v) { d.SetLenLine(v); }, 2000,
       [](TZq5xxDevice& d) { return d.LenLine(); }, 1133, 1133},
      {"Left before the line", [](TZq5xxDevice& d, std::int32_t v) { d.SetLeft(v); }, -1000,
       [](TZq5xxDevice& d) { return d.Left(); }, 4 - 158, 4 - 158},
      {"Left beyond the line", [](TZq5xxDevice& d, std::int32_t v) { d.SetLeft(v); }, 1000,
       [](TZq5xxDevice& d) { return d.Left(); }, 944 - 768 - 4 - 158, 944 - 768 - 4 - 158},
      {"Height odd", [](TZq5xxDevice& d, std::int32_t v) { d.SetHeight(v); }, 301,
       [](TZq5xxDevice& d) { return d.Height(); }, 300, 300},
      {"Height above the frame", [](TZq5xxDevice& d, std::int32_t v) { d.SetHeight(v); }, 5000,
       [](TZq5xxDevice& d) { return d.Height(); }, 620, 620},
      {"Top above", [](TZq5xxDevice& d, std::int32_t v) { d.SetTop(v); }, -100,
       [](TZq5xxDevice& d) { return d.Top(); }, (1 - 22) * 2, (1 - 22) * 2},
      {"Top below", [](TZq5xxDevice& d, std::int32_t v) { d.SetTop(v); }, 1000,
       [](TZq5xxDevice& d) { return d.Top(); }, 2, 2},
  };
  const bool k30 = T().Timing->StrobeSubWindow;
  // Each case starts again from the default signal, so one clamp does not shift the bounds of the
  // next case.
  for (const FitCase& c : cases) {
    ASSERT_TRUE(Dev().SetInSignal(kDefaultSignal));
    c.set(Dev(), c.value);
    EXPECT_EQ(c.get(Dev()), k30 ? c.expectedK30 : c.expected) << c.what;
  }
}

TEST_P(Vp587Timing, WindowRegistersFollowTheClampedValues) {
  ASSERT_TRUE(Dev().SetInSignal(kDefaultSignal));
  Dev().FlushRegs();
  // On zq587k30 a width of 300 becomes 288, so the register reads 287. On the other builds 100
  // becomes 96, so it reads 95.
  Dev().SetWidth(k30() ? 300 : 100);
  ExpectQueued({{0x60, k30() ? 287u : 95u}});
  Dev().SetLeft(1000);
  // Left() is relative, but the register takes the absolute InWindow.Left minus one, here at
  // LeftMax.
  ExpectQueued({{0x5C, static_cast<std::uint32_t>(Dev().InWindow.Left - 1)}});
  EXPECT_EQ(Dev().InWindow.Left, Dev().InLimits.LeftMax);
}

// Board memory caps the height. It is the largest even count of lines of Width times PixelBytes
// bytes that fits in MaxImageBytes, and never more than the requested 2048.
TEST_P(Vp587Timing, HeightKeepsOneImageInBoardMemory) {
  // A progressive 2048-sample line of 2100 lines; the widest window is 2032.
  const TTvSignal big{0, 64000, 2048, 2100, 1024, 1024, 8, 2, 0, 0};
  ASSERT_TRUE(Dev().SetInSignal(big));
  Dev().SetWidth(4000);
  Dev().SetHeight(2048);
  const std::int32_t width = k30() ? 1024 : 2032;
  ASSERT_EQ(Dev().Width(), width);
  const auto limit = static_cast<std::int32_t>(T().Template->MaxImageBytes);
  const std::int32_t eight = std::min(2048, limit / width) & ~1;
  EXPECT_EQ(Dev().Height(), eight);
  // Two bytes a pixel halve the number of lines that fit.
  Dev().PixelBytes = 2;  // a deeper capture
  Dev().SetHeight(2048);
  EXPECT_EQ(Dev().Height(), (limit / (2 * width)) & ~1);
  EXPECT_EQ(Dev().Height() % 2, 0);
}

// The builds whose strobe window is a window of its own on the capture line.
class Vp587OwnStrobe : public Vp587Timing {};
// zq587k30: a small strobe window inside the capture window.
class Vp587SubStrobe : public Vp587Timing {};

// A new capture line length is carried to the strobe window. Its LeftMax becomes 1000 minus its
// 768 width minus 4, which is 228, and both the line register 0x58 and the strobe width are
// queued.
TEST_P(Vp587OwnStrobe, NewCaptureLineRefitsTheStrobeWindow) {
  ASSERT_TRUE(Dev().SetInSignal(kDefaultSignal));
  Dev().FlushRegs();
  Dev().SetLenLine(1000);
  EXPECT_EQ(Dev().StbWindow.LenLine, 1000);
  EXPECT_EQ(Dev().StbLimits.LeftMax, 1000 - Dev().StbWindow.Width - 4);
  ExpectQueued({{0x58, 999}, {0xB0, static_cast<std::uint32_t>(Dev().StbWindow.Width - 1)}});
  // Mode 0: the strobe window keeps its own size, the output is untouched.
  Dev().SetWidth(512);
  EXPECT_EQ(Dev().StbWindow.Width, 768);
  ExpectNotQueued({0x7C});
}

// Whether a change to the capture window is copied to the strobe window and to the output window
// in this capture mode.
struct ModeCase {
  std::int32_t mode;
  bool strobeCopies;
  bool outputFollows;
};

// Modes 3, 4, 19, 20, 27 and 28 copy the size to the strobe window; modes 17, 19, 20, 27, 28 and
// 29 copy it to the output. Each round sets both signals in mode 0 and flushes first, so only the
// resize done in the tested mode can queue 0x7C.
TEST_P(Vp587Timing, CaptureModeDecidesWhatFollowsTheCaptureWindow) {
  const ModeCase cases[] = {{0, false, false}, {1, false, false}, {3, true, false},  {4, true, false},
                            {5, false, false}, {16, false, false}, {17, false, true}, {19, true, true},
                            {20, true, true},  {27, true, true},   {28, true, true},  {29, false, true}};
  for (const ModeCase& c : cases) {
    Dev().FCaptureMode.store(0);
    ASSERT_TRUE(Dev().SetInSignal(kDefaultSignal));
    ASSERT_TRUE(Dev().SetOutSignal(kDefaultSignal));
    Dev().FlushRegs();
    Dev().FCaptureMode.store(c.mode);
    Dev().SetWidth(512);
    Dev().SetHeight(400);
    // zq587k30 keeps its small strobe window and its own output in every mode.
    const bool copies = c.strobeCopies && !k30();
    const bool follows = c.outputFollows && !k30();
    if (!k30()) {
      EXPECT_EQ(Dev().StbWindow.Width, copies ? 512 : 768) << "mode " << c.mode;
      EXPECT_EQ(Dev().StbWindow.Height, copies ? 400 : 576) << "mode " << c.mode;
    }
    EXPECT_EQ(Dev().OutWindow.Width, follows ? 512 : 768) << "mode " << c.mode;
    EXPECT_EQ(Dev().OutWindow.Height, follows ? 400 : 576) << "mode " << c.mode;
    EXPECT_EQ(Board().Shadow(0x7C).pending, follows ? 1u : 0u) << "mode " << c.mode;
    if (follows) {
      // 511 is the width 512 less one.
      EXPECT_EQ(Board().Shadow(0x7C).value, 511u);
    }
  }
  Dev().FCaptureMode.store(0);
}

TEST_P(Vp587Timing, StrobeWindowClamps) {
  ASSERT_TRUE(Dev().SetInSignal(kDefaultSignal));
  if (k30()) {
    // Small windows only, a multiple of 4 wide, inside the capture window.
    Dev().SetWidthStb(2);
    EXPECT_EQ(Dev().WidthStb(), 4);
    Dev().SetWidthStb(103);
    EXPECT_EQ(Dev().WidthStb(), 100);
    Dev().SetHeightStb(1);
    EXPECT_EQ(Dev().HeightStb(), 2);
    return;
  }
  // On these builds the strobe window clamps as the capture window does: 100 becomes 96, 5000
  // becomes 928, and 301 becomes an even 300.
  Dev().SetWidthStb(100);
  EXPECT_EQ(Dev().WidthStb(), 96);
  Dev().SetWidthStb(5000);
  EXPECT_EQ(Dev().WidthStb(), 928);
  Dev().SetHeightStb(301);
  EXPECT_EQ(Dev().HeightStb(), 300);
  Dev().SetTopStb(1000);
  // A top beyond the frame stops where the 300-line window and 2 lines of blanking end the
  // interlaced frame: (625 - 300 - 2) / 2 = 161 field lines.
  EXPECT_EQ(Dev().StbWindow.Top, (625 - 300 - 2) / 2);
  ExpectQueued({{0xBC, 299}, {0xB4, static_cast<std::uint32_t>((625 - 300 - 2) / 2 - 1)}});
}

TEST_P(Vp587SubStrobe, SmallStrobeWindowStaysInsideTheCaptureWindow) {
  const TTvSignal wide{-1, 64000, 1200, 625, 1024, 576, 100, 22, 0, 0};
  ASSERT_TRUE(Dev().SetInSignal(wide));
  ASSERT_EQ(Dev().Width(), 1024);
  // Setting board variable 148 to 7 beforehand lets the resize be seen resetting it to 0.
  Dev().OutVar(7, 148);
  Dev().FlushRegs();
  Dev().SetWidthStb(300);
  Dev().SetHeightStb(300);
  EXPECT_EQ(Dev().WidthStb(), 256);
  EXPECT_EQ(Dev().HeightStb(), 256);
  EXPECT_EQ(Board().Var(148), 0u) << "the strobe capture starts over";
  Dev().SetLeftStb(5000);
  Dev().SetTopStb(5000);
  // The highest left is the capture left plus its width less the 256 strobe width, which is 868.
  // The highest top is the capture top plus the spare field lines, (576 - 256) / 2 = 160, which
  // gives 182.
  EXPECT_EQ(Dev().StbWindow.Left, 100 + 1024 - 256);
  EXPECT_EQ(Dev().StbWindow.Top, 22 + (576 - 256) / 2);
  Dev().SetLeftStb(-5000);
  Dev().SetTopStb(-5000);
  EXPECT_EQ(Dev().StbWindow.Left, 100);
  EXPECT_EQ(Dev().StbWindow.Top, 22);
  // The second-field top register holds the top less one plus 313, so 334 for a top of 22.
  ExpectQueued({{0xB0, 255}, {0xBC, 255}, {0xAC, 99}, {0xB4, 21}, {0xB8, 21 + 313}});
  // A smaller capture window drags the strobe window with it.
  Dev().SetLeftStb(5000);
  Dev().SetTopStb(5000);
  Dev().SetWidth(256);
  Dev().SetHeight(256);
  // With the capture window at 256 square, the strobe window's only place is the capture window's
  // corner at 100, 22.
  EXPECT_EQ(Dev().StbWindow.Left, 100);
  EXPECT_EQ(Dev().StbWindow.Top, 22);
}

TEST_P(Vp587Timing, OutputWindowClamps) {
  ASSERT_TRUE(Dev().SetOutSignal(kDefaultSignal));
  Dev().SetWidthOut(100);
  EXPECT_EQ(Dev().WidthOut(), 96);
  Dev().SetLenLineOut(1133);
  Dev().SetWidthOut(5000);
  // After the output line is widened to 1133 samples, an unbounded width stops at 1120, or at 1024
  // on zq587k30.
  EXPECT_EQ(Dev().WidthOut(), k30() ? 1024 : 1120);
  Dev().SetHeightOut(301);
  EXPECT_EQ(Dev().HeightOut(), 300);
  ExpectQueued({{0x88, 299}, {0x7C, static_cast<std::uint32_t>(Dev().WidthOut() - 1)}});
  // Output clamps queue only output registers.
  ExpectNotQueued({0x60, 0x6C});
}

// Modes outside 0 to 2 are refused and leave the mode at 0. On builds with ExternalSync, 1 and 2
// set bit 10 (0x400) of the control word in 0x54 and 0 clears it. On other builds only 0 is
// accepted and nothing is queued.
TEST_P(Vp587Timing, ExternalSyncModeDrivesBitTen) {
  const bool sync = T().Timing->ExternalSync;
  TTvSignal s = kDefaultSignal;
  s.ControlParam = 0x405;
  ASSERT_TRUE(Dev().SetInSignal(s));
  const std::uint32_t control = static_cast<std::uint32_t>(Dev().InWindow.Control);
  for (std::int32_t bad : {3, -1, 100}) EXPECT_FALSE(Dev().SetExternalSyncMode(bad)) << bad;
  EXPECT_EQ(Dev().ExternalSyncMode, 0);
  Dev().FlushRegs();
  EXPECT_EQ(Dev().SetExternalSyncMode(1), sync);
  if (!sync) {
    EXPECT_EQ(Dev().ExternalSyncMode, 0);
    ExpectNotQueued({0x54});
    EXPECT_TRUE(Dev().SetExternalSyncMode(0));
    return;
  }
  ExpectQueued({{0x54, control | 0x400}});
  EXPECT_TRUE(Dev().SetExternalSyncMode(2));
  ExpectQueued({{0x54, control | 0x400}});
  EXPECT_TRUE(Dev().SetExternalSyncMode(0));
  ExpectQueued({{0x54, control & ~0x400u}});
  EXPECT_EQ(Dev().ExternalSyncMode, 0);
}

// Values other than 0 and 1 are refused on every build, and 0 is accepted on every build. 1 is
// accepted only where the traits have CaptureRange; there it sets bit 6 (0x40) of InputControl and
// queues the new word at 0x3C.
TEST_P(Vp587Timing, CaptureRangeOnThe589) {
  ASSERT_TRUE(Dev().SetInSignal(kDefaultSignal));
  Dev().FlushRegs();
  const std::uint32_t input = Dev().InputControl.load();
  for (std::int32_t bad : {2, -1}) EXPECT_FALSE(Dev().SetCaptureRange(bad)) << bad;
  EXPECT_TRUE(Dev().SetCaptureRange(0));
  if (!T().Timing->CaptureRange) {
    EXPECT_FALSE(Dev().SetCaptureRange(1));
    EXPECT_EQ(Dev().CaptureRange, 0);
    return;
  }
  Dev().FlushRegs();
  EXPECT_TRUE(Dev().SetCaptureRange(1));
  EXPECT_EQ(Dev().CaptureRange, 1);
  EXPECT_EQ(Dev().InputControl.load(), input | 0x40);
  ExpectQueued({{0x3C, input | 0x40}});
  // Builds with RangeReloads queue the line length again, 943 for 944 samples.
  if (T().Timing->RangeReloads) {
    ExpectQueued({{0x58, 943}});
  } else {
    ExpectNotQueued({0x58});
  }
  // A refused value leaves the range at 1.
  EXPECT_FALSE(Dev().SetCaptureRange(2));
  EXPECT_EQ(Dev().CaptureRange, 1);
  EXPECT_TRUE(Dev().SetCaptureRange(0));
  ExpectQueued({{0x3C, input & ~0x40u}});
}

// Each build's suite is named after its LibraryName.
INSTANTIATE_TEST_SUITE_P(Builds, Vp587Timing, ::testing::ValuesIn(vp587::kAllBuilds),
                         [](const auto& info) { return std::string(info.param->LibraryName); });
// The five builds whose strobe window is a window of its own.
INSTANTIATE_TEST_SUITE_P(Builds, Vp587OwnStrobe,
                         ::testing::Values(&vp587::kZq587vpClock, &vp587::kZq587vpClock16, &vp587::kZq589vp,
                                           &vp587::kZq589vpClock16, &vp587::kZq589vpClock),
                         [](const auto& info) { return std::string(info.param->LibraryName); });
INSTANTIATE_TEST_SUITE_P(Builds, Vp587SubStrobe, ::testing::Values(&vp587::kZq587k30),
                         [](const auto& info) { return std::string(info.param->LibraryName); });

// --- Before any signal ----------------------------------------------------------------------------

TEST(Vp587TimingNoSignal, WindowSettersOfAFreshDeviceDoNotDivideByZero) {
  // No signal has been set, so the line period is 0. The table turns that into a control word of 0
  // rather than a division, and the 589 takes ControlParam as it stands.
  for (const TVp587Traits* t : vp587::kAllBuilds) {
    auto dev = MakeDevice(*t);
    dev->SetWidth(100);
    dev->SetHeight(100);
    dev->SetTop(10);
    dev->SetLenLine(500);
    dev->SetWidthStb(50);
    dev->SetTopStb(3);
    dev->SetWidthOut(100);
    dev->SetTopOut(10);
    dev->SetLenLineOut(500);
    EXPECT_EQ(dev->InWindow.Control, t->Model == 589 ? dev->InWindow.ControlParam : 0) << t->LibraryName;
    EXPECT_EQ(dev->OutWindow.Control, t->Model == 589 ? dev->OutWindow.ControlParam : 0) << t->LibraryName;
  }
}

}  // namespace
}  // namespace zq::test
