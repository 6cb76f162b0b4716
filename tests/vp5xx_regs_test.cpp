// 5xx levels, sample depths, image bits and the video input with its
// per-input memory, per build.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/shared_word.h"
#include "tests/vp5xx_fixture.h"

namespace zq::test {
namespace {

using vp5xx::TVp5xxTraits;
namespace reg = vp5xx::reg;

// Flushes the device's queued register writes first, so the value read back from the board
// reflects every setter called before it.
std::uint32_t Flushed(vp5xx::TZqVp5xxDevice& d, const Vp5xxBoard& b, std::uint32_t offset) {
  d.FlushRegs();
  return b.board->LoadReg(offset);
}

// --- Levels ---------------------------------------------------------------------------------

enum class Level { Brightness, Contrast, Black };

// One table row: the build, which setter runs, the value it gets, its expected return, and the
// register to read after the flush with the value expected there.
struct LevelCase {
  const TVp5xxTraits* build;
  Level level;
  std::int32_t value;
  bool result;
  std::uint32_t reg;      // 0: nothing written
  std::uint32_t written;  // what the register holds then
};

class Vp5xxLevels : public Vp5xxTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(Vp5xxLevels, ClampedStoredAndQueued) {
  const LevelCase& c = GetParam();
  Vp5xxBoard b;
  auto& d = OpenOn(b, *c.build);
  // This flush empties whatever opening queued, so after ClearWriteLog the log holds only writes
  // caused by the setter under test.
  d.FlushRegs();
  // Kept to show that a refused black level leaves OffsetBlack as it was.
  const std::int32_t blackBefore = d.OffsetBlack;
  b.board->ClearWriteLog();
  bool r = false;
  switch (c.level) {
    case Level::Brightness:
      r = d.SetBrightness(c.value);
      break;
    case Level::Contrast:
      r = d.SetContrast(c.value);
      break;
    case Level::Black:
      r = d.SetOffsetBlack(c.value);
      break;
  }
  // The return can be false while a register is still written: Brightness 300 on the revision-1
  // build returns false yet leaves 255 in kLevel98, so an out-of-range value is clamped, stored
  // and queued, and the result reports the clamp.
  EXPECT_EQ(r, c.result);
  d.FlushRegs();
  // Rows with reg 0 are levels the build does not take at all: nothing reaches the board and the
  // stored black level keeps its old value.
  if (c.reg != 0) {
    EXPECT_EQ(b.board->LoadReg(c.reg), c.written);
  } else {
    EXPECT_TRUE(b.board->WriteLog().empty());
    EXPECT_EQ(d.OffsetBlack, blackBefore);
  }
}

// Revision 1 puts brightness in kLevel98, Astro puts brightness in the contrast register, and 517
// puts the black level in kLevel98; -5 clamps to 0, 256 and 300 clamp to 255, and on the 563
// builds here the black level is refused even at 0.
INSTANTIATE_TEST_SUITE_P(
    Table, Vp5xxLevels,
    ::testing::Values(LevelCase{&vp5xx::kZq563vpRev1, Level::Brightness, 300, false, reg::kLevel98, 255},
                      LevelCase{&vp5xx::kZq563vpRev1, Level::Contrast, 77, true, vpreg::kContrast, 77},
                      LevelCase{&vp5xx::kZq563vpRev1, Level::Black, 40, false, 0, 0},
                      LevelCase{&vp5xx::kZq563vp, Level::Brightness, -5, false, vpreg::kBrightness, 0},
                      LevelCase{&vp5xx::kZq563vp, Level::Brightness, 255, true, vpreg::kBrightness, 255},
                      LevelCase{&vp5xx::kZq563vp, Level::Black, 0, false, 0, 0},
                      LevelCase{&vp5xx::kZq563vpLine, Level::Black, 40, false, 0, 0},
                      LevelCase{&vp5xx::kZq563vpAstro, Level::Brightness, 20, true, vpreg::kContrast, 20},
                      LevelCase{&vp5xx::kZq519vp, Level::Contrast, 256, false, vpreg::kContrast, 255},
                      LevelCase{&vp5xx::kZq517vp, Level::Black, 300, false, reg::kLevel98, 255},
                      LevelCase{&vp5xx::kZq517vp, Level::Black, 40, true, reg::kLevel98, 40},
                      LevelCase{&vp5xx::kZq517vp, Level::Brightness, 40, true, vpreg::kBrightness, 40}));

// On Astro the two level registers are crossed: kContrast carries the brightness and kBrightness
// the contrast, while the Brightness and Contrast fields keep their own values.
TEST_F(Vp5xxTest, AstroContrastRewritesTheBrightness) {
  Vp5xxBoard b;
  auto& d = OpenOn(b, vp5xx::kZq563vpAstro);
  ASSERT_TRUE(d.SetBrightness(20));
  // Flushing here lets the later reads show that SetContrast alone left 20 in kContrast and wrote
  // 10 to kBrightness.
  d.FlushRegs();
  ASSERT_TRUE(d.SetContrast(10));
  EXPECT_EQ(Flushed(d, b, vpreg::kBrightness), 10u);
  EXPECT_EQ(Flushed(d, b, vpreg::kContrast), 20u);
  EXPECT_EQ(d.Contrast.load(), 10);
  EXPECT_EQ(d.Brightness.load(), 20);
}

// --- Depths -----------------------------------------------------------------------------------

TEST_F(Vp5xxTest, DeepCaptureNeedsTheWindowToFitTheBoard) {
  struct Case {
    const TVp5xxTraits* build;
    std::int32_t bits;
    std::int32_t width, height;
    bool accepted;
    bool deepBit;       // InputControl bit 7 set
    std::int32_t stb;   // ADCBitsStb afterwards
  };
  // Revision 1 refuses 12 bits for 2048 x 1024 but takes 1024 x 1024; 563vp and Astro accept any
  // size here without writing the deep bit; 519 refuses 10 bits and 512r2 refuses 12 even for a 64
  // x 64 window.
  const Case cases[] = {
      {&vp5xx::kZq563vpRev1, 12, 2048, 1024, false, false, 8},  // 4 MB of samples on a 2 MB board
      {&vp5xx::kZq563vpRev1, 12, 1024, 1024, true, true, 12},
      {&vp5xx::kZq519vp, 12, 2048, 1024, true, true, 8},  // 4 MB board; the strobe keeps 8
      {&vp5xx::kZq519vp, 10, 64, 64, false, false, 8},
      {&vp5xx::kZq563vp, 12, 2048, 2048, true, false, 12},  // no check, no register
      {&vp5xx::kZq563vpAstro, 12, 2048, 2048, true, false, 12},
      {&vp5xx::kZq512vp, 10, 1024, 1024, true, true, 8},
      {&vp5xx::kZq512r2vp, 12, 64, 64, false, false, 8},
      {&vp5xx::kZq517vp, 10, 1024, 1024, true, true, 10},
      {&vp5xx::kZq517vp, 10, 2048, 1024, false, false, 8},
  };
  // Each case gets its own board, unplugged at the end, so register state never carries over
  // between rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.build->LibraryName) + " " + std::to_string(c.bits));
    Vp5xxBoard b;
    auto& d = OpenOn(b, *c.build);
    d.InWindow.Width = c.width;
    d.InWindow.Height = c.height;
    // SetADCBits judges the depth against InWindow, so the window size must be set before the
    // call.
    EXPECT_EQ(d.SetADCBits(c.bits), c.accepted);
    EXPECT_EQ(d.ADCBits(), c.accepted ? c.bits : 8);
    // An accepted depth above 8 means two bytes per sample; a refused one keeps one byte.
    EXPECT_EQ(d.PixelBytes, c.accepted ? 2 : 1);
    EXPECT_EQ(d.ADCBitsStb(), c.stb);
    // The deep bit appears only where the build both accepted the depth and has the register: 517
    // accepting 10 bits sets it, 563vp accepting 12 does not.
    EXPECT_EQ((Flushed(d, b, vpreg::kInputControl) & vpbit::kDeepSamples) != 0, c.deepBit);
    // Back to 8 bits clears the bit and the strobe follows.
    EXPECT_TRUE(d.SetADCBits(8));
    EXPECT_EQ(Flushed(d, b, vpreg::kInputControl) & vpbit::kDeepSamples, 0u);
    EXPECT_EQ(d.ADCBitsStb(), 8);
    EXPECT_EQ(d.PixelBytes, 1);
    emu::UnplugAll();
  }
}

// SetDACBits judges the depth against OutWindow; an accepted depth means DACBits equals the
// request, two bytes per output sample and the deep bit in kOutputControl, while a refusal leaves
// 8 bits, one byte and the bit clear.
TEST_F(Vp5xxTest, OutputDepths) {
  struct Case {
    const TVp5xxTraits* build;
    std::int32_t bits;
    std::int32_t width, height;
    bool accepted;
  };
  // Among these rows only 519 and 512vp take 10 bits, and only at 1024 x 1024; 2048 x 2048 on 519
  // and 2048 x 1024 on 512r2 are refused, as is 12 on 519.
  const Case cases[] = {
      {&vp5xx::kZq563vpRev1, 10, 64, 64, false}, {&vp5xx::kZq563vp, 10, 64, 64, false},
      {&vp5xx::kZq519vp, 10, 1024, 1024, true},  {&vp5xx::kZq519vp, 10, 2048, 2048, false},
      {&vp5xx::kZq512vp, 10, 1024, 1024, true},  {&vp5xx::kZq512r2vp, 10, 2048, 1024, false},
      {&vp5xx::kZq517vp, 10, 64, 64, false},     {&vp5xx::kZq519vp, 12, 64, 64, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.build->LibraryName) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    Vp5xxBoard b;
    auto& d = OpenOn(b, *c.build);
    d.OutWindow.Width = c.width;
    d.OutWindow.Height = c.height;
    EXPECT_EQ(d.SetDACBits(c.bits), c.accepted);
    EXPECT_EQ(d.DACBits(), c.accepted ? c.bits : 8);
    EXPECT_EQ(d.PixelBytesOut, c.accepted ? 2 : 1);
    EXPECT_EQ((Flushed(d, b, vpreg::kOutputControl) & vpbit::kDeepSamples) != 0, c.accepted);
    emu::UnplugAll();
  }
}

// The 514 accepts 8 for capture, output and image depth and refuses anything deeper, leaving both
// byte counts at 1.
TEST_F(Vp5xxTest, The514HoldsEightBits) {
  Vp5xxBoard b;
  auto& d = OpenOn(b, vp5xx::kZq514vp);
  EXPECT_TRUE(d.SetADCBits(8));
  EXPECT_TRUE(d.SetDACBits(8));
  EXPECT_FALSE(d.SetADCBits(12));
  EXPECT_FALSE(d.SetDACBits(10));
  EXPECT_EQ(d.ADCBits(), 8);
  EXPECT_EQ(d.DACBits(), 8);
  EXPECT_EQ(d.PixelBytes, 1);
  EXPECT_EQ(d.PixelBytesOut, 1);
  EXPECT_FALSE(d.SetImageBits(12));
  EXPECT_TRUE(d.SetImageBits(8));
}

TEST_F(Vp5xxTest, ImageBitsEachBuildTakes) {
  struct Case {
    const TVp5xxTraits* build;
    std::int32_t bits;
    bool accepted;
  };
  const Case cases[] = {
      {&vp5xx::kZq563vpRev1, 12, true}, {&vp5xx::kZq563vpRev1, 10, false}, {&vp5xx::kZq519vp, 12, true},
      {&vp5xx::kZq563vpLine, 12, true}, {&vp5xx::kZq512vp, 10, true},      {&vp5xx::kZq512vp, 12, false},
      {&vp5xx::kZq517vp, 10, true},     {&vp5xx::kZq514vp, 10, false},     {&vp5xx::kZq563vp, 16, false},
  };
  for (const Case& c : cases) {
    auto& d = Make(*c.build);
    // Resetting to 8 first makes a refused depth visible as ImageBits staying 8.
    d.FImageBits = 8;
    EXPECT_EQ(d.SetImageBits(c.bits), c.accepted) << c.build->LibraryName << " " << c.bits;
    EXPECT_EQ(d.ImageBits(), c.accepted ? c.bits : 8);
    // Setting FADCBits directly and passing 0 makes the image depth follow the capture depth:
    // ImageBits reads 12 on every build here, including those that refuse 12 when asked for it.
    d.FADCBits = 12;
    EXPECT_TRUE(d.SetImageBits(0));
    EXPECT_EQ(d.ImageBits(), 12);
  }
}

// --- Video input --------------------------------------------------------------------------------

TEST_F(Vp5xxTest, VideoInputOutsideTheBoardsInputs) {
  // Input numbers start at 1: 0, 5 and -1 are refused and the current input stays 1.
  Vp5xxBoard b;
  auto& d = OpenOn(b, vp5xx::kZq563vp);
  EXPECT_FALSE(d.SetVideoIn(0));
  EXPECT_FALSE(d.SetVideoIn(5));
  EXPECT_FALSE(d.SetVideoIn(-1));
  EXPECT_EQ(d.VideoIn, 1);
}

// The line build takes input 1 and refuses 2.
TEST_F(Vp5xxTest, TheLineBuildHasOneInput) {
  Vp5xxBoard b;
  auto& d = OpenOn(b, vp5xx::kZq563vpLine);
  EXPECT_TRUE(d.SetVideoIn(1));
  EXPECT_FALSE(d.SetVideoIn(2));
}

// With personal mode off, switching input saves the live settings into slot 0 of CfgBody (input 1)
// but keeps them live; slot 1, for input 2, still holds the default brightness 128.
TEST_F(Vp5xxTest, VideoInputWithoutPersonalModeOnlySavesAndSwitches) {
  Vp5xxBoard b;
  auto& d = OpenOn(b, vp5xx::kZq563vp);
  ASSERT_TRUE(d.SetBrightness(10));
  d.SetWidth(512);
  ASSERT_TRUE(d.SetVideoIn(2));
  // The register takes the input number less one: input 2 writes 1.
  EXPECT_EQ(Flushed(d, b, vpreg::kVideoIn), 1u);
  EXPECT_EQ(d.VideoIn, 2);
  EXPECT_EQ(d.Brightness.load(), 10);
  EXPECT_EQ(d.Width(), 512);
  EXPECT_EQ(d.CfgBody.Brightness[0], 10);
  EXPECT_EQ(d.CfgBody.Width[0], 512);
  EXPECT_EQ(d.CfgBody.Brightness[1], 128);  // input 2 keeps its defaults
}

// With personal mode on, switching saves the live settings into the old input's slot and loads the
// new input's, here the defaults 128 and width 768; keepsRange marks builds whose capture range is
// kept per input, while on the others the range stays where it was last set.
TEST_F(Vp5xxTest, PersonalModeBringsEachInputsSettingsBack) {
  struct Case {
    const TVp5xxTraits* build;
    bool keepsRange;
  };
  for (const Case c : {Case{&vp5xx::kZq563vp, true}, Case{&vp5xx::kZq563vpRev1, true}, Case{&vp5xx::kZq519vp, false},
                       Case{&vp5xx::kZq512r2vp, false}}) {
    SCOPED_TRACE(c.build->LibraryName);
    Vp5xxBoard b;
    auto& d = OpenOn(b, *c.build);
    ASSERT_TRUE(d.SetPersonalMode(1));
    ASSERT_TRUE(d.SetBrightness(10));
    ASSERT_TRUE(d.SetContrast(11));
    ASSERT_TRUE(d.SetCaptureRange(2));
    d.SetWidth(512);
    d.SetHeight(300);
    d.SetWidthOut(640);
    ASSERT_TRUE(d.SetVideoIn(3));
    // Input 3's stored settings: the defaults.
    EXPECT_EQ(d.Brightness.load(), 128);
    EXPECT_EQ(d.Contrast.load(), 128);
    EXPECT_EQ(d.Width(), 768);
    EXPECT_EQ(d.CaptureRange, c.keepsRange ? 0 : 2);
    ASSERT_TRUE(d.SetBrightness(50));
    ASSERT_TRUE(d.SetCaptureRange(1));
    d.SetWidth(256);
    d.SetWidthOut(320);
    ASSERT_TRUE(d.SetVideoIn(1));
    EXPECT_EQ(d.Brightness.load(), 10);
    EXPECT_EQ(d.Contrast.load(), 11);
    EXPECT_EQ(d.Width(), 512);
    EXPECT_EQ(d.Height(), 300);
    // Per-input builds give input 1 back its range 2; on the others the 1 set while on input 3
    // stays.
    EXPECT_EQ(d.CaptureRange, c.keepsRange ? 2 : 1);
    // The output part is held once, for all inputs: the last one saved.
    EXPECT_EQ(d.WidthOut(), 320);
    // Input 1 is written as 0, and the width register holds 512 less one.
    EXPECT_EQ(Flushed(d, b, vpreg::kVideoIn), 0u);
    EXPECT_EQ(Flushed(d, b, reg::kWidth), 511u);
    emu::UnplugAll();
  }
}

}  // namespace
}  // namespace zq::test
