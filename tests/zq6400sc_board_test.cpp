// The single-camera 6400 builds r3, r2 and r5 on the emulator: their Opens
// and Closes, the contrast forms, binning, exposure and divider rules, and
// the r5 board's exchange errors and ports.
#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

#include "emulator/boardkinds.h"
#include "tests/zq6400sc_fixture.h"

namespace zq::test {
namespace {

using W = std::pair<std::uint32_t, std::uint32_t>;

// Every test in this suite gets a board the fixture plugs and a device made or opened by its Make
// and Opened helpers; each case starts with emu::UnplugAll so that no board from the case before
// stays plugged.
class Zq6400scOpen : public Zq6400scFixture {};

// Each build opens only its own listed name, in either letter case: r3 refuses the plain, r2 and
// digit-1 names, r5 refuses r3's name and the empty one. Opened must match the result, and Close
// must leave the board with no open handles, even after a refused Open.
TEST_F(Zq6400scOpen, Results) {
  struct Case {
    const TZq6400Build* build;
    const char* name;
    TOpenResult result;
  };
  const Case cases[] = {
      {&kZq6400r3Build, "ZQ6400R3DC0", orOpened},   {&kZq6400r3Build, "zq6400r3dc0", orOpened},
      {&kZq6400r3Build, "ZQ6400DC0", orNoDevice},   {&kZq6400r3Build, "ZQ6400R2DC0", orNoDevice},
      {&kZq6400r3Build, "ZQ6400R3DC1", orNoDevice}, {&kZq6400r2Build, "ZQ6400R2DC0", orOpened},
      {&kZq6400r5Build, "ZQ6400r5DC0", orOpened},   {&kZq6400r5Build, "ZQ6400R3DC0", orNoDevice},
      {&kZq6400r5Build, "", orNoDevice},
  };
  for (const Case& c : cases) {
    emu::UnplugAll();
    ASSERT_TRUE(PlugBoard());
    TZq6400Device& d = Make(*c.build);
    EXPECT_EQ(d.Open(c.name, ""), c.result) << c.build->ListedName << " " << c.name;
    EXPECT_EQ(d.Opened, c.result == orOpened) << c.name;
    d.Close();
    EXPECT_EQ(board_->OpenHandles(), 0u) << c.name;
  }
  // A buffer of another size is refused.
  emu::UnplugAll();
  // Same board kind, but with a buffer of 0x100000 in the config; Open must fail with
  // orBufferMismatch rather than orNoDevice.
  ASSERT_TRUE(PlugBoard(Config(2, 0x100000)));
  EXPECT_EQ(Make(kZq6400r3Build).Open("ZQ6400R3DC0", ""), orBufferMismatch);
}

// Builds the exact prefix Open must write: the power write 0x54 := 3 where the build has a power
// switch, then the resets, then the seven front-end words to 0x4C and again to 0x50, then the
// contrast words, then the counters and the divider. r5 writes no front-end words at all.
TEST_F(Zq6400scOpen, RegisterWritesInOrder) {
  const Writes afeWords = {{0, 0x1400}, {0, 0x1004}, {0, 0x106}, {0, 8}, {0, 0xA}, {0, 0xC}, {0, 0xE}};
  const Writes resets = {{0x34, 14}, {0x00, 0}, {0x40, 0}, {0x38, 0}, {0x04, 8}};
  const Writes counters = {{0x68, 0}, {0x6C, 0x7FF}, {0x74, 0x200000}, {0x5C, 0}};
  struct Case {
    const TZq6400Build* build;
    bool power;
    std::uint32_t contrastY;  // 0: no front-end words
    W divider;
    Writes tail;
  };
  // 0xC02 is (96 << 5) | 2 with 96 = 4 * 24, and 0xB62 is (91 << 5) | 2 with 91 the computed
  // table's entry 24. So r3 sends the same linear word to both front ends, while r2's Y front end
  // gets the table value.
  const Case cases[] = {
      {&kZq6400r3Build, true, 0xC02, {0x44, 0}, {{0x58, 3}}},
      {&kZq6400r2Build, false, 0xB62, {0x44, 0}, {{0x58, 3}}},
      {&kZq6400r5Build, true, 0, {0x58, 0x17}, {{0x58, 8}, {0x58, 0x17}}},
  };
  // Open's own polling moves the test clock too: the waits are measured
  // against the build without one.
  std::uint32_t plain = 0;
  // r2 is the only case with no power switch, so its wait becomes the baseline. The other builds'
  // waits are compared with it after the loop, not with zero.
  std::vector<double> waits;
  for (const Case& c : cases) {
    emu::UnplugAll();
    const std::uint32_t before = platform::TickCount();
    TZq6400Device& d = Opened(*c.build);
    const std::uint32_t waited = platform::TickCount() - before;
    Writes expected;
    if (c.power) expected.emplace_back(0x54, 3);
    expected.insert(expected.end(), resets.begin(), resets.end());
    if (c.contrastY != 0) {
      for (const std::uint32_t reg : {0x4Cu, 0x50u})
        for (const W& w : afeWords) expected.emplace_back(reg, w.second);
      expected.insert(expected.end(), {{0x4C, 0xC02}, {0x50, c.contrastY}});
    }
    expected.insert(expected.end(), counters.begin(), counters.end());
    expected.push_back(c.divider);
    const Writes got = Pairs(board_->WriteLog());
    ASSERT_GE(got.size(), expected.size() + c.tail.size());
    // Only the prefix and the tail are fixed. Whatever Open writes between them, such as the
    // capture start found below, may vary in number.
    EXPECT_EQ(Writes(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected)
        << c.build->ListedName;
    // Capture runs before the interrupts are enabled; they come last.
    EXPECT_EQ(Writes(got.end() - static_cast<std::ptrdiff_t>(c.tail.size()), got.end()), c.tail)
        << c.build->ListedName;
    // A write of 7 to register 0 must appear somewhere in Open's writes; its position is not
    // checked.
    const auto start = std::find(got.begin(), got.end(), W{0x00, 7});
    EXPECT_NE(start, got.end()) << c.build->ListedName;
    EXPECT_EQ(d.CaptureMode(), kCaptureContinuous);
    // The start-up waits on the clock (the manual one moves instead).
    if (!c.power) plain = waited;
    EXPECT_EQ(d.Width(), 1024);
    EXPECT_EQ(d.Height(), 1024);
    EXPECT_NEAR(d.Shutter(), d.TimeFrame(), 1e-4);
    waits.push_back(waited);
  }
  ASSERT_EQ(waits.size(), 3u);
  // 500 ms is the power settle. r5's 610 ms adds 110 ms for its interrupt-enable settle, the same
  // two waits the library test reads from the trace.
  EXPECT_NEAR(waits[0] - plain, 500.0, 5.0) << "r3";
  EXPECT_NEAR(waits[2] - plain, 610.0, 5.0) << "r5";
}

// Close writes are checked only at the ends: boards without FixedClock start with 0x58 := 0; the
// last writes are per build, and r2 has none fixed. The power-off write 0x54 := 0 appears exactly
// once on power-switch builds and never otherwise.
TEST_F(Zq6400scOpen, CloseSequence) {
  struct Case {
    const TZq6400Build* build;
    Writes last;
  };
  const Case cases[] = {
      {&kZq6400r3Build, {{0x54, 0}}},
      {&kZq6400r2Build, {}},
      {&kZq6400r5Build, {{0x58, 0}, {0x54, 0}}},
  };
  for (const Case& c : cases) {
    emu::UnplugAll();
    TZq6400Device& d = Opened(*c.build);
    board_->ClearWriteLog();
    d.Close();
    const Writes got = Pairs(board_->WriteLog());
    ASSERT_GE(got.size(), c.last.size() + 1);
    if (!c.build->FixedClock) {
      EXPECT_EQ(got.front(), W(0x58, 0)) << c.build->ListedName;
    }
    EXPECT_EQ(Writes(got.end() - static_cast<std::ptrdiff_t>(c.last.size()), got.end()), c.last)
        << c.build->ListedName;
    EXPECT_EQ(std::count(got.begin(), got.end(), W{0x54, 0}), c.build->PowerSwitch ? 1 : 0);
    EXPECT_EQ(board_->OpenHandles(), 0u);
  }
}

TEST_F(Zq6400scOpen, DeviceInfo) {
  struct Case {
    const TZq6400Build* build;
    const char* name;
    float freqMax;
    std::uint32_t lineMin, lineMax;
  };
  // r5's pixel clock is 18 MHz against 16666667 Hz for r3 and r2, and its line-period limits
  // differ accordingly. Both keep a fixed height of 1024.
  const Case cases[] = {
      {&kZq6400r3Build, "ZQ6400R3DC0", 16666667.0f, 37680, 150720},
      {&kZq6400r2Build, "ZQ6400R2DC0", 16666667.0f, 37680, 150720},
      {&kZq6400r5Build, "ZQ6400r5DC0", 18000000.0f, 38444, 153778},
  };
  for (const Case& c : cases) {
    emu::UnplugAll();
    TZq6400Device& d = Opened(*c.build);
    TDeviceInfo info{};
    d.GetDeviceInfo(&info);
    EXPECT_STREQ(info.DeviceName, c.name);
    EXPECT_STREQ(info.KernelName, "ZQ6400DC");
    EXPECT_EQ(info.Model, 6400);
    EXPECT_EQ(info.Revision, 2);
    EXPECT_EQ(info.InSignalLimits.FreqMax, c.freqMax);
    EXPECT_EQ(info.InSignalLimits.LinePeriodMin, c.lineMin);
    EXPECT_EQ(info.InSignalLimits.LinePeriodMax, c.lineMax);
    EXPECT_EQ(info.InSignalLimits.HeightMin, 1024);
    EXPECT_EQ(info.InSignalLimits.HeightMax, 1024);
  }
}

// --- Setters -------------------------------------------------------------------------------------

class Zq6400scSetters : public Zq6400scFixture {};

TEST_F(Zq6400scSetters, ContrastForms) {
  struct Case {
    const TZq6400Build* build;
    std::int32_t value;
    bool result;
    std::int32_t stored;
    Writes writes;
  };
  // The value is masked to 0x4FF: 0x100 stores 0, and r5's 0x7FF stores 0x4FF. Its low byte drives
  // the X word ((4 * v) << 5) | 2, so 255 gives 0x7F82. On r3, bit 10 goes to 0x88. Out-of-range
  // values on r2 (300, -1) are refused but clamped to 255 and 0, and still written.
  const Case cases[] = {
      {&kZq6400r3Build, 0x4FF, true, 0x4FF, {{0x4C, 0x7F82}, {0x50, 0x7F82}, {0x88, 1}}},
      {&kZq6400r3Build, 0x100, true, 0, {{0x4C, 2}, {0x50, 2}, {0x88, 0}}},
      {&kZq6400r3Build, 24, true, 24, {{0x4C, 0xC02}, {0x50, 0xC02}, {0x88, 0}}},
      {&kZq6400r2Build, 1, true, 1, {{0x4C, 0x82}, {0x50, 2}}},
      {&kZq6400r2Build, 24, true, 24, {{0x4C, 0xC02}, {0x50, 0xB62}}},
      {&kZq6400r2Build, 255, true, 255, {{0x4C, 0x7F82}, {0x50, (1015u << 5) | 2}}},
      {&kZq6400r2Build, 300, false, 255, {{0x4C, 0x7F82}, {0x50, (1015u << 5) | 2}}},
      {&kZq6400r2Build, -1, false, 0, {{0x4C, 2}, {0x50, 2}}},
      {&kZq6400r5Build, 0x7FF, true, 0x4FF, {}},
  };
  for (const Case& c : cases) {
    emu::UnplugAll();
    TZq6400Device& d = Opened(*c.build);
    board_->ClearWriteLog();
    EXPECT_EQ(d.SetContrast(c.value), c.result) << c.build->ListedName << " " << c.value;
    EXPECT_EQ(d.Contrast, c.stored) << c.build->ListedName << " " << c.value;
    EXPECT_EQ(Pairs(board_->WriteLog()), c.writes) << c.build->ListedName << " " << c.value;
  }
}

// The r2 Y-word values come from this table: entry 24 is 91, giving 0xB62, and entry 255 is 1015.
TEST_F(Zq6400scSetters, ComputedContrastTable) {
  const auto t = TZq6400Device::ComputedContrastTable();
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[1], 0);
  EXPECT_EQ(t[2], 3);
  EXPECT_EQ(t[24], 91);
  EXPECT_EQ(t[255], 1015);
}

// On r5, gain and offset setters only store: an out-of-range GainY of 64 is refused yet left at
// 63, and OffsetY -1 is left at 0, with no register write. r2 refuses the output brightness and
// contrast and keeps them 0.
TEST_F(Zq6400scSetters, StoredOnlyAndRefusedOnTheR5AndR2) {
  TZq6400Device& r5 = Opened(kZq6400r5Build);
  board_->ClearWriteLog();
  EXPECT_TRUE(r5.SetGainX(10));
  EXPECT_FALSE(r5.SetGainY(64));
  EXPECT_EQ(r5.GainY, 63);
  EXPECT_TRUE(r5.SetOffsetX(255));
  EXPECT_FALSE(r5.SetOffsetY(-1));
  EXPECT_EQ(r5.OffsetY, 0);
  EXPECT_TRUE(Pairs(board_->WriteLog()).empty());
  EXPECT_FALSE(r5.SetLensMode(0));
  EXPECT_FALSE(r5.SetClockDivider(4));
  EXPECT_TRUE(r5.SetBrightnessOut(7));

  emu::UnplugAll();
  TZq6400Device& r2 = Opened(kZq6400r2Build);
  board_->ClearWriteLog();
  EXPECT_FALSE(r2.SetBrightnessOut(10));
  EXPECT_EQ(r2.BrightnessOut, 0);
  EXPECT_FALSE(r2.SetContrastOut(10));
  EXPECT_EQ(r2.ContrastOut, 0);
  EXPECT_TRUE(Pairs(board_->WriteLog()).empty());
}

// Every build accepts only shutter mode 0; a refused mode 1 leaves the mode unchanged.
TEST_F(Zq6400scSetters, ManualExposureOnly) {
  for (const TZq6400Build* build : kBuilds6400sc) {
    emu::UnplugAll();
    TZq6400Device& d = Opened(*build);
    EXPECT_FALSE(d.SetShutterMode(1));
    EXPECT_EQ(d.ShutterMode, 0);
    EXPECT_TRUE(d.SetShutterMode(0));
  }
}

// The 6470's reference marker, on the delivered (binned) image: column and
// row from its centre, queued for 0x100, 0x104 and 0x108.
TEST_F(Zq6400scSetters, Marker) {
  struct Case {
    const TZq6400Build* build;
    std::int32_t factor;
    std::int32_t x, y, mode;
    bool result;
    std::uint32_t column, row;
  };
  // Column is 512 + x and row 512 + y on the full image. For example, r5's (10, -20) gives 522,
  // 492. Binned to 512 x 512 (factor 3), the centre is 256: (256, -256) gives 512, 0. Any
  // coordinate past half the binned side, or a mode of 4, is refused.
  const Case cases[] = {
      {&kZq6400r3Build, 0, 512, 0, 0, true, 1024, 512},   {&kZq6400r3Build, 0, 513, 0, 0, false, 0, 0},
      {&kZq6400r2Build, 0, -512, -512, 3, true, 0, 0},    {&kZq6400r2Build, 0, 0, 513, 0, false, 0, 0},
      {&kZq6400r5Build, 0, 10, -20, 1, true, 522, 492},   {&kZq6400r5Build, 0, 0, 0, 4, false, 0, 0},
      {&kZq6400r3Build, 3, 256, -256, 2, true, 512, 0},   {&kZq6400r3Build, 3, 257, 0, 0, false, 0, 0},
      {&kZq6400r2Build, 1, 0, 256, 0, true, 512, 512},    {&kZq6400r2Build, 1, 0, 257, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    emu::UnplugAll();
    TZq6400Device& d = Opened(*c.build);
    ASSERT_TRUE(d.SetFrameFactor(c.factor));
    const std::string what = std::string(c.build->ListedName) + " " + std::to_string(c.x) + "," + std::to_string(c.y);
    EXPECT_EQ(d.SetMarkerPos(c.x, c.y, c.mode), c.result) << what;
    std::int32_t x = -1, y = -1, mode = -1;
    d.GetMarkerPos(x, y, mode);
    if (c.result) {
      EXPECT_EQ(std::make_tuple(x, y, mode), std::make_tuple(c.x, c.y, c.mode)) << what;
      EXPECT_EQ(d.ShadowReg(0x100), c.column) << what;
      EXPECT_EQ(d.ShadowReg(0x104), c.row) << what;
      EXPECT_EQ(d.ShadowReg(0x108), static_cast<std::uint32_t>(c.mode)) << what;
    } else {
      // A refused call leaves the marker untouched, so a freshly opened device still reads 0, 0,
      // 0.
      EXPECT_EQ(std::make_tuple(x, y, mode), std::make_tuple(0, 0, 0)) << what;
    }
  }
}

TEST_F(Zq6400scSetters, MirrorBits) {
  struct Case {
    std::uint8_t mode;
    bool mirrorX, mirrorY;
  };
  const Case cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
  TZq6400Device& d = Opened(kZq6400r3Build);
  for (const Case& c : cases) {
    // Mode bit 0 drives the horizontal-mirror flag; bit 1 drives both the vertical flag and
    // InverseOrderLines.
    EXPECT_TRUE(d.SetMirrorMode(c.mode));
    const std::uint32_t flags = d.ShadowReg(0x40);
    EXPECT_EQ((flags & TZqSingleCamBoard::kFlagMirrorX) != 0, c.mirrorX) << int(c.mode);
    // Bit 10 marks the vertical mirror on this board.
    EXPECT_EQ((flags & TZqSingleCamBoard::kFlagUpright) != 0, c.mirrorY) << int(c.mode);
    EXPECT_EQ(d.InverseOrderLines != 0, c.mirrorY);
  }
}

TEST_F(Zq6400scSetters, Binning) {
  struct Case {
    const TZq6400Build* build;
    std::int32_t factor;
    bool result;
    std::int32_t width, height;
    double frameDivisor;
  };
  // Factor 1 halves the height and the frame time; factor 3 halves both sides. r3 refuses factor 2
  // and r2 refuses factor 3, leaving the image at 1024 x 1024. On r5, factor 3 shrinks the image
  // but keeps the frame time.
  const Case cases[] = {
      {&kZq6400r3Build, 0, true, 1024, 1024, 1},  {&kZq6400r3Build, 1, true, 1024, 512, 2},
      {&kZq6400r3Build, 2, false, 1024, 1024, 1}, {&kZq6400r3Build, 3, true, 512, 512, 2},
      {&kZq6400r2Build, 1, true, 1024, 512, 2},   {&kZq6400r2Build, 3, false, 1024, 1024, 1},
      {&kZq6400r5Build, 3, true, 512, 512, 1},
  };
  for (const Case& c : cases) {
    emu::UnplugAll();
    TZq6400Device& d = Opened(*c.build);
    const double frame = d.TimeFrame();
    board_->ClearWriteLog();
    EXPECT_EQ(d.SetFrameFactor(c.factor), c.result) << c.build->ListedName << " " << c.factor;
    EXPECT_EQ(d.Width(), c.width) << c.build->ListedName << " " << c.factor;
    EXPECT_EQ(d.Height(), c.height) << c.build->ListedName << " " << c.factor;
    EXPECT_NEAR(d.TimeFrame(), frame / c.frameDivisor, 1e-6) << c.build->ListedName << " " << c.factor;
    if (c.result) {
      const Writes got = Pairs(board_->WriteLog());
      EXPECT_NE(std::find(got.begin(), got.end(), W(0xDC, static_cast<std::uint32_t>(c.factor))), got.end());
      // 0x74 takes two bytes per delivered sample: 512 * 512 * 2 = 0x80000 for factor 3, against
      // Open's 0x200000 for 1024 * 1024.
      EXPECT_NE(std::find(got.begin(), got.end(), W(0x74, static_cast<std::uint32_t>(c.width * c.height * 2))),
                got.end());
      // The exposure follows a shorter frame.
      EXPECT_LE(d.Shutter(), d.TimeFrame() + 1e-4);
      // The transfer carries the binned image.
      EXPECT_EQ(d.FrameTransferBytes(), static_cast<std::uint32_t>(c.width * c.height));
    }
    // A 2 x 2 board limits both windows to the binned image; r2 keeps the
    // sensor's.
    const bool binned = c.build->Binning2x2;
    EXPECT_EQ(d.WidthMax(), binned ? c.width : 1024) << c.build->ListedName << " " << c.factor;
    EXPECT_EQ(d.HeightMax(), binned ? c.height : 1024) << c.build->ListedName << " " << c.factor;
    EXPECT_EQ(d.WidthMaxStb(), binned ? c.width : 1024) << c.build->ListedName << " " << c.factor;
    EXPECT_EQ(d.HeightMaxStb(), binned ? c.height : 1024) << c.build->ListedName << " " << c.factor;
    EXPECT_LE(d.HeightStb(), d.HeightMaxStb());
  }
}

// 0.00120576 s is 32 lines of 37.68 us, so 0x5C gets 1062 - 32 = 1030. After divider 2, the same
// time is 16 lines, giving 1062 - 16.
TEST_F(Zq6400scSetters, ShutterRangeFollowsTheDivider) {
  TZq6400Device& d = Opened(kZq6400r3Build);
  ASSERT_TRUE(d.SetShutter(0.00120576f));
  EXPECT_EQ(WritesTo(board_->WriteLog(), 0x5C).back(), 1062u - 32u);
  ASSERT_TRUE(d.SetClockDivider(2));
  board_->ClearWriteLog();
  // The line doubles to 75.36 us: the shortest exposure is 16 lines.
  EXPECT_TRUE(d.SetShutter(0.00120576f));
  EXPECT_EQ(WritesTo(board_->WriteLog(), 0x5C).back(), 1062u - 16u);
  EXPECT_NEAR(d.Shutter(), 16 * 75.36e-6, 1e-7);
  // An exposure past the range is refused but clamped to the 10 s maximum.
  EXPECT_FALSE(d.SetShutter(11.0f));
  EXPECT_NEAR(d.Shutter(), 10.0, 1e-3);
}

TEST_F(Zq6400scSetters, R5ShutterAndDivider) {
  TZq6400Device& d = Opened(kZq6400r5Build);
  // One r5 line is 692 pixel clocks, about 38.44 us. The frame of 716912 clocks is 1036 such
  // lines.
  const double line = 692 / 18e6;
  EXPECT_NEAR(d.TimeFrame(), 716912 / 18e6, 1e-7);
  EXPECT_NEAR(d.FreqPixel(), 18e6, 1);
  board_->ClearWriteLog();
  // A request of 1.5 frames is refused, clamped to one frame, and written to 0x5C as 0. Seven
  // lines is below the 8-line minimum, so the 8-line shutter stays.
  EXPECT_FALSE(d.SetShutter(d.TimeFrame() * 1.5f));
  EXPECT_EQ(WritesTo(board_->WriteLog(), 0x5C), std::vector<std::uint32_t>{0});
  EXPECT_NEAR(d.Shutter(), d.TimeFrame(), 1e-6);
  EXPECT_TRUE(d.SetShutter(8 * line));
  EXPECT_FALSE(d.SetShutter(7 * line));
  EXPECT_NEAR(d.Shutter(), 8 * line, 1e-8);

  board_->ClearWriteLog();
  // Divider 4 is refused before any write. Divider 2 doubles the frame time and halves the output
  // pixel rate, while the sensor pixel rate stays at 18 MHz.
  EXPECT_FALSE(d.SetClockDivider(4));
  EXPECT_TRUE(Pairs(board_->WriteLog()).empty());
  EXPECT_TRUE(d.SetClockDivider(2));
  EXPECT_EQ(WritesTo(board_->WriteLog(), 0x58), std::vector<std::uint32_t>{0x97});
  EXPECT_NEAR(d.TimeFrame(), 2 * 716912 / 18e6, 1e-7);
  EXPECT_NEAR(d.FreqPixel(), 18e6, 1);
  EXPECT_NEAR(d.FreqPixelOut(), 9e6, 1);
  // The longest exposure is now the longer frame, the line unchanged.
  EXPECT_TRUE(d.SetShutter(0.05f));
  // 0.05 s exceeds the old frame but fits the doubled one. It rounds to whole lines: 0.05 / 38.44
  // us = 1300.6, giving 1301 lines.
  EXPECT_NEAR(d.Shutter(), std::round(0.05 / line) * line, 1e-6);
  EXPECT_TRUE(d.SetClockDivider(1));
  EXPECT_EQ(WritesTo(board_->WriteLog(), 0x58).back(), 0x17u);
}

TEST_F(Zq6400scSetters, R5Ports) {
  TZq6400Device& d = Opened(kZq6400r5Build);
  board_->ClearWriteLog();
  d.OutPort(0x5A);
  EXPECT_EQ(Pairs(board_->WriteLog()), Writes({{0x18, 0x5A}}));
  // InPort reads back the same register 0x18 that OutPort writes.
  EXPECT_EQ(d.InPort(), static_cast<std::int32_t>(board_->LoadReg(0x18)));
}

// --- The r5 board's exchange errors -----------------------------------------------------------------

std::atomic<std::int32_t> gLastValue{-1};
std::atomic<std::int32_t> gLastStatus{-1};
// Stores the status and value of the latest callback, so the tests can read the last one after
// driving the handler.
void ZQ_STDCALL RecordCallback(std::int32_t Status, std::int32_t Value, std::uint8_t&) {
  gLastStatus.store(Status);
  gLastValue.store(Value);
}

TEST_F(Zq6400scSetters, R5CountsErrorsOnEveryHandlerCall) {
  TZq6400Device& d = Opened(kZq6400r5Build);
  DriveHandler();
  model_->SetPixelCount(1);  // status bits 12 and up: an exchange error
  Step(1);
  // With status error bits held, handler calls count an error only while a callback is installed.
  EXPECT_EQ(d.ErrorCount.load(), 0) << "no callback installed";
  ASSERT_TRUE(d.StartCaptureFrame(&RecordCallback));
  for (int i = 0; i < 3; ++i) Step(1);
  EXPECT_EQ(d.ErrorCount.load(), 3);
  // A frame carries the count.
  ASSERT_TRUE(model_->DeliverFrame());
  d.HandleInterrupt(0);
  EXPECT_EQ(gLastStatus.load(), 0);
  // The frame's handler call is itself the fourth counted, so the callback gets 4 after three
  // steps. The time-out's call adds the fifth.
  EXPECT_EQ(gLastValue.load(), 4);
  // A time-out too, without touching the port register.
  board_->ClearWriteLog();
  Step(static_cast<std::uint32_t>(d.TimeFrame() * 1000 * 5));
  EXPECT_NE(gLastStatus.load(), 0);
  EXPECT_EQ(gLastValue.load(), 5);
  EXPECT_TRUE(WritesTo(board_->WriteLog(), 0x18).empty());
  // A new capture starts the count again; clearing the callback keeps it.
  ASSERT_TRUE(d.StartCaptureFrame(nullptr));
  // Starting capture with nullptr keeps the count; only starting with a callback resets it to 0.
  EXPECT_EQ(d.ErrorCount.load(), 5);
  ASSERT_TRUE(d.StartCaptureFrame(&RecordCallback));
  EXPECT_EQ(d.ErrorCount.load(), 0);
}

// The board comes from a parsed board list rather than the fixture's PlugBoard, and the r5 build
// opens it under its own name.
TEST_F(Zq6400scSetters, R5ErrorsSwitchedOnABoardOfAList) {
  // The single-camera kind of the six-channel board's kernel name, its
  // exchange errors switched on from the board list.
  std::vector<std::string> errors;
  const std::vector<emu::BoardEntry> entries =
      emu::ParseBoardList("ZQ6400DC0:sensor=1k,errors=on,period=1000", &errors);
  ASSERT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].sensor, "1k");
  const std::vector<std::shared_ptr<emu::Board>> boards = emu::PlugBoards(entries, &errors);
  ASSERT_EQ(boards.size(), 1u);
  TZq6400Device& d = Make(kZq6400r5Build);
  ASSERT_EQ(d.Open("ZQ6400r5DC0", ""), orOpened);
  DriveHandler();
  ASSERT_TRUE(d.StartCaptureFrame(&RecordCallback));
  Step(1);
  Step(1);
  // With errors on from the list, each of the two steps adds one error.
  EXPECT_EQ(d.ErrorCount.load(), 2);
  d.StartCaptureFrame(nullptr);
  d.Close();
  // A value other than on or off is reported when the board is plugged.
  errors.clear();
  emu::PlugBoards(emu::ParseBoardList("ZQ6400DC1:sensor=1k,errors=maybe", &errors), &errors);
  // An errors value other than on or off is accepted by the parser but produces exactly one
  // message from PlugBoards.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("errors must be on or off"), std::string::npos) << errors[0];
}

}  // namespace
}  // namespace zq::test
