// The six-channel board class on the emulator: Open and Close, the register
// writes of its setters, exposure and frame factor, the strobe-window fit,
// the kernel programs and the DMA entry, banks, cameras and settings.
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/kernelprog.h"
#include "tests/zq6400_fixture.h"

namespace zq::test {
namespace {

using Writes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // {offset, value}

// Keeps only the writes LibraryWrites selects from the log, as (offset, value) pairs, so the
// tables below can be compared with operator==.
Writes Pairs(const std::vector<emu::RegAccess>& log) {
  Writes out;
  for (const emu::RegAccess& a : LibraryWrites(log)) out.emplace_back(a.offset, a.value);
  return out;
}

// 628 pixel clocks at 16666667 Hz give about 37.68 µs a line, matching the 37680 line period
// FixedGeometry reads. 1062 lines of it make the 0.04001616 s frame.
constexpr double kLine = 628.0 / 16666667.0;  // line time at divider 1, as the board computes it in single precision

// --- Open and Close ------------------------------------------------------------------------

class Zq6400Open : public Zq6400Fixture {};

// A name must be the listed name plus the board's digit 0, in any letter case. A missing or
// undersized buffer gives orBufferMismatch, while one buffer is enough. A failed Open keeps no
// handle and leaves the interrupt thread suspended.
TEST_F(Zq6400Open, Results) {
  struct Case {
    const char* what;
    bool plug;
    std::uint32_t buffers;
    std::uint32_t size;
    const char* name;
    TOpenResult result;
  };
  const Case cases[] = {
      {"no board", false, 2, kBoardBytes, "ZQ6400Multi0", orNoDevice},
      {"wrong name", true, 2, kBoardBytes, "ZQ6400DC0", orNoDevice},
      {"no digit", true, 2, kBoardBytes, "ZQ6400Multi", orNoDevice},
      {"other digit", true, 2, kBoardBytes, "ZQ6400Multi1", orNoDevice},
      {"empty name", true, 2, kBoardBytes, "", orNoDevice},
      {"no buffer", true, 0, kBoardBytes, "ZQ6400Multi0", orBufferMismatch},
      {"small buffers", true, 2, 0x100000, "ZQ6400Multi0", orBufferMismatch},
      {"any case", true, 2, kBoardBytes, "zq6400MULTI0", orOpened},
      {"one buffer", true, 1, kBoardBytes, "ZQ6400Multi0", orOpened},
  };
  for (const Case& c : cases) {
    // Each case starts with no board plugged, so only its own plug and configuration count.
    emu::UnplugAll();
    if (c.plug) {
      ASSERT_TRUE(PlugBoard(Config(c.buffers, c.size))) << c.what;
    }
    TZq6400x6Device& d = Make();
    EXPECT_EQ(d.Open(c.name, ""), c.result) << c.what;
    EXPECT_EQ(d.Opened, c.result == orOpened) << c.what;
    if (c.plug) {
      EXPECT_EQ(board_->OpenHandles(), c.result == orOpened ? 1u : 0u) << c.what;
    }
    if (c.result != orOpened) {
      EXPECT_TRUE(d.InterruptThread->Suspended()) << c.what;
    }
  }
  // Null name and parameter strings are refused like an unknown name.
  EXPECT_EQ(TZq6400x6Device(kZq6400MultiBuild).Open(nullptr, nullptr), orNoDevice);
}

// Opening an open device again leaves one handle after two opens, and capture mode is back to
// continuous.
TEST_F(Zq6400Open, SecondOpenClosesTheFirst) {
  TZq6400x6Device& d = Opened();
  EXPECT_EQ(d.Open("ZQ6400Multi0", ""), orOpened);
  EXPECT_EQ(board_->DeviceOpens(), 2u);
  EXPECT_EQ(board_->OpenHandles(), 1u);
  EXPECT_EQ(d.CaptureMode(), kCaptureContinuous);
}

// The revision-two build answers only to its own listed name, while the kernel name reported stays
// ZQ6400DC.
TEST_F(Zq6400Open, RevisionTwoNames) {
  ASSERT_TRUE(PlugBoard());
  TZq6400x6Device& d = Make(kZq6400r2MultiBuild);
  EXPECT_EQ(d.Open("ZQ6400Multi0", ""), orNoDevice);
  ASSERT_EQ(d.Open("ZQ6400r4Multi0", ""), orOpened);
  TDeviceInfo info{};
  d.GetDeviceInfo(&info);
  EXPECT_STREQ(info.DeviceName, "ZQ6400r4Multi0");
  EXPECT_STREQ(info.KernelName, "ZQ6400DC");
  EXPECT_EQ(info.Model, 6400);
  EXPECT_EQ(info.Revision, 2);
}

// The writes of Open up to the defaults, and its last one, in both builds.
TEST_F(Zq6400Open, RegisterWritesInOrder) {
  // The front-end sequence goes first to 0x4C and then to 0x50, ending with 0xC02 to both. Only
  // the reference build writes it.
  const Writes afe = {{0x4C, 0x1400}, {0x4C, 0x1004}, {0x4C, 0x106}, {0x4C, 8},     {0x4C, 0xA},
                      {0x4C, 0xC},    {0x4C, 0xE},    {0x50, 0x1400}, {0x50, 0x1004}, {0x50, 0x106},
                      {0x50, 8},      {0x50, 0xA},    {0x50, 0xC},    {0x50, 0xE},    {0x4C, 0xC02},
                      {0x50, 0xC02}};
  // Every Open starts with these five writes, 8 to 0x04 being the last.
  const Writes head = {{0x60, 0}, {0x00, 0}, {0x48, 0}, {0x38, 0}, {0x04, 8}};
  struct Case {
    const TZq6400x6Build* build;
    bool frontEnds;
    std::uint32_t frameBytes;
    std::uint32_t irq;
  };
  // 1312000 is 1280 × 1025, and 0x280000 is 1280 × 1024 × 2. The last Open write to 0x58 is 7 or
  // 0x17 by build.
  for (const Case& c : {Case{&kZq6400MultiBuild, true, 1312000, 7}, Case{&kZq6400r2MultiBuild, false, 0x280000, 0x17}}) {
    emu::UnplugAll();
    TZq6400x6Device& d = Opened(*c.build);
    const Writes got = Pairs(board_->WriteLog());
    Writes expected = head;
    if (c.frontEnds) expected.insert(expected.end(), afe.begin(), afe.end());
    // Only this prefix is compared, so further writes may come between it and the final 0x58
    // write.
    expected.insert(expected.end(), {{0x68, 0}, {0x6C, 0x7FF}, {0x74, c.frameBytes}, {0x5C, 0}});
    ASSERT_GE(got.size(), expected.size());
    EXPECT_EQ(Writes(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected)
        << c.build->ListedName;
    EXPECT_EQ(got.back(), (std::pair<std::uint32_t, std::uint32_t>{0x58, c.irq}));
    // Continuous capture is stored and started.
    EXPECT_EQ(d.CaptureMode(), kCaptureContinuous);
    // Continuous capture is shown by the low three bits of register 0x00 all set.
    EXPECT_EQ(board_->LoadReg(0x00) & 7u, 7u);
    EXPECT_FALSE(d.InterruptThread->Suspended());
    // Defaults: channel 9, camera 1, exposure at the frame time.
    EXPECT_EQ(board_->LoadReg(0x7C), 24u);
    EXPECT_EQ(d.CurrentCamera, 1);
    // The default exposure is the frame time rounded to whole lines: 0.04001616 / kLine = 1062
    // lines.
    EXPECT_FLOAT_EQ(d.Shutter(), static_cast<float>(std::lround(d.TimeFrame() / kLine) * kLine));

    board_->ClearWriteLog();
    d.Close();
    const Writes closing = Pairs(board_->WriteLog());
    ASSERT_FALSE(closing.empty());
    // Close of the reference build begins by writing 3 to 0x58, while the revision-two build never
    // writes 0x58 on Close.
    if (c.frontEnds) {
      EXPECT_EQ(closing.front(), (std::pair<std::uint32_t, std::uint32_t>{0x58, 3}));
    } else {
      for (const auto& w : closing) EXPECT_NE(w.first, 0x58u);
    }
    EXPECT_EQ(d.CaptureMode(), kCaptureStopped);
    EXPECT_FALSE(d.Opened);
    EXPECT_EQ(board_->OpenHandles(), 0u);
  }
}

// The fixed words are checked at their byte offsets. LinePeriodMax is four times LinePeriodMin
// (150720 = 4 × 37680), and MaxImageBytes is 2 MiB.
TEST_F(Zq6400Open, DeviceInfoTemplate) {
  TZq6400x6Device& d = Opened();
  TDeviceInfo info{};
  d.GetDeviceInfo(&info);
  EXPECT_STREQ(info.DeviceName, "ZQ6400Multi0");
  EXPECT_STREQ(info.KernelName, "ZQ6400DC");
  EXPECT_EQ(info.VideoInputs, 1);
  EXPECT_EQ(info.Dword(48), 255u);
  EXPECT_EQ(info.AdcDepthMask, 1u);
  EXPECT_EQ(info.ADCMax, 8);
  EXPECT_EQ(info.InSignalLimits.LinePeriodMin, 37680u);
  EXPECT_EQ(info.InSignalLimits.LinePeriodMax, 150720u);
  EXPECT_EQ(info.InSignalLimits.WidthMax, 1280);
  EXPECT_EQ(info.InSignalLimits.HeightMin, 1024);
  EXPECT_EQ(info.MaxImageBytes, 0x200000u);
  const std::pair<std::size_t, std::uint32_t> words[] = {{164, 2}, {172, 3}, {180, 1}, {192, 255}, {212, 27},
                                                         {252, 2}, {256, 1}, {264, 1}, {268, 1},   {272, 0},
                                                         {276, 0x00400000}, {280, 0x78C}, {320, 2}, {332, 8}};
  for (const auto& [offset, value] : words) EXPECT_EQ(info.Dword(offset), value) << offset;
  // Nothing else of the record is set (names, model and revision aside).
  TDeviceInfo rest = info;
  for (const auto& [offset, value] : words) rest.SetDword(offset, 0);
  rest.SetDword(48, 0);
  std::memset(rest.DeviceName, 0, 32);
  rest.Model = rest.Revision = rest.VideoInputs = 0;
  rest.AdcDepthMask = 0;
  rest.ADCMax = 0;
  rest.InSignalLimits = {};
  rest.MaxImageBytes = 0;
  const TDeviceInfo zero{};
  EXPECT_EQ(std::memcmp(&rest, &zero, sizeof zero), 0);
}

// --- Setters ----------------------------------------------------------------------------------

class Zq6400Setters : public Zq6400Fixture {};

// Each case gives the result and the exact writes for each build. The revision-two build writes
// nothing for contrast and offsets. A false result can still come with writes, as contrast 300
// shows. That value is clamped to 255 and written as 255 << 7 | 2 = 0x7F82. Offsets go as value <<
// 5 | 4, so Y 255 is 0x1FE4. The amplifier levels go as value << 4, so 255 is 0xFF0.
TEST_F(Zq6400Setters, RegisterWritesAndResults) {
  struct Case {
    const char* what;
    bool (*call)(TZq6400x6Device&);
    bool result;
    Writes reference;  // zq6400multi
    Writes revision2;  // zq6400r2multi
  };
  const Case cases[] = {
      {"contrast 300", [](TZq6400x6Device& d) { return d.SetContrast(300); }, false, {{0x4C, 0x7F82}, {0x50, 0x7F82}}, {}},
      {"contrast 5", [](TZq6400x6Device& d) { return d.SetContrast(5); }, true, {{0x4C, 0x282}, {0x50, 0x282}}, {}},
      {"offset X -5", [](TZq6400x6Device& d) { return d.SetOffsetX(-5); }, false, {{0x4C, 4}}, {}},
      {"offset Y 255", [](TZq6400x6Device& d) { return d.SetOffsetY(255); }, true, {{0x50, 0x1FE4}}, {}},
      {"gain X 40", [](TZq6400x6Device& d) { return d.SetGainX(40); }, true, {}, {}},
      {"gain Y 64", [](TZq6400x6Device& d) { return d.SetGainY(64); }, false, {}, {}},
      {"brightness 256", [](TZq6400x6Device& d) { return d.SetBrightness(256); }, false, {}, {}},
      {"brightness out 0", [](TZq6400x6Device& d) { return d.SetBrightnessOut(0); }, false, {{0x9C, 4}}, {{0x9C, 4}}},
      {"contrast out 10", [](TZq6400x6Device& d) { return d.SetContrastOut(10); }, true, {{0x98, 9}}, {{0x98, 9}}},
      {"contrast out 11", [](TZq6400x6Device& d) { return d.SetContrastOut(11); }, false, {{0x98, 9}}, {{0x98, 9}}},
      {"dsp 5", [](TZq6400x6Device& d) { return d.SetDspOperation(5); }, true, {{0xA0, 0}}, {{0xA0, 0}}},
      {"dsp 8", [](TZq6400x6Device& d) { return d.SetDspOperation(8); }, true, {{0xA0, 5}}, {{0xA0, 5}}},
      {"dsp 11", [](TZq6400x6Device& d) { return d.SetDspOperation(11); }, true, {{0xA0, 1}}, {{0xA0, 1}}},
      {"dsp weight", [](TZq6400x6Device& d) { return d.SetDspWeight(17); }, true, {{0xD4, 17}}, {{0xD4, 17}}},
      {"test on", [](TZq6400x6Device& d) { return d.SetTestMode(1); }, true, {{0x40, 0x110}}, {{0x40, 0x110}}},
      {"test off", [](TZq6400x6Device& d) { return d.SetTestMode(0); }, false, {{0x40, 0x100}}, {{0x40, 0x100}}},
      {"threshold 300", [](TZq6400x6Device& d) { return d.SetThreshold(300); }, true, {{0xB8, 255}}, {{0xB8, 255}}},
      {"channels 8", [](TZq6400x6Device& d) { return d.SetChanelsMode(8); }, true, {{0x7C, 16}}, {{0x7C, 16}}},
      {"channels 3", [](TZq6400x6Device& d) { return d.SetChanelsMode(3); }, true, {{0x7C, 2}}, {{0x7C, 2}}},
      {"channels 0", [](TZq6400x6Device& d) { return d.SetChanelsMode(0); }, false, {}, {}},
      {"channels 10", [](TZq6400x6Device& d) { return d.SetChanelsMode(10); }, false, {}, {}},
      {"level 1 255", [](TZq6400x6Device& d) { return d.SetAmplLevel1(255); }, true, {{0xC0, 0xFF0}}, {{0xC0, 0xFF0}}},
      {"level 1 256", [](TZq6400x6Device& d) { return d.SetAmplLevel1(256); }, false, {}, {}},
      {"level 2 -1", [](TZq6400x6Device& d) { return d.SetAmplLevel2(-1); }, false, {}, {}},
      {"level 2 3", [](TZq6400x6Device& d) { return d.SetAmplLevel2(3); }, true, {{0xCC, 0x30}}, {{0xCC, 0x30}}},
      {"accum 63", [](TZq6400x6Device& d) { return d.SetAccumValue(63); }, true, {{0xD8, 63}}, {{0xD8, 63}}},
      {"accum 64", [](TZq6400x6Device& d) { return d.SetAccumValue(64); }, false, {}, {}},
      {"accum method 1", [](TZq6400x6Device& d) { return d.SetAccumMethod(1); }, false, {}, {}},
      {"accum method 2", [](TZq6400x6Device& d) { return d.SetAccumMethod(2); }, true, {{0xD8, 0}}, {{0xD8, 0}}},
      {"sync mode 1", [](TZq6400x6Device& d) { return d.SetExternalSyncMode(1); }, false, {}, {}},
      {"sync offset", [](TZq6400x6Device& d) { return d.SetSyncOffset(0); }, false, {}, {}},
      {"mirror 2", [](TZq6400x6Device& d) { return d.SetMirrorMode(2); }, false, {}, {}},
      {"accum mode 1", [](TZq6400x6Device& d) { return d.SetAccumMode(1); }, false, {}, {}},
      {"adc 12", [](TZq6400x6Device& d) { return d.SetADCBits(12); }, false, {}, {}},
      {"image 12", [](TZq6400x6Device& d) { return d.SetImageBits(12); }, false, {}, {}},
      {"io direction", [](TZq6400x6Device& d) { return d.SetIoDirection(0x10); }, true, {}, {}},
      {"io direction 1", [](TZq6400x6Device& d) { return d.SetIoDirection(1); }, false, {}, {}},
      {"statistics 1", [](TZq6400x6Device& d) { return d.SetStatisticsChanel(1); }, false, {}, {}},
      {"thresholds", [](TZq6400x6Device& d) { return d.SetThresholds(1, 7); }, false, {{0xB8, 7}}, {{0xB8, 7}}},
  };
  // Both builds run the whole table on one open device, and the log is cleared before each call.
  // State carries from case to case, but each case sees only its own writes.
  for (const TZq6400x6Build* build : {&kZq6400MultiBuild, &kZq6400r2MultiBuild}) {
    emu::UnplugAll();
    TZq6400x6Device& d = Opened(*build);
    for (const Case& c : cases) {
      board_->ClearWriteLog();
      EXPECT_EQ(c.call(d), c.result) << c.what << " " << build->ListedName;
      EXPECT_EQ(Pairs(board_->WriteLog()), build == &kZq6400MultiBuild ? c.reference : c.revision2)
          << c.what << " " << build->ListedName;
    }
  }
}

// The expected values show the clamping: contrast 300 to 255, offset -5 to 0, gain Y 99 to 63,
// brightness out 128 to 10 and contrast out 0 to 1. Accumulation method 1 is refused and the
// default 2 stays. Operation 5 is stored with DSP code 0, and image bits 0 read as 8.
TEST_F(Zq6400Setters, ClampedValuesAreStored) {
  TZq6400x6Device& d = Opened();
  d.SetContrast(300);
  EXPECT_EQ(d.Contrast, 255);
  d.SetOffsetX(-5);
  EXPECT_EQ(d.OffsetX, 0);
  d.SetGainY(99);
  EXPECT_EQ(d.GainY, 63);
  d.SetBrightnessOut(128);
  EXPECT_EQ(d.BrightnessOut, 10);
  d.SetContrastOut(0);
  EXPECT_EQ(d.ContrastOut, 1);
  d.SetAccumMethod(1);
  EXPECT_EQ(d.AccumMethod, 2);
  d.SetDspOperation(5);
  EXPECT_EQ(d.DspOperation, 5);
  EXPECT_EQ(d.DspCode, 0u);
  d.SetImageBits(0);
  EXPECT_EQ(d.ImageBits(), 8);
  EXPECT_EQ(d.CountAccumFrames(), 1);
}

// A device never opened, and one closed again, writes nothing and stays whole.
TEST_F(Zq6400Setters, ClosedDeviceTouchesNoRegister) {
  // Round 0 uses a device never opened, round 1 one opened and closed. Neither may write a
  // register or make a bad register access through any setter, transfer or interrupt call.
  ASSERT_TRUE(PlugBoard());
  for (int round = 0; round < 2; ++round) {
    TZq6400x6Device& d = Make();
    if (round == 1) {
      ASSERT_EQ(d.Open("ZQ6400Multi0", ""), orOpened);
      d.Close();
    }
    board_->ClearWriteLog();
    d.SetContrast(10);
    d.SetOffsetX(10);
    d.SetOffsetY(10);
    d.SetBrightnessOut(5);
    d.SetContrastOut(5);
    d.SetDspOperation(3);
    d.SetDspWeight(3);
    d.SetAccumValue(3);
    d.SetTestMode(1);
    d.SetThreshold(9);
    d.SetChanelsMode(2);
    d.SetAmplLevel1(2);
    d.SetAmplLevel2(2);
    d.SetShutter(0.01f);
    d.SetFrameFactor(1);
    d.SetWidthStb(100);
    d.WriteDspOperand(nullptr, 8, 0, 0);
    d.SetCfgDefault();
    EXPECT_FALSE(d.StartCaptureFrame(nullptr));
    // With the device closed, CaptureFrame(nullptr, 0) is expected to return true.
    EXPECT_TRUE(d.CaptureFrame(nullptr, 0));
    std::vector<std::uint8_t> dest(16);
    EXPECT_FALSE(d.ReadBank(dest.data(), 0, 0, 16));
    EXPECT_FALSE(d.WriteBank(dest.data(), 0, 0, 16));
    d.HandleInterrupt(258);
    EXPECT_TRUE(board_->WriteLog().empty()) << round;
    EXPECT_EQ(board_->BadRegAccesses(), 0u);
  }
}

// --- Exposure and frame factor ---------------------------------------------------------------

TEST_F(Zq6400Setters, Shutter) {
  // At frame factor 0, register 0x5C gets 1062 minus the exposure lines. For 0.02 s that is 531
  // lines, so 531 is written. Below the shortest (32 lines, 0.00120576 s) and for NaN, 32 lines
  // and 1030 are used. Above the longest, 1062 lines and 0 are used. At factor 1 the frame is 531
  // lines. A longer exposure writes its own lines (1062 for 0.04 s), and a shorter one writes 531
  // − 265 = 266 for 0.01 s.
  struct Case {
    std::int32_t frameFactor;
    float seconds;
    bool result;
    std::uint32_t lines;  // register 0x5C
    std::int32_t shutterLines;
  };
  const Case cases[] = {
      {0, 0.0f, false, 1030, 32},        // below the shortest: 32 lines, the frame before it
      {0, 1.0f, false, 0, 1062},         // above the longest: 0.04 s
      {0, 0.00120576f, true, 1030, 32},  // the shortest itself
      {0, 0.02f, true, 531, 531},
      {0, std::numeric_limits<float>::quiet_NaN(), false, 1030, 32},
      {1, 0.04f, true, 1062, 1062},  // longer than the frame: the exposure itself
      {1, 0.01f, true, 266, 265},    // shorter: the frame before the exposure
  };
  TZq6400x6Device& d = Opened();
  for (const Case& c : cases) {
    ASSERT_TRUE(d.SetFrameFactor(c.frameFactor));
    board_->ClearWriteLog();
    EXPECT_EQ(d.SetShutter(c.seconds), c.result) << c.seconds;
    // Exactly one write to 0x5C is expected even when SetShutter returns false.
    EXPECT_EQ(WritesTo(board_->WriteLog(), 0x5C), std::vector<std::uint32_t>{c.lines}) << c.seconds;
    EXPECT_NEAR(d.Shutter(), c.shutterLines * kLine, 1e-9) << c.seconds;
  }
}

TEST_F(Zq6400Setters, FrameFactor) {
  TZq6400x6Device& d = Opened();
  const float frame = d.TimeFrame();
  // 1062 × kLine = 0.04001616 s.
  EXPECT_NEAR(frame, 0.04001616, 1e-7);
  // Refused factors write nothing and leave factor 0 with a finite frame time, INT_MIN included.
  for (const std::int32_t bad : {-1, 2, std::numeric_limits<std::int32_t>::min()}) {
    board_->ClearWriteLog();
    EXPECT_FALSE(d.SetFrameFactor(bad)) << bad;
    EXPECT_TRUE(board_->WriteLog().empty()) << bad;
    EXPECT_EQ(d.FrameFactor, 0);
    EXPECT_TRUE(std::isfinite(d.TimeFrame()));
  }
  board_->ClearWriteLog();
  ASSERT_TRUE(d.SetFrameFactor(1));
  EXPECT_EQ(WritesTo(board_->WriteLog(), 0xDC), std::vector<std::uint32_t>{1});
  // At factor 1 the frame register gets 1280 × 512 × 2 bytes, with the height halved to 512.
  EXPECT_EQ(WritesTo(board_->WriteLog(), 0x74), std::vector<std::uint32_t>{1280u * 512u * 2u});
  EXPECT_EQ(d.Height(), 512);
  EXPECT_NEAR(d.TimeFrame(), frame / 2, 1e-7);
  // The exposure shrinks to the shorter frame.
  EXPECT_LE(d.Shutter(), d.TimeFrame() + kLine);
  // The capture time is the longer of the frame and the exposure.
  EXPECT_NEAR(d.TimeCapture(), std::max(d.TimeFrame(), d.Shutter()), 1e-9);
}

// --- Geometry and the strobe window -----------------------------------------------------------

TEST_F(Zq6400Setters, FixedGeometry) {
  // The input signal is fixed at 1280 pixels by 1062 lines, non-interlaced. Setting a signal is
  // refused, and after the width, left and strobe-width calls every geometry getter still reads
  // the full 1280 × 1024 image.
  TZq6400x6Device& d = Opened();
  TTvSignal in{};
  d.GetInSignal(&in);
  EXPECT_EQ(in.LinePeriod, 37680u);
  EXPECT_EQ(in.LenLine, 1280);
  EXPECT_EQ(in.LinesPerFrame, 1062);
  EXPECT_EQ(in.Interlace, 0);
  TTvSignal other = kDefaultSignal;
  EXPECT_FALSE(d.SetInSignal(other));
  EXPECT_FALSE(d.SetOutSignal(other));
  d.SetWidthStb(100);
  d.SetWidth(640);
  d.SetLeft(7);
  EXPECT_EQ(d.Width(), 1280);
  EXPECT_EQ(d.Left(), 0);
  EXPECT_EQ(d.WidthStb(), 1280);
  EXPECT_EQ(d.WidthMin(), 1280);
  EXPECT_EQ(d.HeightMax(), 1024);
  EXPECT_EQ(d.WidthOut(), 1280);
  EXPECT_EQ(d.HeightOut(), 1024);
  EXPECT_FLOAT_EQ(d.FreqPixel(), 16666667.0f);
}

// The window is clamped to the 1280 × 1024 image. Width 2000 becomes 1280, and width 0 becomes 1.
// Left 5000 becomes 1280 − 100 = 1180, and −3 becomes 0. Top 1023 becomes 1024 − 24 = 1000. Each
// set calls OnStrobeChange exactly once, with (0, 0).
TEST_F(Zq6400Setters, StrobeWindowFit) {
  TZq6400x6Device& d = Opened();
  int reloads = 0;
  d.OnStrobeChange = [&](std::int32_t a, std::int32_t b) {
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    ++reloads;
  };
  struct Case {
    void (*set)(TZq6400x6Device&);
    std::int32_t left, top, width, height;
  };
  const Case cases[] = {
      {[](TZq6400x6Device& d) { d.SetWidthStb(2000); }, 0, 0, 1280, 1024},
      {[](TZq6400x6Device& d) { d.SetWidthStb(0); }, 0, 0, 1, 1024},
      {[](TZq6400x6Device& d) { d.SetWidthStb(100); }, 0, 0, 100, 1024},
      {[](TZq6400x6Device& d) { d.SetLeftStb(5000); }, 1180, 0, 100, 1024},
      {[](TZq6400x6Device& d) { d.SetLeftStb(-3); }, 0, 0, 100, 1024},
      {[](TZq6400x6Device& d) { d.SetHeightStb(24); }, 0, 0, 100, 24},
      {[](TZq6400x6Device& d) { d.SetTopStb(1023); }, 0, 1000, 100, 24},
      {[](TZq6400x6Device& d) { d.SetLeftStb(30); }, 30, 1000, 100, 24},
  };
  for (const Case& c : cases) {
    reloads = 0;
    c.set(d);
    EXPECT_EQ(d.LeftStb(), c.left);
    EXPECT_EQ(d.TopStb(), c.top);
    EXPECT_EQ(d.WidthStb(), c.width);
    EXPECT_EQ(d.HeightStb(), c.height);
    EXPECT_EQ(reloads, 1);
    // Queued for the next flush: first and last column, first and last line.
    EXPECT_EQ(board_->Shadow(0xAC).value, static_cast<std::uint32_t>(c.left));
    // The registers hold inclusive ends: for the last case, left 30 and width 100 give columns 30
    // to 129.
    EXPECT_EQ(board_->Shadow(0xB0).value, static_cast<std::uint32_t>(c.left + c.width - 1));
    EXPECT_EQ(board_->Shadow(0xB4).value, static_cast<std::uint32_t>(c.top));
    EXPECT_EQ(board_->Shadow(0xBC).value, static_cast<std::uint32_t>(c.top + c.height - 1));
    EXPECT_EQ(board_->Shadow(0xBC).pending, 1u);
  }
  // The largest lefts and tops left by the last window: 1280 − 100 and 1024 − 24.
  EXPECT_EQ(d.LeftMaxStb(), 1180);
  EXPECT_EQ(d.TopMaxStb(), 1000);
}

// --- Kernel programs and the DMA entry --------------------------------------------------------

struct Cmd {
  // An opcode and up to three arguments, before Relocate turns them into the stored words.
  std::uint32_t op, a, p, q;
};
// An address operand: var picks the variable area as base rather than the register bus, and offset
// is added to it. va and vb are stored beside it.
struct Operand {
  bool var;
  std::uint32_t offset, va, vb;
};
// One record of the 16-slot program table: its slot, three header words, at most four operands and
// its commands.
struct Program {
  std::uint32_t slot, p1, p2, p3;
  std::vector<Operand> operands;
  std::vector<Cmd> commands;
};

// The programs of continuous capture, as the board must store them.
std::vector<Program> ExpectedPrograms() {
  // The gate pair used by several programs: op 70 sets bit 0x100 of register 0x48, and op 33
  // copies 0x48 with 176. Slots 5, 6 and 10 to 15 are not listed, so they are expected to be all
  // zero.
  const Cmd setGate{70, 0x48, 0x100, 0}, copyGate{33, 0x48, 176, 0};
  return {
      {0, 4, 4, 0, {{false, 0x14, 0x40, 0}}, {{41, 0, 0, 0}, {130, 256, 1, 0}}},
      {1, 4, 4, 0, {{false, 0x14, 0x41, 1}, {true, 144, 1, 1}, {true, 88, 8, 8}},
       {{53, 272, 0, 0}, {130, 304, 1, 0}, {129, 180, 176, 0}, {136, 176, 1, 0}, {67, 352, 0x48, 0},
        {134, 352, 0xFFFFFDFF, 0}, {65, 0x48, 352, 0}, setGate, copyGate, {5, 356, 0x14, 0}, {5, 156, 0x50, 0},
        {128, 72, ChannelMark, 0}}},
      {2, 4, 4, 0, {{false, 0x14, 0x41, 1}, {true, 144, 1, 1}, {true, 88, 8, 0}}, {setGate, copyGate, {130, 304, 1, 0}}},
      {3, 4, 4, 0, {{true, 144, 1, 0}},
       {{128, 144, 1, 0}, {129, 180, 176, 0}, {136, 176, 1, 0}, setGate, copyGate}},
      {4, 4, 4, 0, {{false, 0x14, 0x41, 0x41}, {true, 144, 1, 1}}, {{128, 296, 1, 0}, {130, 304, 1, 0}}},
      {7, 4, 4, 0, {{false, 0x14, 0x40, 0}}, {{49, 0, 0, 0}}},
      {8, 1, 1, 0, {}, {{49, 0, 0, 0}}},
      {9, 1, 1, 1, {{true, 120, 1, 1}},
       {{128, 120, 0, 0}, {53, 400, 0, 0}, {148, 296, 1, 2}, setGate, copyGate, {128, 296, 0, 0}}},
  };
}

// Bus bases: the register window, the shadow area, the variable area and the DMA list, the last
// three inside the shared memory.
struct Bus {
  std::uint64_t r, s, v, d;
};

// The stored form of one command (the driver's relocation of these opcodes).
std::array<std::uint64_t, 4> Relocate(const Cmd& c, const Bus& b) {
  // Shadow addresses take twice the register offset, so register 0x48 is s + 0x90. For ops without
  // a case of their own, a is based on the variable area and p is based on it for odd opcodes
  // only; even opcodes keep p as a literal.
  switch (c.op) {
    case 5: return {5, b.v + c.a, b.r + c.p, b.s + 2 * c.p};
    case 33: return {33, b.r + c.a, b.v + c.p, b.s + 2 * c.a};
    case 41: return {41, b.r, b.s, 0};
    case 49: return {49, b.d, c.p & 1u, 0};
    case 53: return {53, b.v + c.a, 0, 0};
    case 65: return {65, b.s + 2 * c.a, b.v + c.p, 0};
    case 67: return {67, b.v + c.a, b.s + 2 * c.p, 0};
    case 70: return {70, b.s + 2 * c.a, c.p, 0};
    case 148: return {148, b.v + c.a, c.p, c.q};
    default: return {c.op, b.v + c.a, c.op % 2 == 0 ? c.p : b.v + c.p, 0};
  }
}

template <class T>
void Put(std::vector<std::uint8_t>& bytes, std::size_t at, T v) {
  std::memcpy(bytes.data() + at, &v, sizeof v);
}

// In the 32-bit form, p1 and p2 come first, then four 12-byte operand groups from byte 8 (va,
// address, vb), p3 at 56, the count at 60, and 16-byte commands from 64. In the 64-bit form, the
// operand groups are 16 bytes (address as 8, then va and vb), p3 is at 72, the count at 76, and
// the 32-byte commands start at 80.
std::vector<std::uint8_t> ProgramBytes(const Program& p, const Bus& b, bool form64) {
  std::vector<std::uint8_t> out(form64 ? sizeof(TKernelProgram64) : sizeof(TKernelProgram), 0);
  Put<std::uint32_t>(out, 0, p.p1);
  Put<std::uint32_t>(out, 4, p.p2);
  // Unused groups are filled with the bare variable-area base only when a program has some
  // operand. Slot 8, with none, keeps all four groups zero.
  if (!p.operands.empty()) {
    for (std::size_t g = 0; g < 4; ++g) {
      const Operand o = g < p.operands.size() ? p.operands[g] : Operand{true, 0, 0, 0};
      const std::uint64_t address = (o.var ? b.v : b.r) + o.offset;
      if (form64) {
        Put<std::uint64_t>(out, 8 + 16 * g, address);
        Put<std::uint32_t>(out, 16 + 16 * g, o.va);
        Put<std::uint32_t>(out, 20 + 16 * g, o.vb);
      } else {
        Put<std::uint32_t>(out, 8 + 12 * g, o.va);
        // The 32-bit form keeps only the low half of the address.
        Put<std::uint32_t>(out, 12 + 12 * g, static_cast<std::uint32_t>(address));
        Put<std::uint32_t>(out, 16 + 12 * g, o.vb);
      }
    }
  }
  Put<std::uint32_t>(out, form64 ? 72 : 56, p.p3);
  Put<std::uint32_t>(out, form64 ? 76 : 60, static_cast<std::uint32_t>(p.commands.size()));
  for (std::size_t k = 0; k < p.commands.size(); ++k) {
    const auto words = Relocate(p.commands[k], b);
    for (std::size_t i = 0; i < 4; ++i) {
      if (form64)
        Put<std::uint64_t>(out, 80 + 32 * k + 8 * i, words[i]);
      else
        Put<std::uint32_t>(out, 64 + 16 * k + 4 * i, static_cast<std::uint32_t>(words[i]));
    }
  }
  return out;
}

class Zq6400Records : public Zq6400Fixture, public ::testing::WithParamInterface<bool> {};

TEST_P(Zq6400Records, ProgramsByteForByte) {
  const bool form64 = GetParam();
  emu::BoardConfig config = Config();
  config.use64 = form64;
  // The 32-bit form keeps the shared memory below 4 GiB.
  config.sharedBus = form64 ? 0x12F000000ull : 0x3F000000ull;  // above 4 GiB shows 64-bit sums
  for (const TZq6400x6Build* build : {&kZq6400MultiBuild, &kZq6400r2MultiBuild}) {
    emu::UnplugAll();
    Opened(*build, config);
    // The bases are read back from the board, so the expected bytes follow wherever the emulator
    // placed its memory.
    const Bus b{board_->RegBus(), board_->SharedBus() + emu::kShadowOffset, board_->SharedBus() + emu::kVarOffset,
                board_->SharedBus() + emu::kDmaListOffset};
    const std::size_t size = form64 ? sizeof(TKernelProgram64) : sizeof(TKernelProgram);
    // All sixteen slots are compared, so any program stored in a slot not listed fails the test.
    std::vector<std::vector<std::uint8_t>> expected(16, std::vector<std::uint8_t>(size, 0));
    for (const Program& p : ExpectedPrograms()) expected[p.slot] = ProgramBytes(p, b, form64);
    for (std::uint32_t slot = 0; slot < 16; ++slot) {
      // The table's records are laid end to end at the record size of the form.
      const std::uint8_t* got = board_->ProgramTable() + slot * size;
      EXPECT_EQ(std::vector<std::uint8_t>(got, got + size), expected[slot]) << "slot " << slot;
    }
  }
}

// A callback that does nothing, so capture can be started and its DMA entry read.
void ZQ_STDCALL IgnoreFrame(std::int32_t, std::int32_t, std::uint8_t&) {}

TEST_P(Zq6400Records, CaptureDmaEntry) {
  const bool form64 = GetParam();
  emu::BoardConfig config = Config();
  config.use64 = form64;
  TZq6400x6Device& d = Opened(kZq6400MultiBuild, config);
  const std::uint64_t r = board_->RegBus();
  struct Case {
    std::int32_t frameFactor;
    bool inverse;
    std::int32_t index;
  };
  for (const Case& c : {Case{0, false, 0}, Case{1, false, 0}, Case{0, true, 0}, Case{0, false, 1}}) {
    d.SetFrameFactor(c.frameFactor);
    d.InverseOrderLines = c.inverse;  // no setter of this board takes it: published by hand
    d.PublishShape();
    ASSERT_TRUE(d.StartCaptureFrame(IgnoreFrame));
    // CaptureFrame moves capture on to buffer 1, which the entry's address must then show.
    if (c.index == 1) d.CaptureFrame(nullptr, 0);
    // The frame in elements is 1280 × 1025 = 1312000, halved at factor 1 to 656000. Bottom-up sets
    // bit 0x20 of the 0x04 value, steps back one line of 1280 through 0x20, and starts at s − 1280
    // through 0x24 and 0x28. Top-down starts at 0 with the second half at s / 2. The address is
    // that of buffer DmaIndex, and the entry ends with a zero pair.
    const std::uint32_t s = (1280u * 1025u) >> c.frameFactor;
    const std::vector<std::pair<std::uint64_t, std::uint32_t>> expected = {
        {r + 0x04, c.inverse ? 0x28u : 0x08u},
        {r + 0x20, c.inverse ? 1280u : 0u},
        {r + 0x0C, s},
        {r + 0x24, c.inverse ? s - 1280 : 0u},
        {r + 0x28, c.inverse ? s - 1280 : s >> 1},
        {r + 0x08, static_cast<std::uint32_t>(board_->BufferBus(static_cast<std::uint32_t>(c.index)))},
        {0, 0},
    };
    std::uint32_t mode = 0;
    EXPECT_EQ(CaptureEntry(*board_, &mode), expected) << c.frameFactor << c.inverse << c.index;
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(board_->Var(48 + 8), EnableMark) << "armed";
    EXPECT_EQ(board_->Var(80 + 8), 8u);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, Zq6400Records, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Form64") : std::string("Form32"); });

// --- Capture start without frames ---------------------------------------------------------------

TEST_F(Zq6400Setters, StartCaptureFrame) {
  TZq6400x6Device& d = Opened();
  // Nil in mode 1: resets, arms nothing, leaves the gate alone.
  board_->SetVar(144, 5);
  board_->SetFlag(5, 1);
  d.DmaIndex = 1;
  board_->SetVar(56, 0);
  board_->ClearWriteLog();
  EXPECT_TRUE(d.StartCaptureFrame(nullptr));
  EXPECT_EQ(d.DmaIndex.load(), 0);
  EXPECT_EQ(board_->Var(144), 0u);
  EXPECT_EQ(board_->Flag(5), 0u);
  EXPECT_EQ(board_->Var(56), 0u) << "nothing armed";
  // A nil callback in mode 1 clears the index, variable 144 and flag 5, arms nothing and writes
  // nothing to 0x48.
  EXPECT_TRUE(WritesTo(board_->WriteLog(), 0x48).empty());
  // A callback: the gate goes low while the list is written, then high.
  ASSERT_TRUE(d.StartCaptureFrame(IgnoreFrame));
  const auto gate = WritesTo(board_->WriteLog(), 0x48);
  ASSERT_EQ(gate.size(), 2u);
  // Bit 0x100 of 0x48 is the gate: it is low while the list is written and high again afterwards.
  EXPECT_EQ(gate[0] & 0x100u, 0u);
  EXPECT_EQ(gate[1] & 0x100u, 0x100u);
  EXPECT_EQ(board_->Var(56), EnableMark);
  // Mode 0: refused, no callback kept.
  ASSERT_TRUE(d.SetCaptureMode(0));
  EXPECT_FALSE(d.StartCaptureFrame(IgnoreFrame));
  // A refused start in mode 0 also drops the callback.
  EXPECT_EQ(d.CaptureCallback.Get(), nullptr);
  // Any other mode falls back to 0.
  EXPECT_FALSE(d.SetCaptureMode(2));
  EXPECT_EQ(d.CaptureMode(), kCaptureStopped);
  EXPECT_TRUE(d.SetCaptureMode(1));
  // Going back to mode 1 leaves DmaToggle at 1.
  EXPECT_EQ(d.DmaToggle, 1);
}

// --- Banks ---------------------------------------------------------------------------------------

TEST_F(Zq6400Setters, BankTransferChecks) {
  // Sizes are rounded down to 16 bytes: 15 fails, and 31 passes as 16. A transfer must end within
  // 0x200000 bytes, so 0x1FFFF0 passes with 16 bytes but not with 32. Negative values fail, as do
  // sums that would overflow 32 bits. A failed transfer writes no register.
  TZq6400x6Device& d = Opened();
  std::vector<std::uint8_t> host(64, 0xAB);
  struct Case {
    std::int32_t offset, size;
    bool ok;
  };
  const Case cases[] = {
      {0, 15, false},          {0, 16, true},         {0, 31, true},
      {-16, 32, false},        {16, -32, false},      {0x1FFFF0, 16, true},
      {0x1FFFF0, 32, false},   {0x7FFFFFF0, 0x7FFFFFF0, false},
      {std::numeric_limits<std::int32_t>::min(), 64, false},
      {0x200000, 16, false},
  };
  // In capture mode 1 every transfer is refused.
  EXPECT_FALSE(d.ReadBank(host.data(), 0, 0, 16));
  // Capture mode 1 refuses every bank transfer, so the mode is switched to 0 before the table.
  EXPECT_FALSE(d.ClearBank(0, 0, 16, 0));
  ASSERT_TRUE(d.SetCaptureMode(0));
  EXPECT_FALSE(d.ReadBank(nullptr, 0, 0, 16));
  for (const Case& c : cases) {
    board_->ClearWriteLog();
    EXPECT_FALSE(d.ReadBank(nullptr, 1, c.offset, c.size)) << "nil destination";
    EXPECT_EQ(d.ReadBank(host.data(), 1, c.offset, c.size), c.ok) << c.offset << " " << c.size;
    EXPECT_EQ(d.WriteBank(nullptr, 1, c.offset, c.size), c.ok) << c.offset << " " << c.size;
    if (!c.ok) {
      EXPECT_TRUE(board_->WriteLog().empty()) << c.offset << " " << c.size;
    }
  }
}

TEST_F(Zq6400Setters, BankTransfers) {
  TZq6400x6Device& d = Opened();
  ASSERT_TRUE(d.SetCaptureMode(0));
  std::vector<std::uint8_t> src(96);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i + 1);
  std::uint8_t* buffer0 = board_->Buffer(0);
  std::memset(buffer0, 0xEE, 128);
  // A write takes its bytes at Offset of the host's image of the bank, and
  // puts them at the start of the buffer.
  board_->ClearWriteLog();
  // Offset 40 and size 40 both round down to 32, so src + 32 lands at the start of buffer 0 and
  // byte 32 keeps 0xEE.
  ASSERT_TRUE(d.WriteBank(src.data(), 9, 40, 40));  // offset 32, 32 bytes
  EXPECT_EQ(std::memcmp(buffer0, src.data() + 32, 32), 0);
  EXPECT_EQ(buffer0[32], 0xEE);
  const std::uint32_t bus0 = static_cast<std::uint32_t>(board_->BufferBus(0));
  // The transfer register sequence: direction in 0x04 (0 to write, 8 to read), the bank in 0x38,
  // the offset twice in 0x24, 0 in 0x20, the byte count in 0x0C and the buffer's bus address in
  // 0x08.
  EXPECT_EQ(Pairs(board_->WriteLog()),
            (Writes{{0x04, 0}, {0x38, 1}, {0x24, 32}, {0x24, 32}, {0x20, 0}, {0x0C, 32}, {0x08, bus0}}));
  // A read copies the bank's bytes at Offset of the buffer.
  board_->ClearWriteLog();
  std::memset(buffer0, 0, 128);
  for (int i = 0; i < 32; ++i) buffer0[48 + i] = static_cast<std::uint8_t>(0x80 + i);
  std::vector<std::uint8_t> dest(32, 0);
  // Offset 48 is kept, but the size 31 rounds down to 16, so only dest[0..15] is filled and
  // dest[16] stays 0.
  ASSERT_TRUE(d.ReadBank(dest.data(), 2, 48, 31));  // 16 bytes
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dest[i], 0x80 + i);
  EXPECT_EQ(dest[16], 0);
  EXPECT_EQ(Pairs(board_->WriteLog()),
            (Writes{{0x04, 8}, {0x38, 2}, {0x24, 48}, {0x24, 48}, {0x20, 0}, {0x0C, 16}, {0x08, bus0}}));
  // ClearBank writes zeros.
  std::memset(buffer0, 0xEE, 64);
  ASSERT_TRUE(d.ClearBank(3, 0, 64, 12345));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(buffer0[i], 0) << i;
}

// A board that stays busy: the wait gives up after 120 ms of the platform
// clock and resets the DMA engine.
TEST_F(Zq6400Setters, BusyBoardIsResetAfterTheWait) {
  TZq6400x6Device& d = Opened();
  model_->SetStuckBusy(true);
  // The kernel has flushed: the interrupt thread's flush watchdog, which
  // waits and resets the engine as well once the clock has moved on, stays
  // out of this wait (its time-out comes around within these 120 ms).
  board_->SetVar(emu::kVarKernelFlushCount, 1);
  board_->ClearWriteLog();
  const std::uint32_t start = platform::TickCount();
  EXPECT_FALSE(d.WaitIdle());
  EXPECT_GE(platform::TickCount() - start, 120u);
  // One write to 0x04, value 8 | 2, and nothing else to it.
  EXPECT_EQ(WritesTo(board_->WriteLog(), 0x04), std::vector<std::uint32_t>{8u | 2u});
  model_->SetStuckBusy(false);
  board_->ClearWriteLog();
  // Once the board is no longer busy, WaitIdle succeeds without a single write.
  EXPECT_TRUE(d.WaitIdle());
  EXPECT_TRUE(board_->WriteLog().empty());
}

TEST_F(Zq6400Setters, HistogramWithModeOff) {
  TZq6400x6Device& d = Opened();
  // The buffer is prefilled with 0x5A, so the zero counts show that GetHistogram cleared it even
  // while returning false.
  std::memset(d.HistBuffer.data(), 0x5A, d.HistBuffer.size());
  void* buffer = nullptr;
  std::int32_t entries = 0, bits = 0;
  EXPECT_FALSE(d.GetHistogram(&buffer, &entries, &bits));
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(entries, 256);
  ASSERT_EQ(buffer, d.HistBuffer.data());
  const auto* counts = static_cast<const std::uint32_t*>(buffer);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(counts[i], 0u) << i;
  // 256 counts of four bytes each.
  EXPECT_EQ(d.HistBuffer.size(), 1024u);
}

// --- Cameras and settings ---------------------------------------------------------------------------

class Zq6400Cameras : public Zq6400Fixture {};

// Each camera keeps its own brightness, contrast, operation, weight, accumulation value and test
// mode across switches, and a camera not yet set has weight 0. Numbers outside 1 to 6 are refused
// with nothing changed, and switching writes no register.
TEST_F(Zq6400Cameras, SelectionSwapsTheLiveValues) {
  TZq6400x6Device& d = Opened();
  ASSERT_EQ(d.CurrentCamera, 1);
  d.SetBrightness(11);
  d.SetContrast(12);
  d.SetDspOperation(3);
  d.SetDspWeight(14);
  d.SetAccumValue(15);
  d.SetTestMode(1);
  ASSERT_TRUE(d.SelectCamera(2));
  d.SetBrightness(21);
  d.SetContrast(22);
  EXPECT_EQ(d.DspWeight, 0);
  ASSERT_TRUE(d.SelectCamera(1));
  EXPECT_EQ(d.Brightness, 11);
  EXPECT_EQ(d.Contrast, 12);
  EXPECT_EQ(d.DspOperation, 3);
  EXPECT_EQ(d.DspWeight, 14);
  EXPECT_EQ(d.AccumValue(), 15);
  EXPECT_EQ(d.TestMode, 1);
  for (const std::int32_t bad : {0, 7, -1}) {
    board_->ClearWriteLog();
    EXPECT_FALSE(d.SelectCamera(bad));
    EXPECT_EQ(d.CurrentCamera, 1);
    EXPECT_EQ(d.Brightness, 11);
  }
  // Selection writes no register.
  board_->ClearWriteLog();
  d.SelectCamera(2);
  EXPECT_TRUE(board_->WriteLog().empty());
  EXPECT_EQ(d.Brightness, 21);
  EXPECT_FALSE(d.SetSettingsMode(3));
  EXPECT_TRUE(d.SetSettingsMode(2));
  EXPECT_EQ(d.SettingsMode, 2);
}

// A new object has camera 0 selected. Selecting camera 3 stores nothing from camera 0, so the live
// 77 is replaced by camera 3's zero and reaches no record.
TEST_F(Zq6400Cameras, NewObjectHasNoCurrentCamera) {
  TZq6400x6Device& d = Make();
  EXPECT_EQ(d.CurrentCamera, 0);
  d.Brightness = 77;
  ASSERT_TRUE(d.SelectCamera(3));
  EXPECT_EQ(d.Brightness, 0) << "nothing was stored from camera 0";
  ASSERT_TRUE(d.SelectCamera(1));
  EXPECT_EQ(d.CameraBrightness[2], 0);
}

// Six cameras with settings of their own, and the common ones.
void Customise(TZq6400x6Device& d) {
  // Camera i gets brightness 10i, contrast 20i, accumulation i, operation i (9 for camera 3),
  // weight 100 + i and test mode i % 2. Camera 4 is left selected with the common settings.
  for (std::int32_t i = 1; i <= 6; ++i) {
    d.SelectCamera(i);
    d.SetBrightness(10 * i);
    d.SetContrast(20 * i);
    d.SetAccumValue(i);
    d.SetDspOperation(static_cast<std::uint8_t>(i == 3 ? 9 : i));
    d.SetDspWeight(100 + i);
    d.SetTestMode(i % 2);
  }
  d.SelectCamera(4);
  d.SetChanelsMode(7);
  d.SetSettingsMode(1);
  // 0.02 s is 531 lines.
  d.SetShutter(0.02f);
  d.PanelLeft = 31;
  d.PanelTop = 32;
  d.PanelPage = 2;
  d.SetAmplLevel1(200);
  d.SetAmplLevel2(3);
  d.SetThreshold(99);
  d.SetWidthStb(300);
  d.SetHeightStb(200);
  d.SetLeftStb(50);
  d.SetTopStb(60);
  d.SetBrightnessOut(7);
  d.SetContrastOut(6);
  d.ApplicationRemoteControl = "console.exe";
}

void ExpectCustomised(TZq6400x6Device& d) {
  EXPECT_EQ(d.CurrentCamera, 4);
  EXPECT_EQ(d.ChanelsMode, 7);
  EXPECT_EQ(d.SettingsMode, 1);
  EXPECT_NEAR(d.Shutter(), 531 * kLine, 1e-9);
  EXPECT_EQ(d.PanelLeft, 31);
  EXPECT_EQ(d.PanelTop, 32);
  EXPECT_EQ(d.PanelPage, 2);
  EXPECT_EQ(d.AmplLevel1, 200);
  EXPECT_EQ(d.AmplLevel2, 3);
  EXPECT_EQ(d.Threshold, 99);
  EXPECT_EQ(d.WidthStb(), 300);
  EXPECT_EQ(d.HeightStb(), 200);
  EXPECT_EQ(d.LeftStb(), 50);
  EXPECT_EQ(d.TopStb(), 60);
  EXPECT_EQ(d.BrightnessOut, 7);
  EXPECT_EQ(d.ContrastOut, 6);
  EXPECT_EQ(d.ApplicationRemoteControl, "console.exe");
  for (std::int32_t i = 1; i <= 6; ++i) {
    d.SelectCamera(i);
    EXPECT_EQ(d.Brightness, 10 * i) << i;
    EXPECT_EQ(d.Contrast, 20 * i) << i;
    EXPECT_EQ(d.AccumValue(), i) << i;
    EXPECT_EQ(d.DspOperation, i == 3 ? 9 : i) << i;
    EXPECT_EQ(d.DspWeight, 100 + i) << i;
    EXPECT_EQ(d.TestMode, i % 2) << i;
  }
  // Selecting camera 4 again restores the selection Customise left, so the check can run twice on
  // one device.
  d.SelectCamera(4);
}

// The block is 488 bytes and starts with the "ZQxxxCFG" signature. SetCfg calls OnChange once for
// a whole block. It refuses a flipped bit in the body, a changed model word, the 220-byte block of
// the base class and a null pointer, changing nothing and calling OnChange no more.
TEST_F(Zq6400Cameras, BlockRoundTrip) {
  TZq6400x6Device& d = Opened();
  EXPECT_EQ(d.GetCfgBlockSize(), 488);
  Customise(d);
  std::vector<std::uint8_t> block(488);
  d.GetCfg(block.data());
  EXPECT_EQ(std::memcmp(block.data(), "ZQxxxCFG", 8), 0);
  int changes = 0;
  d.OnChange = [&](TZqxxxDcDevice*) { ++changes; };
  // Defaults in between, then the block brings everything back.
  d.SetCfgDefault();
  EXPECT_EQ(d.ChanelsMode, 9);
  EXPECT_EQ(d.CurrentCamera, 1);
  changes = 0;
  ASSERT_TRUE(d.SetCfg(block.data()));
  EXPECT_EQ(changes, 1);
  ExpectCustomised(d);
  // A changed body byte, another model, a camera-record block: refused, nothing changes.
  std::vector<std::uint8_t> bad = block;
  bad[40 + 3] ^= 1;
  EXPECT_FALSE(d.SetCfg(bad.data()));
  bad = block;
  bad[8] ^= 1;  // model word
  EXPECT_FALSE(d.SetCfg(bad.data()));
  std::vector<std::uint8_t> single(220);
  // The base class's own GetCfg writes its 220-byte form.
  d.TZqxxxDcDevice::GetCfg(single.data());
  EXPECT_FALSE(d.SetCfg(single.data()));
  EXPECT_FALSE(d.SetCfg(nullptr));
  ExpectCustomised(d);
  EXPECT_EQ(changes, 1);
}

// SetCfgDefault after a loaded block keeps the per-camera values of cameras 2 to 6. Camera 1 keeps
// its brightness but gets weight 0. The common settings go back to their defaults, with the
// exposure at the full 1062-line frame.
TEST_F(Zq6400Cameras, DefaultsReapplyTheLastRecord) {
  TZq6400x6Device& d = Opened();
  Customise(d);
  std::vector<std::uint8_t> block(488);
  d.GetCfg(block.data());
  ASSERT_TRUE(d.SetCfg(block.data()));
  d.SetCfgDefault();
  // Per camera: the block's values, not zeros; common: the defaults.
  for (std::int32_t i = 2; i <= 6; ++i) {
    d.SelectCamera(i);
    EXPECT_EQ(d.Brightness, 10 * i) << i;
    EXPECT_EQ(d.DspWeight, 100 + i) << i;
  }
  d.SelectCamera(1);
  EXPECT_EQ(d.Brightness, 10);
  EXPECT_EQ(d.DspWeight, 0) << "camera 1 gets the neutral DSP weight";
  EXPECT_EQ(d.ChanelsMode, 9);
  EXPECT_EQ(d.AmplLevel1, 64);
  EXPECT_EQ(d.AmplLevel2, 16);
  EXPECT_EQ(d.BrightnessOut, 10);
  EXPECT_EQ(d.ContrastOut, 1);
  EXPECT_EQ(d.WidthStb(), 1280);
  EXPECT_EQ(d.ApplicationRemoteControl, "Ostravelkino.exe");
  EXPECT_NEAR(d.Shutter(), 1062 * kLine, 1e-9);
}

// Reads the whole file as bytes, so CRLF endings are kept.
std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// With no file, LoadCfg returns 1, while a successful save and load return 0. Sections are named
// after the opened device with "\CHANELn" for each camera and one COMMON_SETTINGS section. Zeroing
// every brightness before loading proves the values come from the file.
TEST_F(Zq6400Cameras, IniRoundTrip) {
  TZq6400x6Device& d = Opened();
  const std::filesystem::path ini = dir_ / "zq6400.ini";
  EXPECT_EQ(d.LoadCfg(), 1) << "no file yet";
  Customise(d);
  ASSERT_EQ(d.SaveCfg(), 0);
  const std::string text = ReadText(ini);
  std::vector<std::string> sections;
  // Collects the text between each '[' and the next ']'.
  for (std::size_t at = text.find('['); at != std::string::npos; at = text.find('[', at + 1))
    sections.push_back(text.substr(at + 1, text.find(']', at) - at - 1));
  EXPECT_EQ(sections, (std::vector<std::string>{"ZQ6400Multi0\\CHANEL1", "ZQ6400Multi0\\CHANEL2",
                                                "ZQ6400Multi0\\CHANEL3", "ZQ6400Multi0\\CHANEL4",
                                                "ZQ6400Multi0\\CHANEL5", "ZQ6400Multi0\\CHANEL6",
                                                "ZQ6400Multi0\\COMMON_SETTINGS"}));
  EXPECT_NE(text.find("ApplicationRemoteControl=console.exe"), std::string::npos);
  d.SetCfgDefault();
  for (std::int32_t i = 1; i <= 6; ++i) {
    d.SelectCamera(i);
    d.SetBrightness(0);
  }
  ASSERT_EQ(d.LoadCfg(), 0);
  ExpectCustomised(d);
}

// The file has CRLF lines, one camera section and the common section. A non-numeric contrast
// leaves the current 44, and a 300-character application name is cut to 255. ChanelsMode 2 writes
// 1 to 0x7C, and 0.01 s becomes 265 lines.
TEST_F(Zq6400Cameras, IniFileEdits) {
  TZq6400x6Device& d = Opened();
  const std::filesystem::path ini = dir_ / "zq6400.ini";
  {
    std::ofstream out(ini, std::ios::binary);
    out << "[ZQ6400Multi0\\CHANEL5]\r\nBrightness=55\r\nContrast=junk\r\n"
        << "[ZQ6400Multi0\\COMMON_SETTINGS]\r\nChanelsMode=2\r\nShutter=0.01\r\nApplicationRemoteControl="
        << std::string(300, 'x') << "\r\n";
  }
  d.SelectCamera(5);
  d.SetContrast(44);
  d.SelectCamera(1);
  ASSERT_EQ(d.LoadCfg(), 0);
  EXPECT_EQ(d.ApplicationRemoteControl, std::string(255, 'x'));
  EXPECT_EQ(d.ChanelsMode, 2);
  EXPECT_EQ(board_->LoadReg(0x7C), 1u);
  EXPECT_NEAR(d.Shutter(), 265 * kLine, 1e-9);
  d.SelectCamera(5);
  EXPECT_EQ(d.Brightness, 55);
  EXPECT_EQ(d.Contrast, 44) << "not a number: the current value stays";
}

}  // namespace
}  // namespace zq::test
