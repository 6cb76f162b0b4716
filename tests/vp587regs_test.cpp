// 587/589 image and processing registers on the emulated boards: levels,
// video input with its per-input memory, depths, hardware accumulation, DSP,
// display switches, statistics and histograms of every depth, bank
// registers, bank transfers through the board's DMA engine, port lines and
// the pulse wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <mutex>
#include <vector>

#include "core/shared_word.h"
#include "tests/support/progresswait.h"
#include "tests/vp587_fixture.h"

namespace zq::test {
namespace {

using vp587::TVp587Traits;
using vp587::TZqVp587Device;

using Vp587Regs = OpenVp587Test;

// Each case runs brightness then contrast through the same range check: out-of-range values are
// refused yet still stored clamped, as when 300 is kept as 255 and -5 as 0, and the clamped value
// is queued to 0x48 or 0x4C either way.
TEST_F(Vp587Regs, LevelsAreClampedAppliedAndReported) {
  auto& d = Open(vp587::kZq587vpClock);
  struct Case {
    std::int32_t value, stored;
    bool ok;
  };
  const Case cases[] = {{300, 255, false}, {-5, 0, false}, {256, 255, false}, {255, 255, true}, {0, 0, true}, {128, 128, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(d.SetBrightness(c.value), c.ok) << c.value;
    EXPECT_EQ(d.Brightness.load(), c.stored);
    EXPECT_EQ(Queued(0x48).value, static_cast<std::uint32_t>(c.stored));
    EXPECT_EQ(d.SetContrast(c.value), c.ok) << c.value;
    EXPECT_EQ(d.Contrast.load(), c.stored);
    EXPECT_EQ(Queued(0x4C).value, static_cast<std::uint32_t>(c.stored));
  }
  // Six writes to 0x48 without a flush leave a single pending entry holding the latest value, so
  // repeated writes to one register collapse in the queue.
  EXPECT_EQ(Queued(0x48).pending, 1u);
}

// Input numbers start at 1, so 0 and 5 are refused, and register 0x44 holds the input less one:
// input 2 queues 1 and input 1 queues 0. The per-input memory is indexed the same way, with input
// 1 at CfgBody slot 0.
TEST_F(Vp587Regs, VideoInputKeepsEachInputsSettingsInPersonalMode) {
  auto& d = Open(vp587::kZq587vpClock);
  EXPECT_FALSE(d.SetVideoIn(5));
  EXPECT_FALSE(d.SetVideoIn(0));
  ASSERT_TRUE(d.SetVideoIn(1));
  // Personal mode off: the input changes, the settings stay.
  d.SetWidth(512);
  d.SetBrightness(40);
  // Without personal mode the switch leaves width and brightness as they were, but input 1's
  // values are still copied into its CfgBody slot.
  ASSERT_TRUE(d.SetVideoIn(2));
  EXPECT_EQ(Queued(0x44).value, 1u);
  EXPECT_EQ(d.Width(), 512);
  EXPECT_EQ(d.CfgBody.Width[0], 512) << "input 1 remembered";
  EXPECT_EQ(d.CfgBody.Brightness[0], 40);
  // Personal mode on: input 2 gets its own, input 1 its own back.
  d.SetPersonalMode(1);
  d.SetWidth(256);
  d.SetHeight(200);
  d.SetBrightness(90);
  ASSERT_TRUE(d.SetExternalSyncMode(2));
  // Switching back to input 1 restores width 512, brightness 40 and sync mode 0. Switching on to
  // input 2 then restores everything set while it was active.
  ASSERT_TRUE(d.SetVideoIn(1));
  EXPECT_EQ(d.Width(), 512);
  EXPECT_EQ(d.Brightness.load(), 40);
  EXPECT_EQ(d.ExternalSyncMode, 0);
  EXPECT_EQ(Queued(0x44).value, 0u);
  ASSERT_TRUE(d.SetVideoIn(2));
  EXPECT_EQ(d.Width(), 256);
  EXPECT_EQ(d.Height(), 200);
  EXPECT_EQ(d.Brightness.load(), 90);
  EXPECT_EQ(d.ExternalSyncMode, 2);
  EXPECT_EQ(Queued(0x60).value, 255u);
}

// A 12-bit sample takes two bytes, so the full 2032 by 1024 window needs 2 * 2,080,768 = 4,161,536
// bytes of image memory. Builds with less refuse 12 bits and stay at 8 bits, one byte a sample,
// with bit 0x80 of the input control clear.
TEST_F(Vp587Regs, DeepSamplesOnlyWhenTheFrameFits) {
  const TTvSignal big{0, 64000, 2048, 2100, 2032, 1024, 8, 2, 0, 0};
  for (const TVp587Traits* t : vp587::kAllBuilds) {
    if (t->Timing->StrobeSubWindow) continue;  // narrower windows
    auto& d = Open(*t);
    ASSERT_TRUE(d.SetInSignal(big)) << t->LibraryName;
    ASSERT_EQ(d.Width() * d.Height(), 2032 * 1024);
    const bool fits = t->Template->MaxImageBytes / 2 >= 2032u * 1024u;
    EXPECT_EQ(d.SetADCBits(12), fits) << t->LibraryName;
    EXPECT_EQ(d.ADCBits(), fits ? 12 : 8);
    EXPECT_EQ(d.PixelBytes, fits ? 2 : 1);
    EXPECT_EQ(d.InputControl.load() & 0x80, fits ? 0x80u : 0u);
    // At 200 lines the window needs 2032 * 200 * 2 = 812,800 bytes, so every build tested here
    // takes 12 bits and sets bit 0x80 of 0x3C.
    d.SetHeight(200);
    ASSERT_TRUE(d.SetADCBits(12));
    EXPECT_EQ(Queued(0x3C).value & 0x80, 0x80u);
    // Only builds with 16-bit software accumulation accept 16 bits; 10 is not a capture depth on
    // any build.
    EXPECT_EQ(d.SetADCBits(16), t->Accumulation == vp587::TAccumulation::Software16) << t->LibraryName;
    EXPECT_FALSE(d.SetADCBits(10));
    ASSERT_TRUE(d.SetADCBits(8));
    EXPECT_EQ(Queued(0x3C).value & 0x80, 0u);
    EXPECT_EQ(d.PixelBytes, 1);
    // Strobe and output channels, each against its own window.
    EXPECT_EQ(d.SetADCBitsStb(12), fits) << t->LibraryName;
    d.SetHeightStb(200);
    EXPECT_TRUE(d.SetADCBitsStb(12));
    EXPECT_EQ(Queued(0xA8).value & 0x80, 0x80u);
    EXPECT_FALSE(d.SetADCBitsStb(16));
    // The output channel takes 10 bits but not 12, and 10 bits set bit 0x80 of 0x40 and two bytes
    // a pixel.
    EXPECT_TRUE(d.SetDACBits(10));
    EXPECT_EQ(Queued(0x40).value & 0x80, 0x80u);
    EXPECT_EQ(d.PixelBytesOut, 2);
    EXPECT_FALSE(d.SetDACBits(12));
    EXPECT_EQ(d.DACBits(), 10);
    // Image depths.
    EXPECT_TRUE(d.SetImageBits(0));
    EXPECT_EQ(d.ImageBits(), 8);
    EXPECT_FALSE(d.SetImageBits(10));
    EXPECT_TRUE(d.SetImageBitsOut(0));
    EXPECT_EQ(d.ImageBitsOut(), 10);
    EXPECT_TRUE(d.SetImageBitsOut(14));
    EXPECT_FALSE(d.SetImageBitsOut(9));
    // The device is destroyed and the board unplugged on each pass, so the next build's Open plugs
    // a fresh board.
    Destroy(d);
    emu::UnplugAll();
  }
}

TEST_F(Vp587Regs, HardwareAccumulationFollowsTheCapabilityRegister) {
  // Method 0 up to mode 5 on the capture channel, nothing else.
  auto& d = Open(vp587::kZq587vpClock, 0x1);
  d.OutVar(9, 144);
  // Mode 6 is above the offered range, so it is refused before anything is queued to 0xA4.
  EXPECT_FALSE(d.SetAccumMode(6));
  EXPECT_EQ(Queued(0xA4).pending, 0u);
  ASSERT_TRUE(d.SetAccumMode(3));
  EXPECT_EQ(Queued(0xA4).value, 3u);
  EXPECT_EQ(board_.board->Var(144), 0u);
  // Setting the mode also queues 0x3C, with bit 0x100 clear for method 0.
  EXPECT_EQ(Queued(0x3C).pending, 1u);
  EXPECT_EQ(Queued(0x3C).value & 0x100, 0u);
  // The flush writes the queued mode to the board, where the frame count is read back as 3.
  d.FlushRegs();
  EXPECT_EQ(d.CountAccumFrames(), 3) << "the board's count register";
  EXPECT_FALSE(d.SetAccumMethod(1)) << "method 1 not offered";
  // The refused method change leaves both the method and the mode as they were.
  EXPECT_EQ(d.AccumMethod.load(), 0);
  EXPECT_EQ(d.AccumMode.load(), 3);
  EXPECT_FALSE(d.SetAccumMethod(2));
  EXPECT_FALSE(d.SetAccumMethodStb(0)) << "the strobe channel offers none";
}

TEST_F(Vp587Regs, RecursiveAccumulationWritesTheSharedRegister) {
  // Both methods on both channels.
  auto& d = Open(vp587::kZq589vp, 0x00050005);
  ASSERT_TRUE(d.SetAccumMethod(1));
  ASSERT_TRUE(d.SetAccumMode(2));
  // Method 1 places the mode above the low four bits of 0xD8: mode 2 gives 2 * 16 + 7 = 39, and
  // the frame count is 1 << 2 = 4.
  EXPECT_EQ(Queued(0xD8).value, 2u * 16 + 7);
  EXPECT_EQ(d.CountAccumFrames(), 4);
  ASSERT_TRUE(d.SetAccumMethodStb(1));
  ASSERT_TRUE(d.SetAccumModeStb(4));
  // The strobe channel writes the same 0xD8, so its mode 4 replaces the capture value with 4 * 16
  // + 7 = 71, and the count is 1 << 4 = 16.
  EXPECT_EQ(Queued(0xD8).value, 4u * 16 + 7);
  EXPECT_EQ(d.CountAccumFramesStb(), 16);
  EXPECT_FALSE(d.SetAccumModeStb(6));
}

TEST_F(Vp587Regs, DspOperationLevelAndContrast) {
  // DSP operations 1-2 offered on the strobe channel only (bits 25-26).
  auto& d = Open(vp587::kZq587vpClock, 0x3u << 25);
  // Board variable 184 supplies the low nibble of 0xA0, and the operation goes in from bit 4 up:
  // operation 3 over 5 gives 0x35.
  board_.board->SetVar(184, 5);
  ASSERT_TRUE(d.SetDspOperation(9));
  EXPECT_EQ(d.DspOperation, 9);
  EXPECT_EQ(Queued(0xA0).value, 5u);
  // Operation 9 is stored but leaves 0xA0 at 5; operation 3 shows up in the register.
  ASSERT_TRUE(d.SetDspOperation(3));
  EXPECT_EQ(Queued(0xA0).value, 5u | 3u << 4);
  // The strobe channel uses variable 204 and register 0xC8 the same way: 2 | 7 << 4 = 0x72.
  board_.board->SetVar(204, 2);
  ASSERT_TRUE(d.SetDspOperationStb(7));
  EXPECT_EQ(Queued(0xC8).value, 2u | 7u << 4);

  EXPECT_FALSE(d.SetDspLevel(100)) << "operation 2 not offered on the capture channel";
  // One accepted strobe level updates both level fields and queues 100 * 16 = 1600 to 0xD4.
  ASSERT_TRUE(d.SetDspLevelStb(100));
  EXPECT_EQ(d.DspLevel, 100);
  EXPECT_EQ(d.DspLevelStb, 100);
  EXPECT_EQ(Queued(0xD4).value, 1600u);
  // Levels run from 0 to 255. Refused values leave the stored level at 100.
  EXPECT_FALSE(d.SetDspLevelStb(256));
  EXPECT_FALSE(d.SetDspLevelStb(-1));
  EXPECT_EQ(d.DspLevelStb, 100);

  struct Case {
    bool (TZq5xxDevice::*set)(std::int32_t);
    std::int32_t value;
    bool ok;
    std::uint32_t reg;
  };
  // Multipliers run from 0 to 3 and offsets from 0 to 4095, on both channels.
  const Case cases[] = {
      {&TZq5xxDevice::SetContrastMul, 3, true, 0x9C},     {&TZq5xxDevice::SetContrastMul, 4, false, 0x9C},
      {&TZq5xxDevice::SetContrastOfs, 4095, true, 0x98},  {&TZq5xxDevice::SetContrastOfs, 4096, false, 0x98},
      {&TZq5xxDevice::SetContrastOfs, -1, false, 0x98},   {&TZq5xxDevice::SetContrastMulStb, 2, true, 0xC4},
      {&TZq5xxDevice::SetContrastOfsStb, 77, true, 0xC0}, {&TZq5xxDevice::SetContrastMulStb, -1, false, 0xC4},
  };
  for (const Case& c : cases) {
    // Flushing before each case makes the pending count reflect this one call alone: 1 when
    // accepted and 0 when refused.
    d.FlushRegs();
    EXPECT_EQ((d.*c.set)(c.value), c.ok) << std::hex << c.reg << std::dec << " " << c.value;
    EXPECT_EQ(Queued(c.reg).pending, c.ok ? 1u : 0u);
    if (c.ok) {
      EXPECT_EQ(Queued(c.reg).value, static_cast<std::uint32_t>(c.value));
    }
  }
}

TEST_F(Vp587Regs, DisplaySwitchesSetTheirBits) {
  auto& d = Open(vp587::kZq589vpClock);
  struct Case {
    bool (TZq5xxDevice::*set)(std::uint8_t);
    std::uint32_t reg, bit;
    bool setWhenOn;
  };
  // ShowOut is inverted: its bit is set when the switch is off. The others set their bit when on.
  const Case cases[] = {{&TZq5xxDevice::SetShowOut, 0x40, 0x40, false},
                        {&TZq5xxDevice::SetOneFieldMode, 0x40, 0x10, true},
                        {&TZq5xxDevice::SetSyncInOutSignals, 0x40, 0x100, true},
                        {&TZq5xxDevice::SetShowStrobeRect, 0x3C, 0x20, true}};
  for (const Case& c : cases) {
    // Any nonzero value, such as 7, counts as on.
    for (std::uint8_t on : {std::uint8_t{1}, std::uint8_t{0}, std::uint8_t{7}}) {
      EXPECT_TRUE((d.*c.set)(on));
      const bool set = (on != 0) == c.setWhenOn;
      EXPECT_EQ(Queued(c.reg).value & c.bit, set ? c.bit : 0u) << std::hex << c.reg << " " << c.bit << " " << int{on};
    }
  }
  // Each switch kept the others' bits.
  d.SetOneFieldMode(1);
  d.SetSyncInOutSignals(1);
  EXPECT_EQ(Queued(0x40).value & 0x110, 0x110u);
}

TEST_F(Vp587Regs, StatisticsChannelAndHistograms) {
  // The capability passed has bit 5 set. The test expects a hardware histogram on the capture
  // channel.
  auto& d = Open(vp587::kZq587vpClock, 1u << 5);
  // Channel 3 is accepted and read back as 1: only bit 0 goes to 0x50, and board variable 152
  // mirrors it.
  ASSERT_TRUE(d.SetStatisticsChanel(3));
  EXPECT_EQ(d.StatisticsChanel(), 1);
  EXPECT_EQ(Queued(0x50).value & 1, 1u);
  EXPECT_EQ(board_.board->Var(152), 1u);
  ASSERT_TRUE(d.SetStatisticsChanel(0));
  EXPECT_EQ(board_.board->Var(152), 0u);

  void* buffer = nullptr;
  std::int32_t size = 0, bits = 0;
  d.HardHistBuffer[0] = 9;
  // On the capture channel the device's own 256-entry buffer is handed out untouched, keeping the
  // 9 placed in it.
  EXPECT_TRUE(d.GetHardHistogram(&buffer, &size, &bits)) << "capture channel has one";
  EXPECT_EQ(size, 256);
  EXPECT_EQ(buffer, d.HardHistBuffer.data());
  EXPECT_EQ(d.HardHistBuffer[0], 9);
  d.SetStatisticsChanel(1);
  // On the strobe channel the call fails and the buffer is zeroed.
  EXPECT_FALSE(d.GetHardHistogram(&buffer, &size, &bits)) << "strobe channel has none";
  EXPECT_EQ(d.HardHistBuffer[0], 0) << "cleared";

  ASSERT_TRUE(d.SetADCBitsStb(12));
  // HistogramStb selects which channel's depth sizes the histogram: 12 strobe bits give 1 << 12 =
  // 4096 entries, and the capture channel stays at 8 bits.
  d.HistogramStb = true;
  d.GetHistogram(&buffer, &size, &bits);
  EXPECT_EQ(bits, 12);
  EXPECT_EQ(size, 4096);
  d.HistogramStb = false;
  d.GetHistogram(&buffer, &size, &bits);
  EXPECT_EQ(bits, 8);
}

// The statistics programs read 0x50 back at every frame (the frame's
// minimum and maximum), and the value read lands in the register's shadow
// entry as a host's InReg does: choosing the channel writes its bit alone.
TEST_F(Vp587Regs, StatisticsChannelWritesItsBitAloneWhateverWasReadBack) {
  auto& d = Open(vp587::kZq587vpClock);
  for (std::uint32_t channel : {1u, 0u}) {
    // The read-back value goes into the shadow word for 0x50, at byte offset 2 * 0x50 + 4.
    StoreWordAt(board_.board->ShadowArea(), 2 * 0x50 + 4, 0x3C07);  // maximum 0x3C, minimum 7
    ASSERT_TRUE(d.SetStatisticsChanel(static_cast<std::int32_t>(channel)));
    // The queued value equals the channel exactly, so none of the read-back bits are merged into
    // it.
    EXPECT_EQ(Queued(0x50).value, channel);
    EXPECT_EQ(Queued(0x50).pending, 1u);
    d.FlushRegs();
    EXPECT_EQ(board_.board->LoadReg(0x50), channel);
  }
}

TEST_F(Vp587Regs, BankSlotsWriteBitsZeroToTwoAtOnce) {
  auto& d = Open(vp587::kZq589vp);
  struct Case {
    void (TZq5xxDevice::*set)(std::uint8_t);
    std::int32_t TZq5xxDevice::*field;
    std::uint32_t reg;
  };
  const Case cases[] = {{&TZq5xxDevice::SetInBank, &TZq5xxDevice::InBank, 0x3C},
                        {&TZq5xxDevice::SetOutBank, &TZq5xxDevice::OutBank, 0x40},
                        {&TZq5xxDevice::SetDmaBank, &TZq5xxDevice::DmaBank, 0x38},
                        {&TZq5xxDevice::SetDspBank, &TZq5xxDevice::DspBank, 0xA0},
                        {&TZq5xxDevice::SetStbBank, &TZq5xxDevice::StbBank, 0xA8},
                        {&TZq5xxDevice::SetDspBankStb, &TZq5xxDevice::DspBankStb, 0xC8}};
  // Bit 0x10 of 0x40 is set and flushed first, so the bank write to 0x40 must keep it.
  d.SetOneFieldMode(1);  // a bit of 0x40 that must stay
  d.FlushRegs();
  for (const Case& c : cases) {
    // Only bits 0 to 2 are replaced. Value 13 keeps 13 & 7 = 5, and the upper bits read before the
    // write must survive.
    const std::uint32_t high = board_.board->LoadReg(c.reg) & ~7u;
    (d.*c.set)(13);
    EXPECT_EQ(d.*c.field, 5) << std::hex << c.reg;
    EXPECT_EQ(board_.board->LoadReg(c.reg), high | 5u) << std::hex << c.reg;
    // Bank registers are written straight to the board, so nothing is left in the queue.
    EXPECT_EQ(Queued(c.reg).pending, 0u);
  }
  EXPECT_EQ(board_.board->LoadReg(0x40) & 0x10, 0x10u);
}

// --- Bank transfers ------------------------------------------------------------------------------------

TEST_F(Vp587Regs, BankTransfersRoundTripThroughBoardMemory) {
  // The bank number is masked to three bits as well, so bank 11 lands in bank 3.
  for (const TVp587Traits* t : {&vp587::kZq587vpClock, &vp587::kZq589vp}) {
    auto& d = Open(*t);
    const auto data = Pattern(1024, 7);
    ASSERT_TRUE(d.WriteBank(data.data(), 11, 4096, 1024)) << t->LibraryName;  // bank 11 and 7 = 3
    const auto bank = board_.model->Banks().Bank(3);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), bank.begin() + 4096));
    // The byte just before the written range stays 0, so the write did not start early.
    EXPECT_EQ(bank[4095], 0);
    std::vector<std::uint8_t> back(1024, 0xEE);
    ASSERT_TRUE(d.ReadBank(back.data(), 3, 4096, 1024));
    EXPECT_EQ(back, data);
    // Rounded to 16: Offset 8 and Size 40 move 32 bytes at offset 0.
    ASSERT_TRUE(d.WriteBank(data.data(), 4, 8, 40));
    const auto four = board_.model->Banks().Bank(4);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 32, four.begin()));
    EXPECT_EQ(four[32], 0);
    // Clearing writes zeros.
    ASSERT_TRUE(d.ClearBank(3, 4096, 512, 0));
    const auto cleared = board_.model->Banks().Bank(3);
    EXPECT_TRUE(std::all_of(cleared.begin() + 4096, cleared.begin() + 4608, [](std::uint8_t v) { return v == 0; }));
    // The clear covers 4096 to 4607. Byte 4608 still holds data[512], the first write's byte at
    // that offset.
    EXPECT_EQ(cleared[4608], data[512]);
    // The last bytes of the bank are reachable, one past is not.
    const auto max = static_cast<std::int32_t>(t->Template->MaxImageBytes);
    EXPECT_TRUE(d.ReadBank(back.data(), 0, max - 16, 16));
    EXPECT_FALSE(d.ReadBank(back.data(), 0, max - 16, 32));
    Destroy(d);
    emu::UnplugAll();
  }
}

TEST_F(Vp587Regs, BankTransfersRefuseBadRangesAndCopyNothing) {
  auto& d = Open(vp587::kZq587vpClock);
  std::vector<std::uint8_t> host(64, 0xAB);
  struct Case {
    std::int32_t offset, size;
  };
  // The refused ranges are: sizes under 16 or not positive, negative offsets, sums that overflow
  // 32 bits, and ranges past this build's 2097152-byte bank, such as 2097136 + 32 = 2097168.
  const Case bad[] = {{0, 15}, {0, 0}, {-16, 32}, {16, -32}, {0x7FFFFFF0, 0x7FFFFFF0}, {0x7FFFFFF0, 32},
                      {2097152, 16}, {2097136, 32}, {INT32_MIN, 32}};
  // The model's transfer counter shows whether any request reached the DMA engine. All of these
  // must be refused before that.
  const std::uint32_t before = board_.model->Banks().Transfers();
  for (const Case& c : bad) {
    EXPECT_FALSE(d.WriteBank(host.data(), 0, c.offset, c.size)) << c.offset << " " << c.size;
    EXPECT_FALSE(d.ReadBank(host.data(), 0, c.offset, c.size)) << c.offset << " " << c.size;
    EXPECT_FALSE(d.ClearBank(0, c.offset, c.size, 0)) << c.offset << " " << c.size;
  }
  EXPECT_FALSE(d.ReadBank(nullptr, 0, 0, 16));
  EXPECT_EQ(board_.model->Banks().Transfers(), before) << "nothing reached the engine";
  EXPECT_TRUE(std::all_of(host.begin(), host.end(), [](std::uint8_t v) { return v == 0xAB; }));
  // Refused while a capture mode runs.
  d.FCaptureMode.store(1);
  EXPECT_FALSE(d.ReadBank(host.data(), 0, 0, 16));
  EXPECT_FALSE(d.WriteBank(host.data(), 0, 0, 16));
  d.FCaptureMode.store(0);
}

TEST_F(Vp587Regs, UnfinishedTransferReportsFalseAndCopiesNothing) {
  auto& d = Open(vp587::kZq589vp);
  board_.model->Banks().FillBank(2, 0, Pattern(64, 3));
  // While unfinished, the read leaves the host bytes at 0xAB and the write leaves the bank's
  // pattern in place.
  board_.model->Banks().SetUnfinished(true);
  std::vector<std::uint8_t> host(64, 0xAB);
  EXPECT_FALSE(d.ReadBank(host.data(), 2, 0, 64));
  EXPECT_TRUE(std::all_of(host.begin(), host.end(), [](std::uint8_t v) { return v == 0xAB; }));
  EXPECT_FALSE(d.WriteBank(host.data(), 2, 0, 64));
  EXPECT_EQ(board_.model->Banks().Bank(2)[0], Pattern(64, 3)[0]);
  board_.model->Banks().SetUnfinished(false);
  // The stuck flag is cleared along with the unfinished flag before the next transfer is expected
  // to succeed.
  board_.model->SetDmaStuck(false);
  EXPECT_TRUE(d.ReadBank(host.data(), 2, 0, 64)) << "the engine recovers after the abort";
  EXPECT_EQ(host, Pattern(64, 3));
}

// --- Ports and pulses (real clock: the interrupt thread calls back) -----------------------------------------

// A host reads Entries counters of 4 bytes from the buffer GetHistogram hands
// out: for every depth a channel accepts, they must all lie inside it.
TEST_F(Vp587Regs, HistogramBufferHoldsEveryCounterItReportsAtEveryDepth) {
  // Each channel is paired with its depth setter and the HistogramStb value that picks it.
  struct Channel {
    const char* name;
    bool (TZq5xxDevice::*setBits)(std::int32_t);
    bool strobe;
  };
  const Channel channels[] = {{"capture", &TZq5xxDevice::SetADCBits, false},
                              {"strobe", &TZq5xxDevice::SetADCBitsStb, true}};
  for (const TVp587Traits* t : vp587::kAllBuilds) {
    auto& d = Open(*t);
    // Windows small enough for two bytes a sample on every build.
    d.SetHeight(256);
    d.SetHeightStb(256);
    ASSERT_TRUE(d.SetHistogramMode(1));
    for (const Channel& c : channels) {
      // Depths a build refuses are skipped. At 16 bits the buffer must hold 65536 counters of 4
      // bytes, which is 262,144 bytes.
      for (std::int32_t bits : {8, 12, 16}) {
        if (!(d.*c.setBits)(bits)) continue;
        d.HistogramStb = c.strobe;
        void* buffer = nullptr;
        std::int32_t entries = 0, reported = 0;
        ASSERT_TRUE(d.GetHistogram(&buffer, &entries, &reported));
        EXPECT_EQ(reported, bits) << t->LibraryName << " " << c.name;
        EXPECT_EQ(entries, 1 << bits) << t->LibraryName << " " << c.name;
        EXPECT_EQ(buffer, d.HistBuffer.data());
        EXPECT_LE(std::size_t{4} * static_cast<std::size_t>(entries), d.HistBuffer.size())
            << t->LibraryName << " " << c.name << " at " << bits << " bits";
      }
      // The channel is set back to 8 bits before the next one is checked.
      ASSERT_TRUE((d.*c.setBits)(8));
    }
    Destroy(d);
    emu::UnplugAll();
  }
}

// zq587k30's template names 8-bit samples only, yet it takes 12-bit captures:
// their histogram counts every level up to 4095.
TEST_F(Vp587Regs, K30TwelveBitCaptureHistogramCountsEveryLevel) {
  auto& d = Open(vp587::kZq587k30);
  d.SetHeight(256);
  ASSERT_TRUE(d.SetADCBits(12));
  ASSERT_TRUE(d.SetImageBits(12));
  ASSERT_TRUE(d.SetHistogramMode(1));
  const TTvSignal w = d.InWindow;
  const std::size_t samples = static_cast<std::size_t>(w.Width) * static_cast<std::size_t>(w.Height);
  // A frame in the capture buffer: half its samples at 3000, half at 100.
  auto* frame = static_cast<std::uint16_t*>(d.DmaBufferPtr());
  ASSERT_NE(frame, nullptr);
  for (std::size_t i = 0; i < samples; ++i) frame[i] = i % 2 == 0 ? 3000 : 100;
  std::vector<std::uint16_t> image(samples);
  ASSERT_TRUE(d.CaptureFrame(image.data(), 0));
  EXPECT_EQ(image[0], 3000);
  void* buffer = nullptr;
  std::int32_t entries = 0, bits = 0;
  ASSERT_TRUE(d.GetHistogram(&buffer, &entries, &bits));
  ASSERT_EQ(bits, 12);
  ASSERT_LE(std::size_t{4} * static_cast<std::size_t>(entries), d.HistBuffer.size()) << "counters outside the buffer";
  const auto* counts = static_cast<const std::uint32_t*>(buffer);
  // Each level receives one count per sample at that level. Index 3000 lies within the 4096
  // counters of a 12-bit histogram.
  EXPECT_EQ(counts[3000], samples / 2);
  EXPECT_EQ(counts[100], samples / 2);
}

// This fixture plugs the board itself, so a custom board model can replace the default before the
// device opens. TearDown destroys the device before unplugging.
class Vp587Pulse : public ::testing::Test {
 protected:
  void TearDown() override {
    dev_.reset();
    emu::UnplugAll();
  }
  // When a model is given, it replaces the plugged board's model before the device is created and
  // opened.
  TZqVp587Device& Open(const TVp587Traits& t, std::shared_ptr<emu::Vp587BoardModel> model = nullptr) {
    board_ = PlugVp587(t);
    if (model) {
      board_.model = model;
      board_.board->SetModel(model);
    }
    dev_ = MakeDevice(t);
    EXPECT_EQ(dev_->Open((std::string(t.TypeName) + "0").c_str(), ""), orOpened);
    return static_cast<TZqVp587Device&>(*dev_);
  }
  // Pulse programs count as stored when any byte of the board's program table is nonzero.
  bool ProgramsStored() const {
    const std::uint8_t* table = board_.board->ProgramTable();
    return !std::all_of(table, table + emu::kProgramTableBytes, [](std::uint8_t v) { return v == 0; });
  }

  // What the pulse callback saw.
  struct Seen {
    std::mutex mu;
    std::vector<std::pair<std::int32_t, std::int32_t>> calls;
    std::promise<void> first;
    bool done = false;
  };
  // The callback receives no context pointer, so each test points this static at its own Seen
  // before waiting.
  static Seen* seen_;
  static void ZQ_STDCALL OnPulse(std::int32_t status, std::int32_t value, std::uint8_t&) {
    std::lock_guard lk(seen_->mu);
    seen_->calls.emplace_back(status, value);
    // A promise may be fulfilled only once, so the done flag limits set_value to the first call;
    // later calls are only recorded.
    if (!seen_->done) {
      seen_->done = true;
      seen_->first.set_value();
    }
  }
  // This waits up to kNoProgressLimit for the first call. It reads the promise's future, which can
  // be taken only once per Seen.
  static bool WaitCall(Seen& s) {
    return s.first.get_future().wait_for(kNoProgressLimit) == std::future_status::ready;
  }

  Vp587Board board_;
  std::unique_ptr<TZq5xxDevice> dev_;
};
Vp587Pulse::Seen* Vp587Pulse::seen_ = nullptr;

TEST_F(Vp587Pulse, BoardsWithoutPortLinesRefuse) {
  auto& d = Open(vp587::kZq587vpClock);
  Seen s;
  seen_ = &s;
  // This board has no port lines, so waiting is refused and only direction 0 is accepted.
  EXPECT_FALSE(d.WaitPulse(1, 1, 100, 0, &OnPulse));
  EXPECT_FALSE(d.SetIoDirection(1));
  EXPECT_TRUE(d.SetIoDirection(0));
  EXPECT_TRUE(s.calls.empty());
}

TEST_F(Vp587Pulse, LineAlreadyAtTheLevelCallsBackAtOnce) {
  auto& d = Open(vp587::kZq589vp);
  Seen s;
  seen_ = &s;
  board_.model->SetPortInputs(*board_.board, 0x2);
  ASSERT_TRUE(d.WaitPulse(2, 1, 1000, 0, &OnPulse));
  ASSERT_EQ(s.calls.size(), 1u) << "on the caller's thread, before WaitPulse returns";
  // Status 0 reports a pulse, with the current port inputs as the value. No program is stored and
  // no callback is kept.
  EXPECT_EQ(s.calls[0], std::make_pair(0, 2));
  EXPECT_FALSE(ProgramsStored());
  EXPECT_EQ(d.PulseCallback.Get(), nullptr);
}

TEST_F(Vp587Pulse, LineThatChangesLaterFiresTheProgram) {
  auto& d = Open(vp587::kZq589vp);
  Seen s;
  seen_ = &s;
  ASSERT_TRUE(d.WaitPulse(2, 1, 10000, 0, &OnPulse));
  EXPECT_TRUE(ProgramsStored());
  EXPECT_EQ(board_.board->LoadReg(0x00) & 0x1E0, 1u << 6) << "line 2's interrupt only";
  board_.model->SetPortInputs(*board_.board, 0x1);  // another line: no interrupt of line 2
  board_.model->SetPortInputs(*board_.board, 0x3);
  ASSERT_TRUE(WaitCall(s));
  std::lock_guard lk(s.mu);
  ASSERT_EQ(s.calls.size(), 1u);
  EXPECT_EQ(s.calls[0], std::make_pair(0, 3));
  // Once the pulse has been reported, every port interrupt enable bit is off.
  EXPECT_EQ(board_.board->LoadReg(0x00) & 0x1E0, 0u) << "port interrupts off again";
}

TEST_F(Vp587Pulse, AnyLevelWithForceWaitsForTheNextChange) {
  auto& d = Open(vp587::kZq589vp);
  Seen s;
  seen_ = &s;
  board_.model->SetPortInputs(*board_.board, 0x1);
  ASSERT_TRUE(d.WaitPulse(1, 2, 10000, 1, &OnPulse));
  EXPECT_TRUE(s.calls.empty()) << "Force: no call at once";
  board_.model->SetPortInputs(*board_.board, 0x0);
  ASSERT_TRUE(WaitCall(s));
  std::lock_guard lk(s.mu);
  EXPECT_EQ(s.calls[0], std::make_pair(0, 0));
}

TEST_F(Vp587Pulse, NoPulseTimesOut) {
  auto& d = Open(vp587::kZq589vp);
  Seen s;
  seen_ = &s;
  // With a 50 ms timeout and no change, the callback reports status 2 with value 0.
  ASSERT_TRUE(d.WaitPulse(3, 1, 50, 0, &OnPulse));
  ASSERT_TRUE(WaitCall(s));
  std::lock_guard lk(s.mu);
  EXPECT_EQ(s.calls[0], std::make_pair(2, 0));
}

TEST_F(Vp587Pulse, RefusalsAndTurningOff) {
  auto& d = Open(vp587::kZq589vp);
  Seen s;
  seen_ = &s;
  // Lines outside 1 to 4 and levels outside 0 to 2 are refused.
  for (auto [line, level] : {std::pair{0, 1}, std::pair{5, 1}, std::pair{1, 3}, std::pair{1, -1}})
    EXPECT_FALSE(d.WaitPulse(line, level, 100, 0, &OnPulse)) << line << " " << level;
  ASSERT_TRUE(d.WaitPulse(4, 1, 10000, 0, &OnPulse));
  ASSERT_NE(board_.board->LoadReg(0x00) & 0x1E0, 0u);
  // A zero timeout with a null callback cancels the pending wait: the enables are cleared and no
  // call is made.
  ASSERT_TRUE(d.WaitPulse(1, 1, 0, 0, nullptr));
  EXPECT_EQ(board_.board->LoadReg(0x00) & 0x1E0, 0u);
  EXPECT_EQ(d.PulseCallback.Get(), nullptr);
  EXPECT_TRUE(s.calls.empty());
}

// A board whose line pulses the moment its interrupt is switched on.
class InstantPulseModel : public emu::Vp587BoardModel {
 public:
  InstantPulseModel() : Vp587BoardModel(emu::Vp587Kind::Board589) {}
  void OnRegWrite(emu::Board& board, std::uint32_t offset, std::uint32_t value) override {
    Vp587BoardModel::OnRegWrite(board, offset, value);
    // Line 3 rises: the pulse program latches the port lines.
    if (offset == 0x00 && (value & 0x1E0) != 0) SetPortInputs(board, 0x4);
  }
};

TEST_F(Vp587Pulse, PulseRightAtTheEnableIsNotLost) {
  auto& d = Open(vp587::kZq589vp, std::make_shared<InstantPulseModel>());
  Seen s;
  seen_ = &s;
  ASSERT_TRUE(d.WaitPulse(3, 1, 10000, 0, &OnPulse));
  ASSERT_TRUE(WaitCall(s));
  std::lock_guard lk(s.mu);
  // Status 0 with value 0x4 shows the pulse was reported rather than a timeout with status 2.
  EXPECT_EQ(s.calls[0], std::make_pair(0, 4)) << "caught, not timed out";
}

TEST_F(Vp587Pulse, PortDirectionsAndOutputs) {
  auto& d = Open(vp587::kZq589vp);
  ASSERT_TRUE(d.SetIoDirection(0x3));
  EXPECT_EQ((board_.board->LoadReg(0x00) >> 9) & 0xF, 0x3u);
  board_.model->SetPortInputs(*board_.board, 0xC);
  // The output 0x1F keeps its low four bits, 0xF.
  d.OutPort(0x1F);
  EXPECT_EQ(board_.model->PortOutputs(), 0xFu);
  EXPECT_EQ(d.InPort(), 0xF) << "outputs 1-2 from the latch, inputs 3-4 from the lines";
  d.OutPort(0x2);
  // After OutPort(0x2), InPort reads latch bit 0x2 | inputs 0xC = 0xE.
  EXPECT_EQ(d.InPort(), 0xE);
}

}  // namespace
}  // namespace zq::test
