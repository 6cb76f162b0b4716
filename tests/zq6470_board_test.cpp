// The 6470 board class in both builds on the emulator: Open and Close,
// the front-end words, the setters' registers and results, the exposure
// forms, the marker, the stored programs and DMA entry, and the settings
// record's threshold.
#include <cmath>
#include <cstring>

#include "core/kernelprog.h"
#include "tests/zq6470_fixture.h"

namespace zq::test {
namespace {

using W = std::pair<std::uint32_t, std::uint32_t>;

// --- Open and Close --------------------------------------------------------------------------

class Zq6470Open : public Zq6470Fixture {};

// Each case replugs one emulated board with its config and opens it through a fresh device of the
// given build. Name matching ignores case and needs exactly one trailing digit, and that digit
// must be 0. Each build accepts only its own name form. The two config variants that differ from
// the default must fail with orBufferMismatch.
TEST_F(Zq6470Open, Results) {
  struct Case {
    const TZq6470Build* build;
    const char* name;
    emu::BoardConfig config;
    TOpenResult result;
  };
  const Case cases[] = {
      {&kZq6470Build, "ZQ6470DC0", Config6470(), orOpened},
      {&kZq6470Build, "zq6470dc0", Config6470(), orOpened},
      {&kZq6470Build, "ZQ6470DC", Config6470(), orNoDevice},
      {&kZq6470Build, "ZQ6470DC01", Config6470(), orNoDevice},
      {&kZq6470Build, "ZQ6470r2DC0", Config6470(), orNoDevice},
      {&kZq6470Build, "", Config6470(), orNoDevice},
      {&kZq6470Build, "ZQ6470DC1", Config6470(), orNoDevice},  // no board at digit 1
      {&kZq6470Build, "ZQ6470DC0", Config6470(0), orBufferMismatch},
      {&kZq6470Build, "ZQ6470DC0", Config6470(2, 0x100000), orBufferMismatch},
      {&kZq6470Build, "ZQ6470DC0", Config6470(1), orOpened},
      {&kZq6470r2Build, "ZQ6470r2DC0", Config6470(), orOpened},
      {&kZq6470r2Build, "zq6470R2dc0", Config6470(), orOpened},
      {&kZq6470r2Build, "ZQ6470DC0", Config6470(), orNoDevice},
  };
  for (const Case& c : cases) {
    emu::UnplugAll();
    ASSERT_TRUE(PlugBoard(c.config));
    TZq6470Device& d = Make(*c.build);
    // The build's listed name is streamed with the case name so that a failure shows which of the
    // two builds refused it.
    EXPECT_EQ(d.Open(c.name, ""), c.result) << c.build->ListedName << " " << c.name;
    EXPECT_EQ(d.Opened, c.result == orOpened) << c.name;
    // The interrupt thread must be running exactly when Open succeeded, and left suspended after
    // every refusal.
    EXPECT_EQ(d.InterruptThread->Suspended(), c.result != orOpened) << c.name;
    // Close runs even after a refused Open, and the board must then hold no open handles, so a
    // failed Open must not leak a handle.
    d.Close();
    EXPECT_EQ(board_->OpenHandles(), 0u) << c.name;
  }
}

TEST_F(Zq6470Open, RegisterWritesInOrder) {
  // Configuration, offset 128, fixed word 6, the gain words of gain 32.
  const Writes afeWords = {{0, 0x1460}, {0, 0x1004}, {0, 6}, {0, 8}, {0, 0xA}, {0, 0xC}, {0, 0xE}};
  // Only this prefix of the write log is fixed. Open may write more afterwards, and the check
  // below allows that.
  Writes expected = {{0x34, 0}, {0x00, 0}, {0x40, 0}, {0x38, 0}, {0x04, 8}};
  // All seven front-end words go to 0x4C before any goes to 0x50, so the two channels are
  // programmed one after the other, not interleaved.
  for (const std::uint32_t reg : {0x4Cu, 0x50u})
    for (const W& w : afeWords) expected.emplace_back(reg, w.second);
  expected.insert(expected.end(), {{0x4C, 0xC02}, {0x50, 0xC02}, {0x68, 0}, {0x6C, 0x7FF}, {0x74, 0x1F4000},
                                   {0x5C, 0}, {0x44, 0}});
  for (const TZq6470Build* build : kBuilds6470) {
    emu::UnplugAll();
    TZq6470Device& d = Opened(*build);
    const Writes got = Pairs(board_->WriteLog());
    ASSERT_GE(got.size(), expected.size());
    // The prefix is compared as a whole, so an extra or reordered write anywhere in the first
    // expected.size() entries fails the test.
    EXPECT_EQ(Writes(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected)
        << build->ListedName;
    // The interrupt enable comes before continuous capture starts.
    const auto irq = std::find(got.begin(), got.end(), W{0x58, 0x1F});
    ASSERT_NE(irq, got.end());
    // The search for the capture start begins at the interrupt-enable write, so a {0x00, 7}
    // written before 0x58 = 0x1F would not satisfy it.
    EXPECT_NE(std::find(irq, got.end(), W{0x00, 7}), got.end()) << "capture started after 0x58";
    EXPECT_EQ(d.CaptureMode(), kCaptureContinuous);
    EXPECT_FALSE(d.InterruptThread->Suspended());
    // Defaults: the exposure is the frame time, the strobe window the capture window.
    EXPECT_NEAR(d.Shutter(), d.TimeFrame(), 1e-6);
    EXPECT_EQ(d.WidthStb(), 1024);
    EXPECT_EQ(d.HeightStb(), 1000);
    EXPECT_EQ(d.Width(), 1024);
    EXPECT_EQ(d.Height(), 1000);

    // The log is cleared so that the check below sees only the writes Close makes, and the first
    // of them must disable interrupts through 0x58.
    board_->ClearWriteLog();
    d.Close();
    const Writes closing = Pairs(board_->WriteLog());
    ASSERT_FALSE(closing.empty());
    EXPECT_EQ(closing.front(), (W{0x58, 0}));
    EXPECT_EQ(d.CaptureMode(), kCaptureStopped);
    EXPECT_EQ(board_->OpenHandles(), 0u);
  }
}

// The two builds report the same kernel name, model and ADC fields, and differ in device name and
// line timing.
TEST_F(Zq6470Open, DeviceInfo) {
  for (const TZq6470Build* build : kBuilds6470) {
    emu::UnplugAll();
    TZq6470Device& d = Opened(*build);
    TDeviceInfo info{};
    d.GetDeviceInfo(&info);
    const bool r2 = build == &kZq6470r2Build;
    EXPECT_STREQ(info.DeviceName, r2 ? "ZQ6470r2DC0" : "ZQ6470DC0");
    EXPECT_STREQ(info.KernelName, "ZQ6470DC");
    EXPECT_EQ(info.Model, 6470);
    EXPECT_EQ(info.Revision, 0);
    EXPECT_EQ(info.AdcDepthMask, 5u);
    EXPECT_EQ(info.ADCMax, 12);
    // The maximum line period is four times the minimum for both builds: 4 × 38640 = 154560 and 4
    // × 39540 = 158160.
    EXPECT_EQ(info.InSignalLimits.LinePeriodMin, r2 ? 39540u : 38640u);
    EXPECT_EQ(info.InSignalLimits.LinePeriodMax, r2 ? 158160u : 154560u);
    EXPECT_EQ(info.InSignalLimits.HeightMax, 1000);
    EXPECT_EQ(info.MaxImageBytes, 0x200000u);
    EXPECT_EQ(info.CaptureCaps.DspOperationMask, 0x38Cu);
    // The line period follows the sensor's line.
    TTvSignal s{};
    d.GetInSignal(&s);
    EXPECT_EQ(s.LinePeriod, r2 ? 39540u : 38640u);
    // The reported line period and lines per frame give the default frame time checked later: 1036
    // × 38.64 µs = 0.04003104 s for the reference build.
    EXPECT_EQ(s.LinesPerFrame, r2 ? 1011u : 1036u);
  }
}

// --- Setters ---------------------------------------------------------------------------------

class Zq6470Setters : public Zq6470Fixture {};

// Each case records its expected result and write log for both builds. Index 0 is kBuilds6470[0],
// the reference build, and index 1 is revision 2. Some setters clamp and still write while
// returning false, for example gain Y 70 writes the gain-63 words and brightness out 300 writes
// 255.
TEST_F(Zq6470Setters, RegisterWritesAndResults) {
  struct Case {
    const char* what;
    bool (*call)(TZq6470Device&);
    bool result[2];       // reference, revision 2
    Writes writes[2];
  };
  // Gain X 0 and gain Y 63 each produce four writes to one channel register only: 0x4C for X and
  // 0x50 for Y.
  const Writes gain0 = {{0x4C, 0xFFFFFC08}, {0x4C, 0xFFFFFC0A}, {0x4C, 0xFFFFFC0C}, {0x4C, 0xFFFFFC0E}};
  const Writes gain63 = {{0x50, 0x3E8}, {0x50, 0x3EA}, {0x50, 0x3EC}, {0x50, 0x3EE}};
  // All cases run in this order on one opened device, so state carries from case to case. Phase 2
  // writes 0xF500 because phase 1 already wrote 0x500, and revision 2's divider 3 writes that same
  // 0x44 word. Reordering or removing cases changes the expected logs. The threshold of 1024 ×
  // 1000 = 0xFA000 splits into 0xA000 for 0xC4 and 0xF for 0xC8.
  const Case cases[] = {
      {"contrast 1024", [](TZq6470Device& d) { return d.SetContrast(1024); }, {false, false},
       {{{0x4C, 0x7FE2}, {0x50, 0x7FE2}}, {{0x4C, 0x7F82}, {0x50, 0x7F82}}}},
      {"contrast 5", [](TZq6470Device& d) { return d.SetContrast(5); }, {true, true},
       {{{0x4C, 0xA2}, {0x50, 0xA2}}, {{0x4C, 0x282}, {0x50, 0x282}}}},
      {"contrast 300", [](TZq6470Device& d) { return d.SetContrast(300); }, {true, false},
       {{{0x4C, 0x2582}, {0x50, 0x2582}}, {{0x4C, 0x7F82}, {0x50, 0x7F82}}}},
      {"gain X 0", [](TZq6470Device& d) { return d.SetGainX(0); }, {true, true}, {gain0, gain0}},
      {"gain Y 70", [](TZq6470Device& d) { return d.SetGainY(70); }, {false, false}, {gain63, gain63}},
      {"offset Y 300", [](TZq6470Device& d) { return d.SetOffsetY(300); }, {false, false},
       {{{0x50, 0x1FE4}}, {{0x50, 0x1FE4}}}},
      {"offset X 3", [](TZq6470Device& d) { return d.SetOffsetX(3); }, {true, true}, {{{0x4C, 0x64}}, {{0x4C, 0x64}}}},
      {"brightness 0", [](TZq6470Device& d) { return d.SetBrightness(0); }, {false, false}, {{}, {}}},
      {"brightness out 300", [](TZq6470Device& d) { return d.SetBrightnessOut(300); }, {false, false},
       {{{0x84, 255}}, {{0x84, 255}}}},
      {"contrast out 7", [](TZq6470Device& d) { return d.SetContrastOut(7); }, {true, true}, {{{0x80, 7}}, {{0x80, 7}}}},
      {"dsp 0", [](TZq6470Device& d) { return d.SetDspOperation(0); }, {true, true}, {{{0xA0, 1}}, {{0xA0, 1}}}},
      {"dsp 9", [](TZq6470Device& d) { return d.SetDspOperation(9); }, {true, true}, {{{0xA0, 4}}, {{0xA0, 4}}}},
      {"dsp 11", [](TZq6470Device& d) { return d.SetDspOperation(11); }, {true, true}, {{{0xA0, 0}}, {{0xA0, 0}}}},
      {"dsp weight", [](TZq6470Device& d) { return d.SetDspWeight(3); }, {true, true}, {{{0xD4, 3}}, {{0xD4, 3}}}},
      {"test on", [](TZq6470Device& d) { return d.SetTestMode(1); }, {true, true},
       {{{0x40, 0x410}}, {{0x40, 0x418}}}},
      {"test off", [](TZq6470Device& d) { return d.SetTestMode(2); }, {true, true},
       {{{0x40, 0x400}}, {{0x40, 0x408}}}},
      {"mirror X", [](TZq6470Device& d) { return d.SetMirrorMode(1); }, {true, true},
       {{{0x40, 0x408}}, {{0x40, 0x400}}}},
      {"mirror Y", [](TZq6470Device& d) { return d.SetMirrorMode(2); }, {true, true}, {{{0x40, 0}}, {{0x40, 8}}}},
      {"mirror off", [](TZq6470Device& d) { return d.SetMirrorMode(4); }, {true, true},
       {{{0x40, 0x400}}, {{0x40, 0x408}}}},
      {"phase 1", [](TZq6470Device& d) { return d.SetPhase1(5); }, {true, true}, {{{0x44, 0x500}}, {{0x44, 0x500}}}},
      {"phase 2", [](TZq6470Device& d) { return d.SetPhase2(15); }, {true, true},
       {{{0x44, 0xF500}}, {{0x44, 0xF500}}}},
      {"phase 2 16", [](TZq6470Device& d) { return d.SetPhase2(16); }, {false, false}, {{}, {}}},
      {"phase 3", [](TZq6470Device& d) { return d.SetPhase3(0); }, {false, false}, {{}, {}}},
      {"frame factor 2", [](TZq6470Device& d) { return d.SetFrameFactor(2); }, {false, false}, {{}, {}}},
      {"frame factor 1", [](TZq6470Device& d) { return d.SetFrameFactor(1); }, {true, true},
       {{{0xDC, 1}, {0x74, 1024000}}, {{0xDC, 1}, {0x74, 1024000}}}},
      {"frame factor 0", [](TZq6470Device& d) { return d.SetFrameFactor(0); }, {true, true},
       {{{0xDC, 0}, {0x74, 2048000}}, {{0xDC, 0}, {0x74, 2048000}}}},
      {"accum 5", [](TZq6470Device& d) { return d.SetAccumValue(5); }, {true, true}, {{{0xD8, 5}}, {{0xD8, 5}}}},
      {"accum -1", [](TZq6470Device& d) { return d.SetAccumValue(-1); }, {false, false}, {{}, {}}},
      {"accum mode", [](TZq6470Device& d) { return d.SetAccumMode(1); }, {false, false}, {{}, {}}},
      {"threshold area", [](TZq6470Device& d) { return d.SetThreshold(1024 * 1000); }, {true, false},
       {{{0xC4, 0xA000}, {0xC8, 0xF}}, {}}},
      {"threshold above", [](TZq6470Device& d) { return d.SetThreshold(1024 * 1000 + 1); }, {false, false},
       {{}, {}}},
      {"sync mode 3", [](TZq6470Device& d) { return d.SetExternalSyncMode(3); }, {false, false}, {{}, {}}},
      {"divider 3", [](TZq6470Device& d) { return d.SetClockDivider(3); }, {false, true}, {{}, {{0x44, 0xF500}, {0x5C, 0}}}},
      {"adc 10", [](TZq6470Device& d) { return d.SetADCBits(10); }, {false, false}, {{}, {}}},
      {"image 10", [](TZq6470Device& d) { return d.SetImageBits(10); }, {false, false}, {{}, {}}},
      {"image 12", [](TZq6470Device& d) { return d.SetImageBits(12); }, {true, true}, {{}, {}}},
      {"io direction", [](TZq6470Device& d) { return d.SetIoDirection(0x10); }, {true, true}, {{}, {}}},
      {"statistics 1", [](TZq6470Device& d) { return d.SetStatisticsChanel(1); }, {false, false}, {{}, {}}},
      {"auto brightness", [](TZq6470Device& d) { return d.AutoBrightnessContrast(nullptr); }, {false, false},
       {{}, {}}},
      {"wait pulse", [](TZq6470Device& d) { return d.WaitPulse(0, 1, 10, 0, nullptr); }, {false, false}, {{}, {}}},
  };
  for (std::size_t b = 0; b < 2; ++b) {
    emu::UnplugAll();
    TZq6470Device& d = Opened(*kBuilds6470[b]);
    // The flags shadow after Open differs by 0x8 between builds, and the test and mirror cases
    // show that bit staying set or clear alongside their own bits.
    ASSERT_EQ(d.ShadowReg(0x40), b == 0 ? 0x400u : 0x408u) << "flags after Open";
    for (const Case& c : cases) {
      // Each case's log is cleared first, so an expected empty Writes means the call wrote nothing
      // at all.
      board_->ClearWriteLog();
      EXPECT_EQ(c.call(d), c.result[b]) << c.what << " " << kBuilds6470[b]->ListedName;
      EXPECT_EQ(Pairs(board_->WriteLog()), c.writes[b]) << c.what << " " << kBuilds6470[b]->ListedName;
    }
  }
}

// These setters change only the shadow, so the shadow is read back rather than the board.
TEST_F(Zq6470Setters, QueuedRegisters) {
  TZq6470Device& d = Opened();
  EXPECT_TRUE(d.SetAmplLevel(4095));
  EXPECT_FALSE(d.SetAmplLevel(4096));
  EXPECT_EQ(d.ShadowReg(0xC0), 4095u);
  EXPECT_TRUE(d.SetSyncOffset(1023));
  EXPECT_FALSE(d.SetSyncOffset(-1));
  EXPECT_EQ(d.ShadowReg(0x78), 1023u);
  // Twelve ADC bits set flag 0x80 and make each pixel two bytes, which halves MaxPixels from
  // 0x200000 to 0x100000. Eight bits restore both.
  EXPECT_TRUE(d.SetADCBits(12));
  EXPECT_EQ(d.ShadowReg(0x40) & 0x80u, 0x80u);
  EXPECT_EQ(d.PixelBytes, 2);
  EXPECT_EQ(d.MaxPixels, 0x100000);
  EXPECT_TRUE(d.SetADCBits(8));
  EXPECT_EQ(d.ShadowReg(0x40) & 0x80u, 0u);
  EXPECT_EQ(d.MaxPixels, 0x200000);
  EXPECT_TRUE(d.WriteDspOperand(nullptr, 0, 0, 0));
  EXPECT_EQ(d.ShadowReg(0x40) & 0x200u, 0x200u);
  // The gate bit another path set survives a setter's change of the flags.
  d.OutReg(d.ShadowReg(0x40) | 0x100u, 0x40);
  d.SetTestMode(1);
  EXPECT_EQ(board_->LoadReg(0x40) & 0x110u, 0x110u);
}

// Exposure in lines of the fixed line time, in its two forms.
TEST_F(Zq6470Setters, ShutterForms) {
  // Each case opens a fresh board, sets the sync mode and divider, and expects exactly one write
  // to 0x5C. With sync modes 0 and 2 the register holds lines per frame × divider minus the
  // exposure lines: 0.01 s ÷ 38.64 µs ≈ 258.8 rounds to 259, and 1036 − 259 = 777, or 4 × 1036 −
  // 259 = 3885 with divider 4. Sync mode 1 writes the line count itself.
  struct Case {
    const TZq6470Build* build;
    std::int32_t sync;
    std::int32_t divider;
    float seconds;
    bool result;
    std::uint32_t reg;
    double shutter;
  };
  constexpr double L = 38.64e-6;
  constexpr double L2 = 39.54e-6;
  // Refused values still write a clamped value. Zero and NaN fall to 32 lines on the reference
  // build (1036 − 32 = 1004) and to 4 lines on revision 2 (1011 − 4 = 1007). Revision 2 at 1 s
  // clamps to the full 1011-line frame and writes 0. The reference build at 20 s is limited to
  // 258799 lines.
  const Case cases[] = {
      {&kZq6470Build, 0, 1, 0.0f, false, 1004, 32 * L},
      {&kZq6470Build, 0, 1, 20.0f, false, 258799, 258799 * L},
      {&kZq6470Build, 0, 1, 0.01f, true, 777, 259 * L},
      {&kZq6470Build, 1, 1, 0.01f, true, 259, 259 * L},
      {&kZq6470Build, 2, 1, 0.01f, true, 777, 259 * L},
      {&kZq6470Build, 0, 1, 0.5f, true, 12940, 12940 * L},
      {&kZq6470Build, 0, 1, std::nanf(""), false, 1004, 32 * L},
      // The line does not follow the divider; the frame does.
      {&kZq6470Build, 0, 4, 0.01f, true, 3885, 259 * L},
      {&kZq6470r2Build, 0, 1, 0.001f, true, 986, 25 * L2},
      {&kZq6470r2Build, 0, 1, 1.0f, false, 0, 1011 * L2},
      {&kZq6470r2Build, 0, 1, 0.0001f, false, 1007, 4 * L2},
      {&kZq6470r2Build, 1, 1, 0.001f, true, 25, 25 * L2},
  };
  for (const Case& c : cases) {
    emu::UnplugAll();
    TZq6470Device& d = Opened(*c.build);
    ASSERT_TRUE(d.SetExternalSyncMode(c.sync));
    // Only revision-2 cases with divider 1 occur here, so this assertion expects every configured
    // divider to be accepted.
    ASSERT_EQ(d.SetClockDivider(c.divider), c.build == &kZq6470Build || c.divider == 1);
    board_->ClearWriteLog();
    EXPECT_EQ(d.SetShutter(c.seconds), c.result) << c.seconds;
    EXPECT_EQ(Pairs(board_->WriteLog()), (Writes{{0x5C, c.reg}})) << c.build->ListedName << " " << c.seconds;
    EXPECT_NEAR(d.Shutter(), c.shutter, 1e-7) << c.seconds;
  }
}

// The frame time scales with the divider and is halved by frame factor 1. At divider 2 and factor
// 1 it returns to 0.04003104 s, and the height drops from 1000 to 500 lines.
TEST_F(Zq6470Setters, ClockDivider) {
  TZq6470Device& d = Opened();
  EXPECT_NEAR(d.TimeFrame(), 0.04003104, 1e-7);
  EXPECT_TRUE(d.SetClockDivider(4));
  // Divider 4 writes 0x80 and divider 2 writes 0x40 to register 0x44, mirrored in the shadow.
  // Divider 3 is refused and leaves ClockDivider at 2.
  EXPECT_EQ(board_->LoadReg(0x44), 0x80u);
  EXPECT_EQ(d.ShadowReg(0x44), 0x80u);
  EXPECT_NEAR(d.TimeFrame(), 0.16012416, 1e-7);
  EXPECT_TRUE(d.SetClockDivider(2));
  EXPECT_EQ(board_->LoadReg(0x44), 0x40u);
  EXPECT_FALSE(d.SetClockDivider(3));
  EXPECT_EQ(d.ClockDivider, 2);
  EXPECT_TRUE(d.SetFrameFactor(1));
  EXPECT_NEAR(d.TimeFrame(), 0.04003104, 1e-7);
  EXPECT_EQ(d.Height(), 500);

  emu::UnplugAll();
  TZq6470Device& r2 = Opened(kZq6470r2Build);
  // Revision 2 reports success for divider 4 but keeps ClockDivider at 1 and 0x44 at 0. Its frame
  // time stays 1011 × 39.54 µs = 0.03997494 s.
  EXPECT_TRUE(r2.SetClockDivider(4));
  EXPECT_EQ(r2.ClockDivider, 1);
  EXPECT_EQ(board_->LoadReg(0x44), 0u);
  EXPECT_NEAR(r2.TimeFrame(), 0.03997494, 1e-7);
}

// Mirror bit 2 and InverseOrderLines are kept in step from either side. A mode of 7 is stored as
// 3, so only the two low bits are kept.
TEST_F(Zq6470Setters, MirrorKeepsTheLineOrder) {
  TZq6470Device& d = Opened();
  EXPECT_TRUE(d.SetMirrorMode(2));
  EXPECT_TRUE(d.InverseOrderLines);
  EXPECT_EQ(d.MirrorMode, 2);
  EXPECT_TRUE(d.SetMirrorMode(7));
  EXPECT_EQ(d.MirrorMode, 3);
  EXPECT_TRUE(d.SetMirrorMode(0));
  EXPECT_FALSE(d.InverseOrderLines);
  EXPECT_TRUE(d.SetInverseOrderLines(1));
  EXPECT_EQ(d.MirrorMode, 2);
}

// Method 0 is refused, and the device falls back to method 2. With method 1 an accumulation value
// is refused. Under method 2 a value of 9 is kept, but the frame count stays 1.
TEST_F(Zq6470Setters, AccumulationByCapabilities) {
  TZq6470Device& d = Opened();
  EXPECT_FALSE(d.SetAccumMethod(0)) << "no frame count: weights instead";
  EXPECT_EQ(d.AccumMethod.load(), 2);
  EXPECT_TRUE(d.SetAccumMethod(1));
  EXPECT_EQ(d.AccumMethod.load(), 1);
  EXPECT_FALSE(d.SetAccumValue(4)) << "no frame accumulation";
  EXPECT_FALSE(d.SetAccumMethod(3));
  EXPECT_EQ(d.AccumMethod.load(), 1);
  EXPECT_TRUE(d.SetAccumMethod(2));
  EXPECT_TRUE(d.SetAccumValue(9));
  EXPECT_EQ(d.AccumValue(), 9);
  EXPECT_EQ(d.CountAccumFrames(), 1);
}

TEST_F(Zq6470Setters, Marker) {
  struct Case {
    const TZq6470Build* build;
    std::uint8_t mirror;
    std::int32_t x, y, mode;
    bool result;
    std::uint32_t column, row;
  };
  // On the reference build the column is x + 512 and the row is y + 500, with x in −512..512, y up
  // to 500 and modes 0 to 3, and mirroring does not move the marker. On revision 2 without
  // mirroring the column is 511 − x and the row is 499 + y: (10, 20) gives (501, 519). With mirror
  // 3 it becomes 512 + x and 500 − y: (522, 480).
  const Case cases[] = {
      {&kZq6470Build, 0, 512, 0, 0, true, 1024, 500},
      {&kZq6470Build, 0, 513, 0, 0, false, 0, 0},
      {&kZq6470Build, 0, -512, -500, 3, true, 0, 0},
      {&kZq6470Build, 0, 0, 501, 0, false, 0, 0},
      {&kZq6470Build, 0, 0, 0, 4, false, 0, 0},
      {&kZq6470Build, 3, 10, 20, 1, true, 522, 520},
      {&kZq6470r2Build, 0, 511, 0, 15, true, 0, 499},
      {&kZq6470r2Build, 0, 512, 0, 0, false, 0, 0},
      {&kZq6470r2Build, 0, 0, 500, 0, false, 0, 0},
      {&kZq6470r2Build, 0, 0, 0, 16, false, 0, 0},
      {&kZq6470r2Build, 0, 10, 20, 1, true, 501, 519},
      {&kZq6470r2Build, 3, 10, 20, 1, true, 522, 480},
  };
  for (const Case& c : cases) {
    emu::UnplugAll();
    TZq6470Device& d = Opened(*c.build);
    ASSERT_TRUE(d.SetMirrorMode(c.mirror));
    // The marker's column, row and mode sit in three consecutive registers starting at 0x100 on
    // the reference build and at 0xC4 on revision 2.
    const std::uint32_t reg = c.build == &kZq6470Build ? 0x100 : 0xC4;
    EXPECT_EQ(d.SetMarkerPos(c.x, c.y, c.mode), c.result) << c.x << "," << c.y << "," << c.mode;
    std::int32_t x = -1, y = -1, mode = -1;
    d.GetMarkerPos(x, y, mode);
    if (c.result) {
      EXPECT_EQ(std::make_tuple(x, y, mode), std::make_tuple(c.x, c.y, c.mode));
      EXPECT_EQ(d.ShadowReg(reg), c.column) << c.x;
      EXPECT_EQ(d.ShadowReg(reg + 4), c.row) << c.y;
      EXPECT_EQ(d.ShadowReg(reg + 8), static_cast<std::uint32_t>(c.mode));
    } else {
      // A refused position leaves the marker at its defaults of (0, 0, 0), not partly updated.
      EXPECT_EQ(std::make_tuple(x, y, mode), std::make_tuple(0, 0, 0)) << "refused: the defaults stay";
    }
  }
}

// The revision-2 marker is placed as the image shows it: mirroring moves it.
TEST_F(Zq6470Setters, RevisionTwoMarkerFollowsTheMirror) {
  // Setting the mirror mode recomputes the revision-2 marker column from the stored position: 511
  // − 10 = 501 becomes 512 + 10 = 522, while the mode register 0xCC keeps 2.
  TZq6470Device& d = Opened(kZq6470r2Build);
  ASSERT_TRUE(d.SetMarkerPos(10, 20, 2));
  EXPECT_EQ(d.ShadowReg(0xC4), 501u);
  ASSERT_TRUE(d.SetMirrorMode(1));
  EXPECT_EQ(d.ShadowReg(0xC4), 522u);
  EXPECT_EQ(d.ShadowReg(0xCC), 2u);
}

// --- Programs and the DMA entry --------------------------------------------------------------------

TEST_F(Zq6470Setters, ProgramsNameTheFlagsRegister) {
  // The programs are built with 0x40 as the flags register. Every shadow-clear, bank-from-variable
  // and shadow-from-variable command carries it in A, and every variable-from-shadow command
  // carries it in P. Ten such commands are expected across the eight programs.
  const std::vector<TProgramImage> programs = ContinuousCapturePrograms(0x40, TFrameCountAt::AfterCopies);
  ASSERT_EQ(programs.size(), 8u);
  const TProgCommand count{kOpAdd, kVarFrameCount, 1, 0};
  // The commands that name a register of the shadow name the flags register.
  std::size_t flags = 0;
  for (const TProgramImage& p : programs)
    for (const TProgCommand& c : p.Commands) {
      if (c.Op == kOpShadowClear || c.Op == kOpBankFromVar || c.Op == kOpShadowFromVar) {
        EXPECT_EQ(c.A, 0x40u) << "slot " << p.Slot;
        ++flags;
      }
      if (c.Op == kOpVarFromShadow) {
        EXPECT_EQ(c.P, 0x40u) << "slot " << p.Slot;
        ++flags;
      }
    }
  EXPECT_EQ(flags, 10u);
  const std::vector<TProgCommand>& frame = programs[1].Commands;
  ASSERT_GE(frame.size(), 4u);
  // The frame program ends with a statistics read into kVarFrameMinMax, then the single
  // frame-count increment, then one more command. Program 2 also counts a frame once, and program
  // 4 only sets kVarProgramFlag to 1.
  EXPECT_EQ(frame[frame.size() - 2], count);
  EXPECT_EQ(frame[frame.size() - 3], (TProgCommand{kOpVarFromReg, kVarFrameMinMax, kRegStatistics, 0}));
  EXPECT_EQ(std::count(frame.begin(), frame.end(), count), 1);
  EXPECT_EQ(programs[4].Commands, (std::vector<TProgCommand>{{kOpSet, kVarProgramFlag, 1, 0}}));
  EXPECT_EQ(std::count(programs[2].Commands.begin(), programs[2].Commands.end(), count), 1) << "idle frames count";
}

// The frame callback does nothing, because only the DMA entry that StartCaptureFrame programs is
// checked.
void ZQ_STDCALL IgnoreFrame(std::int32_t, std::int32_t, std::uint8_t&) {}

// The transfer runs in reverse on the reference build only when lines are inverted, and on
// revision 2 only when they are not. A reversed transfer sets 0x20 in the control word, starts at
// 1024 and begins one line before the end.
TEST_F(Zq6470Setters, CaptureDmaEntry) {
  struct Case {
    const TZq6470Build* build;
    std::int32_t frameFactor;
    std::int32_t bits;
    bool inverse;
    bool reversed;  // what the transfer does
  };
  const Case cases[] = {
      {&kZq6470Build, 0, 8, false, false},  {&kZq6470Build, 1, 8, false, false},
      {&kZq6470Build, 0, 8, true, true},    {&kZq6470Build, 0, 12, false, false},
      {&kZq6470r2Build, 0, 8, false, true}, {&kZq6470r2Build, 0, 8, true, false},
      {&kZq6470r2Build, 1, 12, false, true},
  };
  for (const Case& c : cases) {
    emu::UnplugAll();
    TZq6470Device& d = Opened(*c.build);
    const std::uint64_t r = board_->RegBus();
    ASSERT_TRUE(d.SetFrameFactor(c.frameFactor));
    ASSERT_TRUE(d.SetADCBits(c.bits));
    d.SetInverseOrderLines(c.inverse ? 1 : 0);
    ASSERT_TRUE(d.StartCaptureFrame(IgnoreFrame));
    const std::uint32_t b = c.bits > 8 ? 2 : 1;
    // The byte count is the full 1024 × 1000 image times bytes per pixel, halved by frame factor
    // 1. For revision 2 at 12 bits and factor 1: 2048000 >> 1 = 1024000, and the reversed start is
    // 1024000 − 2048 = 1021952.
    const std::uint32_t s = (1024u * 1000u * b) >> c.frameFactor;
    const std::uint32_t control = 8u | (b > 1 ? 4u : 0u) | (c.reversed ? 0x20u : 0u);
    const std::vector<std::pair<std::uint64_t, std::uint32_t>> expected = {
        {r + 0x04, control},
        {r + 0x20, c.reversed ? 1024u : 0u},
        {r + 0x0C, s},
        {r + 0x24, c.reversed ? s - 1024 * b : 0u},
        {r + 0x28, c.reversed ? s - 1024 * b : s >> 1},
        {r + 0x08, static_cast<std::uint32_t>(board_->BufferBus(0))},
        {0, 0},
    };
    std::uint32_t mode = 0;
    EXPECT_EQ(CaptureEntry(*board_, &mode), expected)
        << c.build->ListedName << " ff " << c.frameFactor << " bits " << c.bits << " inverse " << c.inverse;
    EXPECT_EQ(mode, 1u);
    // Capture is stopped before the next case unplugs the board, so no case leaves a DMA transfer
    // running.
    d.SetCaptureMode(kCaptureStopped);
  }
}

// --- Settings ----------------------------------------------------------------------------------------

// A stored threshold above the strobe window in force when the record comes
// back is kept: the strobe window it was stored with is restored first.
TEST_F(Zq6470Setters, StoredThresholdSurvivesASmallerWindow) {
  // 600000 fits the default 1024 × 1000 window, but 50 is the only value tried once the window
  // shrinks to 100 × 100, which is 10000 pixels.
  TZq6470Device& d = Opened();
  ASSERT_TRUE(d.SetThreshold(600000));
  std::vector<std::uint8_t> block(static_cast<std::size_t>(d.GetCfgBlockSize()));
  d.GetCfg(block.data());
  ASSERT_TRUE(d.SaveCfg() == 0);
  d.SetWidthStb(100);
  d.SetHeightStb(100);
  ASSERT_TRUE(d.SetThreshold(50));

  // SetCfg must restore the window before the threshold, or 600000 would exceed the 10000-pixel
  // window in force. The board then holds the threshold split into its low 16 bits and high bits.
  ASSERT_TRUE(d.SetCfg(block.data()));
  EXPECT_EQ(d.WidthStb(), 1024);
  EXPECT_EQ(d.Threshold, 600000);
  EXPECT_EQ(board_->LoadReg(0xC4), 600000u & 0xFFFFu);
  EXPECT_EQ(board_->LoadReg(0xC8), 600000u >> 16);

  d.SetWidthStb(100);
  d.SetHeightStb(100);
  ASSERT_TRUE(d.SetThreshold(50));
  // LoadCfg reads the record that SaveCfg stored and must restore the threshold the same way
  // SetCfg does.
  EXPECT_EQ(d.LoadCfg(), 0);
  EXPECT_EQ(d.Threshold, 600000);
}

// Each build saves a changed set of settings, reopens, and reloads them. Appending 0 to the listed
// name gives the name form that Open accepts in the Results test.
TEST_F(Zq6470Setters, SettingsRoundTrip) {
  for (const TZq6470Build* build : kBuilds6470) {
    emu::UnplugAll();
    TZq6470Device& d = Opened(*build);
    ASSERT_TRUE(d.SetGainX(40));
    ASSERT_TRUE(d.SetOffsetY(17));
    ASSERT_TRUE(d.SetContrast(200));
    ASSERT_TRUE(d.SetShutterMode(1));
    ASSERT_TRUE(d.SetShutter(0.02f));
    ASSERT_TRUE(d.SetPhase2(9));
    ASSERT_TRUE(d.SetMirrorMode(1));
    ASSERT_TRUE(d.SetMarkerPos(5, -6, 1));
    const float shutter = d.Shutter();
    ASSERT_EQ(d.SaveCfg(), 0);
    d.Close();
    ASSERT_EQ(d.Open((std::string(build->ListedName) + "0").c_str(), ""), orOpened);
    EXPECT_EQ(d.GainX, 0) << "Open starts from the defaults";
    EXPECT_EQ(d.ShutterMode, 1) << "the exposure mode survives Open";
    // The exposure mode is reset to 0 before LoadCfg, so the later check proves the mode comes
    // from the record and is not simply left over from before the reopen.
    ASSERT_TRUE(d.SetShutterMode(0));
    EXPECT_EQ(d.LoadCfg(), 0);
    EXPECT_EQ(d.GainX, 40);
    EXPECT_EQ(d.OffsetY, 17);
    EXPECT_EQ(d.Contrast.load(), 200);
    EXPECT_EQ(d.ShutterMode, 1);
    // The exposure is compared with the value read back after SetShutter, not with 0.02 s, because
    // the setter rounds to whole lines.
    EXPECT_FLOAT_EQ(d.Shutter(), shutter);
    EXPECT_EQ(d.Phase2, 9);
    EXPECT_EQ(d.MirrorMode, 1);
    std::int32_t x = 0, y = 0, mode = 0;
    d.GetMarkerPos(x, y, mode);
    EXPECT_EQ(std::make_tuple(x, y, mode), std::make_tuple(5, -6, 1));
  }
}

}  // namespace
}  // namespace zq::test
