// The 93000 board's Open, fixed timing, exposure and setters on the emulated
// board, and its settings in the INI file.
#include <algorithm>
#include <clocale>
#include <cmath>
#include <fstream>
#include <sstream>

#include "tests/zq93000_fixture.h"

namespace zq::test {
namespace {

using Board = Zq93000Fixture;

// Accepts every call and leaves Continue as given, for tests that only need a capture running.
void ZQ_STDCALL IgnoreFrame(std::int32_t, std::int32_t, std::uint8_t&) {}

TEST_F(Board, OpenWaitsProgramsTheBoardAndEndsWithTheTestImage) {
  const std::uint32_t start = platform::TickCount();
  TZq93000Device& d = Opened();
  // 500 ms and 110 ms of waiting, on the platform's clock.
  EXPECT_GE(platform::TickCount() - start, 610u);
  const auto log = board_->WriteLog();
  // Open's writes: 0x34, 0x68 and 0x74 once each, 0x58 twice with 0x1F, and 0x6C not at all.
  EXPECT_EQ(WritesTo(log, 0x34), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(WritesTo(log, 0x68), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(WritesTo(log, 0x74), (std::vector<std::uint32_t>{0x2000000}));
  EXPECT_EQ(WritesTo(log, 0x58), (std::vector<std::uint32_t>{0x1F, 0x1F}));
  EXPECT_TRUE(WritesTo(log, 0x6C).empty());
  EXPECT_EQ(d.TestMode, 1);
  EXPECT_NE(d.ShadowReg(TZq93000Device::kRegFlags) & TZq93000Device::kFlagTestImage, 0u);
  // 0.655 s is 65500 units of 10 us, the largest count the shutter keeps, as the exposure cases
  // show.
  EXPECT_FLOAT_EQ(d.Shutter(), 0.655f);
  EXPECT_EQ(d.CaptureMode(), kCaptureContinuous);
  EXPECT_EQ(board_->Var(kVarCaptureState), 0u);
  TDeviceInfo info{};
  d.GetDeviceInfo(&info);
  EXPECT_STREQ(info.DeviceName, "ZQ93000DC0");
  EXPECT_STREQ(info.KernelName, "ZQ93000DC");
  EXPECT_EQ(info.ADCMax, 14);
  EXPECT_EQ(info.MaxImageBytes, 0x400000u);
  EXPECT_EQ(d.HistBuffer.size(), 65536u);
  d.Close();
  // Close leaves 0 as the last value written to 0x58.
  EXPECT_EQ(WritesTo(board_->WriteLog(), 0x58).back(), 0u);
}

// Close stops the portions and leaves capture mode first; the board's
// enable word goes off only after those writes.
TEST_F(Board, CloseTurnsTheBoardOffAfterCaptureStops) {
  TZq93000Device& d = Opened();
  ASSERT_TRUE(d.StartCaptureFrame(IgnoreFrame));
  // Cleared so the log holds only Close's writes.
  board_->ClearWriteLog();
  d.Close();
  const auto log = board_->WriteLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(WritesTo(log, 0x58), (std::vector<std::uint32_t>{0}));
  // The first write to 0x58 is the pivot: the search for a 0x00 write covers only the writes
  // before it.
  const auto off = std::find_if(log.begin(), log.end(), [](const emu::RegAccess& a) { return a.offset == 0x58; });
  ASSERT_NE(off, log.end());
  // Leaving capture mode writes the control word; that comes first.
  EXPECT_NE(std::find_if(log.begin(), off, [](const emu::RegAccess& a) { return a.offset == 0x00; }), off);
  EXPECT_EQ(off + 1, log.end()) << "a write after the board went off";
}

// In weighted accumulation (the board's only method) the value the host set
// is the one it reads back and the one a settings file keeps.
TEST_F(Board, AccumulationValueReadsBackAndSurvivesTheSettingsFile) {
  TZq93000Device& d = Opened();
  // The test assumes method 2 right after Open.
  ASSERT_EQ(d.AccumMethod.load(), 2);
  ASSERT_TRUE(d.SetAccumValue(5));
  EXPECT_EQ(d.AccumValue(), 5);
  ASSERT_EQ(d.SaveCfg(), 0);
  std::ifstream in(dir_ / "zq93000dc.ini");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("AccumValue=5"), std::string::npos) << text.str();
  // Set to 0 before loading, so a read-back of 5 can only come from the file.
  ASSERT_TRUE(d.SetAccumValue(0));
  EXPECT_EQ(d.AccumValue(), 0);
  ASSERT_EQ(d.LoadCfg(), 0);
  EXPECT_EQ(d.AccumValue(), 5);
  // -1 is refused and the loaded 5 remains.
  EXPECT_FALSE(d.SetAccumValue(-1));
  EXPECT_EQ(d.AccumValue(), 5);
}

TEST_F(Board, OpenRefusesADriverBufferOfAnotherSize) {
  emu::BoardConfig config = Config93000();
  // A driver buffer of 0x200000 bytes makes Open report orBufferMismatch. On the same plugged
  // board, another board's name yields orNoDevice.
  config.bufferSize = 0x200000;
  board_ = emu::Plug(config);
  // A device of its own rather than the fixture's, because Open is expected to fail.
  TZq93000Device d;
  EXPECT_EQ(d.Open("ZQ93000DC0", ""), orBufferMismatch);
  EXPECT_EQ(d.Open("ZQ6400DC0", ""), orNoDevice);
}

TEST_F(Board, FixedTimingAndGeometry) {
  TZq93000Device& d = Opened();
  EXPECT_FLOAT_EQ(d.TimeFrame(), 4.0f);
  EXPECT_FLOAT_EQ(d.TimeCapture(), 4.0f);
  EXPECT_FLOAT_EQ(d.TimeFrameOut(), 1.0f);
  EXPECT_FLOAT_EQ(d.FreqPixel(), 18000000.0f);
  EXPECT_FLOAT_EQ(d.FreqPixelOut(), 1.0f);
  EXPECT_EQ(d.InSignal.LinePeriod, 227556u);
  EXPECT_EQ(d.InSignal.LinesPerFrame, 4108);
  // Frame factors of 1, −1 and 7 are all ignored: the factor stays 0 and the frame stays 4096 ×
  // 4096.
  for (const std::int32_t f : {1, -1, 7}) {
    d.SetFrameFactor(f);
    EXPECT_EQ(d.FrameFactor, 0);
    EXPECT_EQ(d.Width(), 4096);
    EXPECT_EQ(d.Height(), 4096);
  }
  // DMA lands directly in the frame buffer, without sequence mode.
  EXPECT_EQ(d.DmaBufferPtr(), d.FrameBuffer());
  EXPECT_FALSE(d.DmaSequenceMode());
}

// Seconds in, the queued count of 10 us units and the stored time out.
struct TimeCase {
  int setter;  // 0 shutter, 1 LED time, 2 extra shutter
  float in;
  std::uint32_t units;
  float stored;
  bool result;
};

TEST_F(Board, ExposureTimesAreQueuedInTenMicrosecondUnits) {
  TZq93000Device& d = Opened();
  // 0.02 s is 2000 units. 1.0 s is capped at 65500, stored as 0.655, and returns false. Negative
  // and NaN give 0 units and false. 0.000024 s is 2.4 units, kept as 2 and stored as 0.00002. The
  // extra shutter caps at 10000 units, so 0.2 s stores 0.1 and returns false.
  const TimeCase cases[] = {
      {0, 0.02f, 2000, 0.02f, true},         {0, 1.0f, 65500, 0.655f, false},
      {0, -1.0f, 0, 0.0f, false},            {0, NAN, 0, 0.0f, false},
      {0, 0.000024f, 2, 0.00002f, true},     {1, 0.00002f, 2, 0.00002f, true},
      {1, 0.1f, 10000, 0.1f, true},          {2, 0.2f, 10000, 0.1f, false},
      {2, 0.05f, 5000, 0.05f, true},
  };
  // Register for each setter index: 0x5C for the shutter, 0x78 for the LED time, 0x7C for the
  // extra shutter. Each is checked in the shadow copy.
  const std::uint32_t regs[] = {0x5C, 0x78, 0x7C};
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "setter " << c.setter << " " << c.in);
    bool r = false;
    float stored = 0;
    if (c.setter == 0) {
      r = d.SetShutter(c.in);
      stored = d.Shutter();
    } else if (c.setter == 1) {
      r = d.SetShutterDelay1(c.in);
      stored = d.ShutterDelay1;
    } else {
      r = d.SetShutterDelay2(c.in);
      stored = d.ShutterDelay2;
    }
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(d.ShadowReg(regs[c.setter]), c.units);
    EXPECT_FLOAT_EQ(stored, c.stored);
  }
}

TEST_F(Board, FrontEndAndFlagSetters) {
  TZq93000Device& d = Opened();
  board_->ClearWriteLog();
  // Contrast keeps only the low 8 bits, so 0x1FF becomes 0xFF; brightness does the same, so 0x123
  // becomes 0x23.
  EXPECT_TRUE(d.SetContrast(0x1FF));
  EXPECT_EQ(d.Contrast, 0xFF);
  EXPECT_TRUE(d.SetBrightness(0x123));
  EXPECT_EQ(d.Brightness, 0x23);
  EXPECT_TRUE(d.SetPhase1(1));
  EXPECT_TRUE(d.SetPhase1(0));
  EXPECT_FALSE(d.SetPhase1(2));
  // Writes to 0x4C in order: 0xFF shifted left 6 with 2 in the low bits (0x3FC2), then 0x23
  // shifted left 5 with 4, then the two phase-1 calls as 0x1000 and 0x1400. The refused
  // SetPhase1(2) adds no write.
  EXPECT_EQ(WritesTo(board_->WriteLog(), 0x4C),
            (std::vector<std::uint32_t>{0x3FC2, (0x23u << 5) | 4u, 0x1000, 0x1400}));

  const std::uint32_t syncBits = TZq93000Device::kFlagSyncA | TZq93000Device::kFlagSyncB;
  // Mode 3 sets both sync bits and mode 2 sets only SyncB. Mode 4 is refused and leaves both the
  // bits and the mode at 2.
  EXPECT_TRUE(d.SetExternalSyncMode(3));
  EXPECT_EQ(d.ShadowReg(0x40) & syncBits, syncBits);
  EXPECT_TRUE(d.SetExternalSyncMode(2));
  EXPECT_EQ(d.ShadowReg(0x40) & syncBits, TZq93000Device::kFlagSyncB);
  EXPECT_FALSE(d.SetExternalSyncMode(4));
  EXPECT_EQ(d.ShadowReg(0x40) & syncBits, TZq93000Device::kFlagSyncB);
  EXPECT_EQ(d.ExternalSyncMode, 2);

  EXPECT_TRUE(d.SetTestMode(2));
  EXPECT_NE(d.ShadowReg(0x40) & TZq93000Device::kFlagTestImage, 0u);
  EXPECT_TRUE(d.SetTestMode(0));
  EXPECT_EQ(d.ShadowReg(0x40) & TZq93000Device::kFlagTestImage, 0u);

  // 12 ADC bits are refused. 14 bits switch to 8 portions of 0x200000 two-byte pixels, and 8 bits
  // switch back to 4 portions of 0x400000 pixels. Both fill 0x400000 bytes.
  EXPECT_FALSE(d.SetADCBits(12));
  EXPECT_TRUE(d.SetADCBits(14));
  EXPECT_EQ(d.PortionCount(), 8u);
  EXPECT_EQ(d.MaxPixels, 0x200000);
  EXPECT_NE(d.ShadowReg(0x40) & TZq93000Device::kFlagWords, 0u);
  EXPECT_TRUE(d.SetImageBits(14));
  // With 14 ADC bits, 14 image bits are accepted and 12 are refused.
  EXPECT_FALSE(d.SetImageBits(12));
  EXPECT_TRUE(d.SetADCBits(8));
  EXPECT_EQ(d.PortionCount(), 4u);
  EXPECT_EQ(d.MaxPixels, 0x400000);

  EXPECT_TRUE(d.SetFilterMode(1));
  EXPECT_FALSE(d.SetFilterMode(2));
  EXPECT_EQ(d.FilterMode, 1);
  EXPECT_FALSE(d.SetMirrorMode(1));
  EXPECT_EQ(d.MirrorMode, 0);
  EXPECT_FALSE(d.SetDspOperation(3));
  EXPECT_TRUE(d.SetDspOperation(0));
  EXPECT_FALSE(d.SetAmplLevel(1));
  EXPECT_FALSE(d.SetPhase2(0));
  EXPECT_TRUE(d.SetGainX(63));
  EXPECT_FALSE(d.SetGainX(64));
  EXPECT_EQ(d.GainX, 63);
  EXPECT_TRUE(d.SetAccumValue(5));
  EXPECT_FALSE(d.SetAccumValue(-1));
  // Although an accumulation value is set, CountAccumFrames stays 1.
  EXPECT_EQ(d.CountAccumFrames(), 1);
  EXPECT_FALSE(d.WriteBank(nullptr, 0, 0, 0));
  // OutPort's value appears directly as the last write to the port register.
  d.OutPort(0x5);
  EXPECT_EQ(WritesTo(board_->WriteLog(), kRegPort).back(), 0x5u);
}

// The flag setters take their register from the shadow, where the capture
// keeps its gate: changing the test image during a capture leaves it open.
TEST_F(Board, FlagSettersKeepTheCaptureGate) {
  TZq93000Device& d = Opened();
  ASSERT_TRUE(d.StartCaptureFrame(IgnoreFrame));
  // The capture's gate bit is set in the shadow before the setters run.
  ASSERT_NE(d.ShadowReg(0x40) & TZq93000Device::kFlagGate, 0u);
  d.SetTestMode(0);
  d.SetExternalSyncMode(1);
  d.SetADCBits(14);
  // The setters start from the shadow, so the gate bit survives all three of them.
  EXPECT_NE(d.ShadowReg(0x40) & TZq93000Device::kFlagGate, 0u);
  d.FlushRegs();
  d.StartCaptureFrame(nullptr);
}

// The INI file holds the times with '.' whatever the host's locale says, and
// the host's locale stays its own.
TEST_F(Board, SettingsFileWritesTimesWithAPointAndLeavesTheLocale) {
  TZq93000Device& d = Opened();
  d.SetShutter(0.02f);
  d.SetShutterDelay1(0.0125f);
  // Copied into a std::string because a later setlocale call may overwrite the returned text.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  ASSERT_EQ(d.SaveCfg(), 0);
  EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), before);
  std::ifstream in(dir_ / "zq93000dc.ini");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Shutter=0.02"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("ShutterDelay1=0.0125"), std::string::npos) << text.str();
  d.SetShutter(0.3f);
  d.SetShutterDelay1(0.0f);
  // Values are changed before loading, so the checks prove that both times come back from the
  // file.
  ASSERT_EQ(d.LoadCfg(), 0);
  EXPECT_FLOAT_EQ(d.Shutter(), 0.02f);
  EXPECT_FLOAT_EQ(d.ShutterDelay1, 0.0125f);
  // 0.0125 s is 1250 units of 10 us, so loading also queues the register.
  EXPECT_EQ(d.ShadowReg(0x78), 1250u);
}

}  // namespace
}  // namespace zq::test
