// The zq6400dc board on the emulator: its contrast table file, names,
// exposure result, mirror, DSP map, detector stubs and settings record.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "core/cfgblock.h"
#include "core/kernelprog.h"
#include "platform/platform.h"
#include "tests/zq6400sc_fixture.h"

namespace zq::test {
namespace {

using W = std::pair<std::uint32_t, std::uint32_t>;

// Builds 256 CRLF lines of "i 4i+1 x", so entry 7 reads 29, entry 24 reads 97 and entry 255 reads
// 1021; when At is given, that line is replaced by Line.
std::string TableText(std::int32_t At = -1, const char* Line = "") {
  std::string text;
  for (int i = 0; i < 256; ++i)
    text += i == At ? std::string(Line) + "\r\n" : std::to_string(i) + " " + std::to_string(4 * i + 1) + " x\r\n";
  return text;
}

// --- The table file --------------------------------------------------------------------------------

TEST(ContrastTable, Parse) {
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    std::uint16_t entry7;
  };
  // What the cases fix: extra blanks and trailing text pass, -1 reads as 0xFFFF, 65543 keeps only
  // its low 16 bits (7), lines past the 256th and a missing last line end are accepted, while a
  // missing value, a non-number, trailing letters, a value past 32 bits, a lone sign, a short text
  // or an empty one are refused.
  const Case cases[] = {
      {"every line", TableText(), true, 29},
      {"blanks and a comment", TableText(7, "\t 7   -1   anything 5"), true, 0xFFFF},
      {"kept in 16 bits", TableText(7, "7 65543"), true, 7},
      {"lines after the 256th", TableText() + "garbage\n", true, 29},
      {"last line without its end", TableText().substr(0, TableText().size() - 2), true, 29},
      {"one value", TableText(7, "7"), false, 0},
      {"not a number", TableText(7, "7 abc"), false, 0},
      {"digits then letters", TableText(7, "7 12ab"), false, 0},
      {"past 32 bits", TableText(7, "7 99999999999"), false, 0},
      {"a sign alone", TableText(7, "7 -"), false, 0},
      {"short", TableText().substr(0, 100), false, 0},
      {"empty", "", false, 0},
  };
  // The table is prefilled with 0x5555 so that a refused text can be seen to leave it untouched.
  for (const Case& c : cases) {
    TContrastTable table{};
    table.fill(0x5555);
    EXPECT_EQ(ParseContrastTable(c.text, table), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(table[7], c.entry7) << c.what;
      EXPECT_EQ(table[255], 1021) << c.what;
    } else {
      EXPECT_EQ(table[7], 0x5555) << c.what << ": a refused text leaves the table";
    }
  }
}

class Zq6400dc : public Zq6400dcFixture {
 protected:
  // Writes the text to the table's file name in the fixture's directory and returns that path for
  // LoadContrastTable.
  std::string Write(const std::string& text) {
    const std::string path = (dir_ / kContrastTableFile).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

// An absent file, a malformed one or an empty one all give the computed table whole; only a fully
// parsed file replaces it, here with entry 128 set to 100 and entry 24 read as 4·24+1.
TEST_F(Zq6400dc, TableFileReadOrComputed) {
  const TContrastTable computed = TZq6400Device::ComputedContrastTable();
  EXPECT_EQ(LoadContrastTable((dir_ / "absent.ini").string()), computed);
  // Entry 128 holding 100.
  const TContrastTable read = LoadContrastTable(Write(TableText(128, "128 100")));
  EXPECT_EQ(read[128], 100);
  EXPECT_EQ(read[24], 97);
  // A malformed file gives the computed table, not a half-read one.
  EXPECT_EQ(LoadContrastTable(Write(TableText(200, "200 oops"))), computed);
  EXPECT_EQ(LoadContrastTable(Write("")), computed);
}

// --- The board --------------------------------------------------------------------------------------

TEST_F(Zq6400dc, TableOfTheHostFolderAtConstruction) {
  // The constructor loads the table from the host program's folder.
  TZq6400dcDevice& d = Make();
  EXPECT_EQ(d.ContrastTable, LoadContrastTable(platform::ProgramFolder() + kContrastTableFile));
}

// The board is at digit 3, and only a name whose last character is that digit opens: "ZQ6400DC"
// ends in a letter, "3x" ends in 'x', and "ZQ6400DC0" names digit 0, where no board is plugged.
TEST_F(Zq6400dc, NamesEndInTheBoardDigit) {
  struct Case {
    const char* name;
    TOpenResult result;
  };
  const Case cases[] = {
      {"ZQ6400DC3", orOpened}, {"3", orOpened},           {"any text 3", orOpened},
      {"", orNoDevice},        {"ZQ6400DC", orNoDevice},  {"ZQ6400DC0", orNoDevice},  // no board at 0
      {"3x", orNoDevice},
  };
  // Each case unplugs and plugs again so every Open starts on a fresh board, and Close after a
  // refused Open must also leave no handle.
  emu::BoardConfig config = Config();
  config.digit = 3;
  for (const Case& c : cases) {
    emu::UnplugAll();
    ASSERT_TRUE(PlugBoard(config));
    TZq6400dcDevice& d = Make();
    EXPECT_EQ(d.Open(c.name, ""), c.result) << c.name;
    if (c.result == orOpened) {
      TDeviceInfo info{};
      d.GetDeviceInfo(&info);
      EXPECT_STREQ(info.DeviceName, "ZQ6400DC");
      EXPECT_STREQ(info.KernelName, "ZQ6400DC");
      EXPECT_EQ(info.Revision, 0);
      EXPECT_EQ(info.CaptureCaps.DspOperationMask, 0x18Cu);
    }
    d.Close();
    EXPECT_EQ(board_->OpenHandles(), 0u) << c.name;
  }
}

// With the computed table, contrast 24 writes 0xC02 to 0x4C and 0xB62 to 0x50; changing entry 128
// then changes the first 0x50 write of SetCfgDefault, whose default contrast is 128, showing that
// the value comes from ContrastTable.
TEST_F(Zq6400dc, ContrastWithoutATableFile) {
  TZq6400dcDevice& d = Opened();
  d.ContrastTable = TZq6400Device::ComputedContrastTable();
  board_->ClearWriteLog();
  EXPECT_TRUE(d.SetContrast(24));
  EXPECT_EQ(Pairs(board_->WriteLog()), Writes({{0x4C, 0xC02}, {0x50, 0xB62}}));
  d.ContrastTable[128] = 100;
  board_->ClearWriteLog();
  EXPECT_TRUE(d.SetCfgDefault());
  EXPECT_EQ(WritesTo(board_->WriteLog(), 0x50).front(), 0xC82u);
}

// One line time is taken as 628 / 16666666.67 seconds; a request under 32 lines is raised to 32
// and SetShutter returns false, while 32 lines and more are taken as asked.
TEST_F(Zq6400dc, ShortExposuresAreRaisedAndReportedNotTaken) {
  TZq6400dcDevice& d = Opened();
  const double line = 628 / 16666666.67;
  struct Case {
    double lines;
    bool result;
    double shutterLines;
  };
  const Case cases[] = {{1, false, 32}, {10, false, 32}, {31, false, 32}, {32, true, 32}, {1000, true, 1000}};
  for (const Case& c : cases) {
    board_->ClearWriteLog();
    // The factor 1.0000001 keeps the float request from falling just below a whole number of
    // lines.
    EXPECT_EQ(d.SetShutter(static_cast<float>(c.lines * line * 1.0000001)), c.result) << c.lines;
    EXPECT_NEAR(d.Shutter(), c.shutterLines * line, 1e-7) << c.lines;
    // At once, and queued for the next flush.
    EXPECT_EQ(WritesTo(board_->WriteLog(), 0x5C).size(), 1u);
    EXPECT_EQ(d.ShadowReg(0x5C), WritesTo(board_->WriteLog(), 0x5C).back());
  }
  // 11 seconds is refused, and the shutter is left near 10 seconds.
  EXPECT_FALSE(d.SetShutter(11.0f));
  EXPECT_NEAR(d.Shutter(), 10.0, 1e-3);
}

// Bit 0 of the mode drives kFlagMirrorX in 0x40, bit 1 drives InverseOrderLines, and the
// kFlagUpright bit keeps whatever it held before.
TEST_F(Zq6400dc, MirrorLeavesBit10) {
  TZq6400dcDevice& d = Opened();
  for (const std::uint8_t mode : {0, 1, 2, 3}) {
    const std::uint32_t bit10 = d.ShadowReg(0x40) & TZqSingleCamBoard::kFlagUpright;
    EXPECT_TRUE(d.SetMirrorMode(mode));
    EXPECT_EQ(d.ShadowReg(0x40) & TZqSingleCamBoard::kFlagUpright, bit10);
    EXPECT_EQ((d.ShadowReg(0x40) & TZqSingleCamBoard::kFlagMirrorX) != 0, (mode & 1) != 0);
    EXPECT_EQ(d.InverseOrderLines != 0, (mode & 2) != 0);
    EXPECT_EQ(d.MirrorMode, mode);
  }
}

// DSP operations 10 and 8 write 0 and 5 to 0xA0; the detector calls return false, and
// GetThresholds leaves its outputs as they were.
TEST_F(Zq6400dc, DspMapAndDetectorStubs) {
  TZq6400dcDevice& d = Opened();
  board_->ClearWriteLog();
  EXPECT_TRUE(d.SetDspOperation(10));
  EXPECT_TRUE(d.SetDspOperation(8));
  EXPECT_EQ(WritesTo(board_->WriteLog(), 0xA0), (std::vector<std::uint32_t>{0, 5}));
  std::int32_t level = 7;
  std::int32_t threshold = 9;
  EXPECT_FALSE(d.GetThresholds(level, threshold));
  EXPECT_EQ(level, 7);
  EXPECT_EQ(threshold, 9);
  EXPECT_FALSE(d.SetThresholds(1, 1));
  EXPECT_EQ(d.GetPixelsCount(), 0);
  EXPECT_FALSE(d.SetAmplLevel(100));
  EXPECT_FALSE(d.SetThreshold(100));
  EXPECT_FALSE(d.SetFrameFactor(3));
}

// No strobe window on this board: the capture geometry leaves it as it was.
TEST_F(Zq6400dc, GeometryLeavesTheStrobeWindow) {
  // The strobe window is recorded before Open, so the comparison covers what Open and the frame
  // factor change; factor 1 gives an input width of 1024.
  ASSERT_TRUE(PlugBoard(DefaultConfig()));
  TZq6400dcDevice& d = Make();
  const TTvSignal before = d.StbWindow;
  ASSERT_EQ(d.Open("ZQ6400DC0", ""), orOpened);
  ASSERT_TRUE(d.SetFrameFactor(1));
  EXPECT_EQ(d.InWindow.Width, 1024);
  EXPECT_EQ(std::memcmp(&d.StbWindow, &before, sizeof before), 0);
}

// No marker on this board: the camera base's, which takes only 0, 0, 0.
TEST_F(Zq6400dc, NoMarker) {
  // Any non-zero marker position is refused, reading gives zeros, and 0, 0, 0 is accepted without
  // a single register write.
  TZq6400dcDevice& d = Opened();
  board_->ClearWriteLog();
  EXPECT_FALSE(d.SetMarkerPos(10, -5, 2));
  std::int32_t x = -1, y = -1, mode = -1;
  d.GetMarkerPos(x, y, mode);
  EXPECT_EQ(std::make_tuple(x, y, mode), std::make_tuple(0, 0, 0));
  EXPECT_TRUE(d.SetMarkerPos(0, 0, 0));
  EXPECT_EQ(d.ShadowReg(0x100), 0u);
  EXPECT_TRUE(board_->WriteLog().empty());
}

// The record is 144 bytes: "ZQxxxCFG" at the start and a TCompactDcSettings body at offset 40,
// where mirror mode 3 shows up as InverseOrderLines -1.
TEST_F(Zq6400dc, SettingsRecordRoundTrip) {
  TZq6400dcDevice& d = Opened();
  ASSERT_EQ(d.GetCfgBlockSize(), 144);
  d.SetContrast(77);
  d.SetGainX(5);
  d.SetOffsetY(200);
  d.SetMirrorMode(3);
  d.SetShutter(0.01f);
  d.SetDspOperation(9);
  d.SetFrameFactor(1);
  std::vector<std::uint8_t> block(144);
  d.GetCfg(block.data());
  EXPECT_EQ(std::memcmp(block.data(), "ZQxxxCFG", 8), 0);
  TCompactDcSettings body;
  std::memcpy(&body, block.data() + 40, sizeof body);
  EXPECT_EQ(body.Contrast, 77);
  EXPECT_EQ(body.InverseOrderLines, -1);
  EXPECT_EQ(body.DspOperation[0], 9);
  const float shutter = d.Shutter();

  d.SetCfgDefault();
  EXPECT_EQ(d.Contrast, 128);
  EXPECT_TRUE(d.SetCfg(block.data()));
  EXPECT_EQ(d.Contrast, 77);
  EXPECT_EQ(d.GainX, 5);
  EXPECT_EQ(d.OffsetY, 200);
  EXPECT_EQ(d.MirrorMode, 3);
  EXPECT_NE(d.InverseOrderLines, 0);
  EXPECT_EQ(d.DspOperation, 9);
  EXPECT_EQ(d.FrameFactor, 1);
  EXPECT_FLOAT_EQ(d.Shutter(), shutter);
  std::vector<std::uint8_t> again(144);
  d.GetCfg(again.data());
  // Reading back after SetCfg gives the same bytes, so nothing is lost between the record and the
  // device.
  EXPECT_EQ(again, block);

  // Any flipped byte of the body or a foreign header is refused unchanged.
  for (const std::size_t at : {std::size_t{0}, std::size_t{8}, std::size_t{40}, std::size_t{95}, std::size_t{143}}) {
    std::vector<std::uint8_t> bad = block;
    bad[at] ^= 0x01;
    d.SetContrast(11);
    EXPECT_FALSE(d.SetCfg(bad.data())) << at;
    EXPECT_EQ(d.Contrast, 11) << at;
  }
  EXPECT_FALSE(d.SetCfg(nullptr));
}

TEST_F(Zq6400dc, ProgramsStrobeThePortInsteadOfCounting) {
  // Each dc program is the six-channel continuous one without the frame count, the raw pixel count
  // read and the transfer stamp; slot 1 then sets bit 1 of port 0x18 and slot 9 sets bit 2, slots
  // 2 and 4 only lose those commands, and the other slots stay the same.
  const std::vector<TProgramImage> six = ContinuousCapturePrograms(0x40, TFrameCountAt::FrameStart);
  const std::vector<TProgramImage> dc(kZq6400dcBuild.ContinuousPrograms.begin(),
                                      kZq6400dcBuild.ContinuousPrograms.end());
  ASSERT_EQ(dc.size(), six.size());
  const TProgCommand count{kOpAdd, kVarFrameCount, 1, 0};
  const TProgCommand status{kOpVarFromReg, kVarRawPixelCount, kRegStatus, 0};
  const TProgCommand stamp{kOpStamp, kVarTransferStamp, 0, 0};
  auto without = [](std::vector<TProgCommand> c, const std::vector<TProgCommand>& gone) {
    for (const TProgCommand& g : gone) c.erase(std::remove(c.begin(), c.end(), g), c.end());
    return c;
  };
  // Read-modify-write through the shadow: 0x18's shadow into scratch, OR the bit, write scratch
  // back to the register.
  auto port = [](std::uint32_t bit) {
    return std::vector<TProgCommand>{{kOpVarFromShadow, kVarScratch, 0x18, 0}, {kOpOr, kVarScratch, bit, 0},
                                     {kOpRegFromVar, 0x18, kVarScratch, 0}};
  };
  for (std::size_t i = 0; i < dc.size(); ++i) {
    SCOPED_TRACE(dc[i].Slot);
    EXPECT_EQ(dc[i].Slot, six[i].Slot);
    EXPECT_EQ(dc[i].P3, six[i].P3);
    std::vector<TProgCommand> expected = without(six[i].Commands, {count, status, stamp});
    if (dc[i].Slot == 1) {
      const std::vector<TProgCommand> bit = port(1);
      expected.insert(expected.end(), bit.begin(), bit.end());
    } else if (dc[i].Slot == 9) {
      const std::vector<TProgCommand> bit = port(2);
      expected.insert(expected.end(), bit.begin(), bit.end());
    } else if (dc[i].Slot != 2 && dc[i].Slot != 4) {
      expected = six[i].Commands;  // untouched
    }
    EXPECT_EQ(dc[i].Commands, expected);
  }
  // The stamp of the frame stays; only the transfer's goes.
  EXPECT_EQ(dc[1].Commands.front(), (TProgCommand{kOpStamp, kVarFrameStamp, 0, 0}));
}

// Globals, because the frame callback has no context; CopyFrame records the value on status 0
// (else -1) and copies the frame through the device.
std::atomic<std::int32_t> gValue{-1};
TZq6400dcDevice* gDevice = nullptr;
void ZQ_STDCALL CopyFrame(std::int32_t Status, std::int32_t Value, std::uint8_t&) {
  gValue.store(Status == 0 ? Value : -1);
  if (Status == 0 && gDevice != nullptr) gDevice->CaptureFrame(nullptr, 0);
}

TEST_F(Zq6400dc, EachFrameClearsPortBit2AfterTheCallback) {
  TZq6400dcDevice& d = Opened();
  gDevice = &d;
  DriveHandler();
  ASSERT_TRUE(d.StartCaptureFrame(&CopyFrame));
  // The board's 0x18 holds 0xFF, yet the second write is 0x08 = 0x0C with bit 2 cleared, so the
  // handler works from the shadow, not from the register.
  board_->StoreReg(0x18, 0xFF);
  board_->ClearWriteLog();
  ASSERT_TRUE(model_->DeliverFrame());
  d.HandleInterrupt(0);
  EXPECT_EQ(gValue.load(), 0);
  // The copy sets 0x0C, then the handler clears bit 2 of what the shadow holds.
  const std::vector<std::uint32_t> port = WritesTo(board_->WriteLog(), 0x18);
  ASSERT_EQ(port.size(), 2u);
  EXPECT_EQ(port[0], 0x0Cu);
  EXPECT_EQ(port[1], 0x08u);
  // Cleared so that a later callback cannot reach this device, and the capture is stopped.
  gDevice = nullptr;
  d.StartCaptureFrame(nullptr);
}

// The watchdog period is four frame times in milliseconds (TimeFrame is in seconds, times 4000),
// whatever the shutter; a write queued after the first pass stays unflushed at period−2 ms and is
// flushed by period+1 ms.
TEST_F(Zq6400dc, WatchdogOfFourFrameTimes) {
  TZq6400dcDevice& d = Opened();
  DriveHandler();
  d.SetShutter(5.0f);  // far longer than the frame: the period does not follow it
  // The first pass flushes what is pending and arms the period, so the log is cleared only after
  // it.
  Step(1);             // the first pass flushes and sets the period
  const std::uint32_t period = static_cast<std::uint32_t>(std::lround(d.TimeFrame() * 4000));
  board_->ClearWriteLog();
  d.QueueReg(0x1234, 0x6C);
  Step(period - 2);
  EXPECT_TRUE(WritesTo(board_->WriteLog(), 0x6C).empty());
  Step(3);
  EXPECT_EQ(WritesTo(board_->WriteLog(), 0x6C), std::vector<std::uint32_t>{0x1234}) << "flushed after four frames";
}

}  // namespace
}  // namespace zq::test
