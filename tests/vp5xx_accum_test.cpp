// Accumulation and the DSP bit of the 5xx boards: the plain form's codes in
// 0x94 beside the DSP bit, zq514vp's further codes, the divider form's
// recursion weights and host weights in 0xD8 with their counts and values,
// the restart each change makes, and the histogram report.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/shared_word.h"
#include "tests/vp5xx_fixture.h"

namespace zq::test {
namespace {

using vp5xx::TVp5xxTraits;

constexpr std::uint32_t k94 = 0x94, kD8 = 0xD8;

class Vp5xxAccum : public Vp5xxTest {
 protected:
  // Flushes the device's queued writes first, so the value read back from the emulated board is
  // the one the last call queued.
  std::uint32_t Reg(vp5xx::TZqVp5xxDevice& d, std::uint32_t offset) {
    d.FlushRegs();
    return board_.board->LoadReg(offset);
  }
  Vp5xxBoard board_;
};

// Modes 1 to 4 give codes 4 to 7, mode 0 gives 0, and the refused mode 5 leaves code 7. The DSP
// bit is 8, so mode 3 with DSP is 6 + 8 = 14, and switching to mode 1 keeps the bit, giving 12.
TEST_F(Vp5xxAccum, PlainCodesKeepTheDspBit) {
  for (const TVp5xxTraits* t : {&vp5xx::kZq563vpRev1, &vp5xx::kZq512vp, &vp5xx::kZq512r2vp, &vp5xx::kZq517vp}) {
    SCOPED_TRACE(t->LibraryName);
    auto& d = OpenOn(board_, *t);
    struct Case {
      std::uint8_t mode;
      bool ok;
      std::uint32_t code;
    } const cases[] = {{1, true, 4}, {2, true, 5}, {3, true, 6}, {4, true, 7}, {5, false, 7}, {0, true, 0}};
    for (const Case& c : cases) {
      EXPECT_EQ(d.SetAccumMode(c.mode), c.ok) << int{c.mode};
      EXPECT_EQ(Reg(d, k94), c.code) << int{c.mode};
    }
    ASSERT_TRUE(d.SetAccumMode(3));
    ASSERT_TRUE(d.SetDspOperation(1));
    EXPECT_EQ(Reg(d, k94), 14u);
    ASSERT_TRUE(d.SetAccumMode(1));
    EXPECT_EQ(Reg(d, k94), 12u) << "the DSP bit stays";
    EXPECT_FALSE(d.SetDspOperation(2));
    EXPECT_EQ(d.DspOperation, 1);
    ASSERT_TRUE(d.SetDspOperation(0));
    EXPECT_EQ(Reg(d, k94), 4u);
    // The method stays 0: these boards offer no recursion.
    EXPECT_FALSE(d.SetAccumMethod(1));
    EXPECT_EQ(d.AccumMethod.load(), 0);
    // Each build ends with the device destroyed, the boards unplugged and the manual clock set
    // again, so the next build opens on a fresh board.
    Destroy(d);
    emu::UnplugAll();
    platform::testing::UseManualClock(true, 1000);
  }
}

TEST_F(Vp5xxAccum, Zq514HasFourMoreCodes) {
  auto& d = OpenOn(board_, vp5xx::kZq514vp);
  for (std::uint8_t m = 5; m <= 8; ++m) {
    ASSERT_TRUE(d.SetAccumMode(m)) << int{m};
    // Modes 5 to 8 give codes 20 to 23, that is 15 plus the mode.
    EXPECT_EQ(Reg(d, k94), 15u + m);
  }
  EXPECT_FALSE(d.SetAccumMode(9));
}

// Under method 1, mode m writes 32 >> m to 0xD8 (0 for mode 0) and accumulates 2 to the power m
// frames, so mode 2 gives 8 and 4 frames. Method 2 resets 0xD8 to 0, takes the host value and
// refuses mode 1. Method 3 is refused.
TEST_F(Vp5xxAccum, DividerFormRecursesAndWeighs) {
  for (const TVp5xxTraits* t : {&vp5xx::kZq563vp, &vp5xx::kZq519vp, &vp5xx::kZq563vp32, &vp5xx::kZq563vpAstro}) {
    SCOPED_TRACE(t->LibraryName);
    auto& d = OpenOn(board_, *t);
    // Method 0: the plain codes.
    ASSERT_TRUE(d.SetAccumMode(2));
    EXPECT_EQ(Reg(d, k94), 5u);
    ASSERT_TRUE(d.SetAccumMethod(1));
    EXPECT_EQ(d.AccumMethod.load(), 1);
    const std::uint32_t weights[] = {0, 16, 8, 4, 2, 1};
    for (std::uint8_t m = 0; m <= 5; ++m) {
      ASSERT_TRUE(d.SetAccumMode(m));
      EXPECT_EQ(Reg(d, kD8), weights[m]) << int{m};
      EXPECT_EQ(d.CountAccumFrames(), 1 << m);
    }
    EXPECT_FALSE(d.SetAccumMode(6));
    ASSERT_TRUE(d.SetAccumMode(2));
    EXPECT_EQ(Reg(d, kD8), 8u);
    EXPECT_EQ(d.CountAccumFrames(), 4);
    ASSERT_TRUE(d.SetAccumMethod(2));
    EXPECT_EQ(Reg(d, kD8), 0u) << "the method change resets the value";
    ASSERT_TRUE(d.SetAccumValue(7));
    EXPECT_EQ(Reg(d, kD8), 7u);
    EXPECT_EQ(d.AccumValue(), 7);
    EXPECT_FALSE(d.SetAccumMode(1));
    EXPECT_FALSE(d.SetAccumMethod(3));
    EXPECT_EQ(d.AccumMethod.load(), 2);
    Destroy(d);
    emu::UnplugAll();
    platform::testing::UseManualClock(true, 1000);
  }
}

// The capture state variable is set to 1 and 0x3C is preset to 0x103. A mode change then clears
// the state and bit 8 of 0x3C while keeping the low bits, in both the register and InputControl.
TEST_F(Vp5xxAccum, EachChangeRestartsTheCapture) {
  auto& d = OpenOn(board_, vp5xx::kZq563vp);
  d.OutVar(1, kVarCaptureState);
  d.QueueReg(0x103, 0x3C);
  d.FlushRegs();
  ASSERT_TRUE(d.SetAccumMode(1));
  EXPECT_EQ(d.InVar(kVarCaptureState), 0u);
  EXPECT_EQ(Reg(d, 0x3C), 0x3u) << "the bank bits stay, the accumulation bit goes";
  EXPECT_EQ(d.InputControl.load(), 0x3u);
}

// Before a histogram mode is set the call fails, yet it still reports the buffer, 256 entries and
// 8 bits. With mode 1 and 12 ADC bits it reports 2 to the 12th, 4096 entries.
TEST_F(Vp5xxAccum, HistogramReportsTheCaptureDepth) {
  auto& d = OpenOn(board_, vp5xx::kZq519vp);
  void* buffer = nullptr;
  std::int32_t entries = 0, bits = 0;
  EXPECT_FALSE(d.GetHistogram(&buffer, &entries, &bits));
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(entries, 256);
  EXPECT_EQ(buffer, d.HistBuffer.data());
  ASSERT_TRUE(d.SetHistogramMode(1));
  ASSERT_TRUE(d.SetADCBits(12));
  EXPECT_TRUE(d.GetHistogram(&buffer, &entries, &bits));
  EXPECT_EQ(bits, 12);
  EXPECT_EQ(entries, 4096);
}

// Display switches: output blank (bit 6 of 0x40, set when not shown), one
// field (bit 4 of 0x40), strobe rectangle (bit 5 of 0x3C) where the board
// has a strobe window.
TEST_F(Vp5xxAccum, DisplaySwitchesReachTheirBits) {
  for (const TVp5xxTraits* t : vp5xx::kAllBuilds) {
    // Line builds are skipped.
    if (t->LineBuild) continue;
    SCOPED_TRACE(t->LibraryName);
    auto& d = OpenOn(board_, *t);
    ASSERT_TRUE(d.SetShowOut(0));
    EXPECT_NE(Reg(d, 0x40) & 0x40, 0u);
    ASSERT_TRUE(d.SetShowOut(1));
    EXPECT_EQ(Reg(d, 0x40) & 0x40, 0u);
    ASSERT_TRUE(d.SetOneFieldMode(1));
    EXPECT_NE(Reg(d, 0x40) & 0x10, 0u);
    // Every build but zq512vp and zq514vp accepts the strobe rectangle switch.
    const bool strobe = t != &vp5xx::kZq512vp && t != &vp5xx::kZq514vp;
    EXPECT_EQ(d.SetShowStrobeRect(1), strobe);
    EXPECT_EQ(d.ShowStrobeRect.load(), strobe);
    EXPECT_EQ((Reg(d, 0x3C) & 0x20) != 0, strobe);
    Destroy(d);
    emu::UnplugAll();
    platform::testing::UseManualClock(true, 1000);
  }
}

}  // namespace
}  // namespace zq::test
