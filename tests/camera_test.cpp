// The camera base class: its settings record as a stored format, the order in
// which the record reaches a board's setters, the record through the INI file
// and through configuration blocks, the base behaviour of the camera
// operations, and the busy wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/settingsmap.h"
#include "camera/zqxxxdcclass.h"
#include "core/pcisettings.h"
#include "core/zq5xxunit.h"
#include "platform/platform.h"
#include "tests/support/tempdir.h"

namespace zq {
namespace {

namespace fs = std::filesystem;

// The identity the recording board gives itself. The configuration block header carries the model
// and revision, and the INI section is named after the device name, so the tests compare against
// these same constants.
constexpr std::int32_t kModel = 6470;
constexpr std::int32_t kRevision = 2;
constexpr const char* kDeviceName = "ZQ6470DC1";

// --- The stored format, written down here independently of the code ------------

struct Slot {
  // Each stored key has a byte offset inside the settings record and a value kind.
  const char* key;
  std::uint32_t offset;
  TFieldKind kind;
};

// There are 45 keys, four bytes apart from 0 to 176. DspOperation is the only byte-wide key. The
// last Single, at 176, ends at 180, the body size that the configuration block header states.
const Slot kStoredFormat[] = {
    {"Brightness", 0, TFieldKind::Int32},      {"Contrast", 4, TFieldKind::Int32},
    {"Contrast_X", 8, TFieldKind::Int32},      {"Contrast_Y", 12, TFieldKind::Int32},
    {"BrightnessOut", 16, TFieldKind::Int32},  {"ContrastOut", 20, TFieldKind::Int32},
    {"Gain1X", 24, TFieldKind::Int32},         {"Gain1Y", 28, TFieldKind::Int32},
    {"Gain2X", 32, TFieldKind::Int32},         {"Gain2Y", 36, TFieldKind::Int32},
    {"OffsetX", 40, TFieldKind::Int32},        {"OffsetY", 44, TFieldKind::Int32},
    {"TestMode", 48, TFieldKind::Int32},       {"ExternalSyncMode", 52, TFieldKind::Int32},
    {"ShutterMode", 56, TFieldKind::Int32},    {"MirrorMode", 60, TFieldKind::Int32},
    {"Shutter", 64, TFieldKind::Single},       {"ClockDivider", 68, TFieldKind::Int32},
    {"Phase1", 72, TFieldKind::Int32},         {"Phase2", 76, TFieldKind::Int32},
    {"Phase3", 80, TFieldKind::Int32},         {"Phase4", 84, TFieldKind::Int32},
    {"PanelLeft", 88, TFieldKind::Int32},      {"PanelTop", 92, TFieldKind::Int32},
    {"PanelPage", 96, TFieldKind::Int32},      {"AccumMethod", 100, TFieldKind::Int32},
    {"AccumValue", 104, TFieldKind::Int32},    {"DspOperation", 108, TFieldKind::Byte},
    {"DspWeight", 112, TFieldKind::Int32},     {"FrameFactor", 116, TFieldKind::Int32},
    {"SyncOffset", 120, TFieldKind::Int32},    {"AmplLevel", 124, TFieldKind::Int32},
    {"Threshold", 128, TFieldKind::Int32},     {"WidthStb", 132, TFieldKind::Int32},
    {"HeightStb", 136, TFieldKind::Int32},     {"LeftStb", 140, TFieldKind::Int32},
    {"TopStb", 144, TFieldKind::Int32},        {"MarkerX", 148, TFieldKind::Int32},
    {"MarkerY", 152, TFieldKind::Int32},       {"MarkerShowMode", 156, TFieldKind::Int32},
    {"LensMode", 160, TFieldKind::Int32},      {"ShutterDelay1", 164, TFieldKind::Single},
    {"ShutterDelay2", 168, TFieldKind::Single}, {"ShutterDelay3", 172, TFieldKind::Single},
    {"ShutterDelay4", 176, TFieldKind::Single},
};

// Checks the code's field table against this written-down table, entry by entry and in order. A
// key moved, retyped or reordered in either table fails here first.
TEST(DcSettingsFormat, EveryKeyAtItsOffsetWithItsKindInFileOrder) {
  ASSERT_EQ(std::size(kDcSettingsFields), std::size(kStoredFormat));
  for (std::size_t i = 0; i < std::size(kStoredFormat); ++i) {
    const TSettingsField& f = kDcSettingsFields[i];
    const Slot& s = kStoredFormat[i];
    EXPECT_STREQ(f.Key, s.key) << i;
    EXPECT_EQ(f.Offset, s.offset) << s.key;
    EXPECT_EQ(f.Kind, s.kind) << s.key;
    // No field of the DC record is an array, so every entry describes a single value.
    EXPECT_EQ(f.Count, 1u) << s.key;
  }
  // 220 is a 40-byte header followed by the 180-byte record body, as the block-layout test reads
  // them back.
  EXPECT_EQ(TZqxxxDcDevice::kDcCfgBlockSize, 220u);
}

// --- A board whose setters take every value and note each call ------------------

class TRecordingCam : public TZqxxxDcDevice {
 public:
  // Copies the device name's nine characters without a terminator. The section name stops at a NUL
  // or at sixteen characters, whichever comes first.
  TRecordingCam() {
    std::memcpy(DeviceInfo.DeviceName, kDeviceName, std::strlen(kDeviceName));
    DeviceInfo.Model = kModel;
    DeviceInfo.Revision = kRevision;
    // Records each change notice, and whether its sender was this device, so tests can count
    // notices and check where they fall among the setter calls.
    OnChange = [this](TZqxxxDcDevice* Sender) { Note("OnChange", Sender == this ? "self" : "other"); };
  }

  // Every overridden setter appends "Name arg…" here, in call order. Tests compare the whole
  // vector against an expected order.
  std::vector<std::string> Calls;
  // TimeFrame, Width and Height answer from these fields. SetCfgDefault's expected calls contain
  // "SetShutter 0.0399999991" and a 1024×768 strobe window, which match these values.
  float Frame = 0.04f;
  std::int32_t CaptureWidth = 1024;
  std::int32_t CaptureHeight = 768;
  // Lets a test make SetAmplLevel report failure while still recording the call.
  bool AmplLevelResult = true;
  std::int32_t Accum = 0;
  // The strobe getters are overridden too, so the strobe window lives here rather than in the base
  // class.
  std::int32_t StbLeft = 0, StbTop = 0, StbWidth = 0, StbHeight = 0;

  // Prints every argument after a space, with nine significant digits so a float shows all its
  // digits: 1.0f/3.0f prints as 0.333333343. It always returns true, which is why the setters
  // built on it accept every value.
  template <class... A>
  bool Note(const char* name, A... args) {
    std::ostringstream s;
    s << std::setprecision(9) << name;
    ((s << ' ' << args), ...);
    Calls.push_back(s.str());
    return true;
  }

  bool SetInSignal(const TTvSignal&) override { return Note("SetInSignal"); }
  bool SetOutSignal(const TTvSignal&) override { return Note("SetOutSignal"); }
  // The comma operator stores the value first and then returns Note's true. The same pattern is
  // used by the setters below.
  bool SetExternalSyncMode(std::int32_t v) override { return ExternalSyncMode = v, Note("SetExternalSyncMode", v); }
  bool SetBrightness(std::int32_t v) override { return Brightness = v, Note("SetBrightness", v); }
  bool SetContrast(std::int32_t v) override { return Contrast = v, Note("SetContrast", v); }
  bool SetBrightnessOut(std::int32_t v) override { return BrightnessOut = v, Note("SetBrightnessOut", v); }
  bool SetContrastOut(std::int32_t v) override { return ContrastOut = v, Note("SetContrastOut", v); }
  // int{v} makes the byte print as a number instead of a character.
  bool SetMirrorMode(std::uint8_t v) override { return MirrorMode = v, Note("SetMirrorMode", int{v}); }
  float TimeFrame() override { return Frame; }
  std::int32_t Width() override { return CaptureWidth; }
  std::int32_t Height() override { return CaptureHeight; }
  // The strobe setters return nothing but are still recorded, so their place in ApplySettings'
  // order can be checked.
  void SetLeftStb(std::int32_t v) override { StbLeft = v, Note("SetLeftStb", v); }
  std::int32_t LeftStb() override { return StbLeft; }
  void SetTopStb(std::int32_t v) override { StbTop = v, Note("SetTopStb", v); }
  std::int32_t TopStb() override { return StbTop; }
  void SetWidthStb(std::int32_t v) override { StbWidth = v, Note("SetWidthStb", v); }
  std::int32_t WidthStb() override { return StbWidth; }
  void SetHeightStb(std::int32_t v) override { StbHeight = v, Note("SetHeightStb", v); }
  std::int32_t HeightStb() override { return StbHeight; }
  bool SetAccumValue(std::int32_t v) override { return Accum = v, Note("SetAccumValue", v); }
  std::int32_t AccumValue() override { return Accum; }
  bool SetAccumMethod(std::int32_t v) override { return AccumMethod = v, Note("SetAccumMethod", v); }
  bool SetDspOperation(std::uint8_t v) override { return DspOperation = v, Note("SetDspOperation", int{v}); }
  bool SetDspWeight(std::int32_t v) override { return DspWeight = v, Note("SetDspWeight", v); }

  bool SetContrastX(std::int32_t v) override { return ContrastX = v, Note("SetContrastX", v); }
  bool SetContrastY(std::int32_t v) override { return ContrastY = v, Note("SetContrastY", v); }
  bool SetGainX(std::int32_t v) override { return GainX = v, Note("SetGainX", v); }
  bool SetGainY(std::int32_t v) override { return GainY = v, Note("SetGainY", v); }
  bool SetOffsetX(std::int32_t v) override { return OffsetX = v, Note("SetOffsetX", v); }
  bool SetOffsetY(std::int32_t v) override { return OffsetY = v, Note("SetOffsetY", v); }
  bool SetShutter(float v) override { return FShutter = v, Note("SetShutter", v); }
  bool SetClockDivider(std::int32_t v) override { return ClockDivider = v, Note("SetClockDivider", v); }
  bool SetPhase1(std::int32_t v) override { return Phase1 = v, Note("SetPhase1", v); }
  bool SetPhase2(std::int32_t v) override { return Phase2 = v, Note("SetPhase2", v); }
  bool SetPhase3(std::int32_t v) override { return Phase3 = v, Note("SetPhase3", v); }
  bool SetPhase4(std::int32_t v) override { return Phase4 = v, Note("SetPhase4", v); }
  bool SetShutterDelay1(float v) override { return ShutterDelay1 = v, Note("SetShutterDelay1", v); }
  bool SetShutterDelay2(float v) override { return ShutterDelay2 = v, Note("SetShutterDelay2", v); }
  bool SetShutterDelay3(float v) override { return ShutterDelay3 = v, Note("SetShutterDelay3", v); }
  bool SetShutterDelay4(float v) override { return ShutterDelay4 = v, Note("SetShutterDelay4", v); }
  bool SetTestMode(std::int32_t v) override { return TestMode = v, Note("SetTestMode", v); }
  bool SetShutterMode(std::int32_t v) override { return ShutterMode = v, Note("SetShutterMode", v); }
  bool SetFrameFactor(std::int32_t v) override { return FrameFactor = v, Note("SetFrameFactor", v); }
  // Stores and records the value like the others, but returns whatever the test chose, so
  // SetThresholds can be observed when the level fails.
  bool SetAmplLevel(std::int32_t v) override {
    AmplLevel = v;
    Note("SetAmplLevel", v);
    return AmplLevelResult;
  }
  bool SetSyncOffset(std::int32_t v) override { return SyncOffset = v, Note("SetSyncOffset", v); }
  bool SetThreshold(std::int32_t v) override { return Threshold = v, Note("SetThreshold", v); }
  // Stores all three marker values at once and records them as one call.
  bool SetMarkerPos(std::int32_t x, std::int32_t y, std::int32_t m) override {
    MarkerX = x, MarkerY = y, MarkerShowMode = m;
    return Note("SetMarkerPos", x, y, m);
  }
  bool SetLensMode(std::int32_t v) override { return LensMode = v, Note("SetLensMode", v); }
};

// Every live value the record carries, read from the fields and getters
// (not through the record), with its name.
using Live = std::vector<std::pair<std::string, double>>;

// Reads each value straight from the fields and getters, never from DcSettings, so a comparison
// shows what actually reached the board. A double holds every int32 and float here exactly.
// Vectors compare equal only if both names and values match in this order.
Live LiveState(TRecordingCam& d) {
  return {{"Brightness", d.Brightness},       {"Contrast", d.Contrast},
          {"ContrastX", d.ContrastX},         {"ContrastY", d.ContrastY},
          {"BrightnessOut", d.BrightnessOut}, {"ContrastOut", d.ContrastOut},
          {"GainX", d.GainX},                 {"GainY", d.GainY},
          {"OffsetX", d.OffsetX},             {"OffsetY", d.OffsetY},
          {"TestMode", d.TestMode},           {"ExternalSyncMode", d.ExternalSyncMode},
          {"ShutterMode", d.ShutterMode},     {"MirrorMode", d.MirrorMode},
          {"Shutter", d.Shutter()},           {"ClockDivider", d.ClockDivider},
          {"Phase1", d.Phase1},               {"Phase2", d.Phase2},
          {"Phase3", d.Phase3},               {"Phase4", d.Phase4},
          {"PanelLeft", d.PanelLeft},         {"PanelTop", d.PanelTop},
          {"PanelPage", d.PanelPage},         {"AccumMethod", d.AccumMethod},
          {"AccumValue", d.AccumValue()},     {"DspOperation", d.DspOperation},
          {"DspWeight", d.DspWeight},         {"FrameFactor", d.FrameFactor},
          {"SyncOffset", d.SyncOffset},       {"AmplLevel", d.AmplLevel},
          {"Threshold", d.Threshold},         {"WidthStb", d.WidthStb()},
          {"HeightStb", d.HeightStb()},       {"LeftStb", d.LeftStb()},
          {"TopStb", d.TopStb()},             {"MarkerX", d.MarkerX},
          {"MarkerY", d.MarkerY},             {"MarkerShowMode", d.MarkerShowMode},
          {"LensMode", d.LensMode},           {"ShutterDelay1", d.ShutterDelay1},
          {"ShutterDelay2", d.ShutterDelay2}, {"ShutterDelay3", d.ShutterDelay3},
          {"ShutterDelay4", d.ShutterDelay4}};
}

// A distinct value in every live setting; floats that need all their digits.
void SetDistinctLiveValues(TRecordingCam& d) {
  // Each setting gets its own value, with some negatives, so a value landing in the wrong slot or
  // losing its sign shows up in the comparisons.
  d.SetBrightness(101), d.SetContrast(102), d.SetContrastX(103), d.SetContrastY(-104);
  d.SetBrightnessOut(105), d.SetContrastOut(106), d.SetGainX(107), d.SetGainY(108);
  d.SetOffsetX(-109), d.SetOffsetY(110), d.SetTestMode(1), d.SetExternalSyncMode(2);
  // One third needs all nine digits of a float, which exposes any rounding through the INI text.
  d.SetShutterMode(3), d.SetMirrorMode(2), d.SetShutter(1.0f / 3.0f), d.SetClockDivider(4);
  d.SetPhase1(111), d.SetPhase2(112), d.SetPhase3(113), d.SetPhase4(114);
  // The panel position and page have no setters; they are plain fields that only the record moves.
  d.PanelLeft = 115, d.PanelTop = -116, d.PanelPage = 5;
  d.SetAccumMethod(1), d.SetAccumValue(16), d.SetDspOperation(9), d.SetDspWeight(117);
  d.SetFrameFactor(2), d.SetSyncOffset(-118), d.SetAmplLevel(119), d.SetThreshold(120);
  d.SetWidthStb(640), d.SetHeightStb(480), d.SetLeftStb(12), d.SetTopStb(14);
  d.SetMarkerPos(121, 122, 1), d.SetLensMode(3);
  // These floats range from tiny to large and include negatives, so each one's text form is tested
  // at full precision.
  d.SetShutterDelay1(1e-7f), d.SetShutterDelay2(123456.7f), d.SetShutterDelay3(0.1f), d.SetShutterDelay4(-2.5e-3f);
  // Clears the calls these setters recorded, so each test sees only the calls of the operation it
  // checks.
  d.Calls.clear();
}

// --- Record and live state ----------------------------------------------------------

TEST(DcSettings, StoreSettingsPutsEachLiveValueInItsSlot) {
  TRecordingCam d;
  SetDistinctLiveValues(d);
  // Fills the record with 0x5A so any byte StoreSettings does not write keeps that pattern and can
  // be told apart.
  std::memset(&d.DcSettings, 0x5A, sizeof d.DcSettings);
  ASSERT_TRUE(d.StoreSettings());
  const TDcSettings& r = d.DcSettings;
  EXPECT_EQ(r.Brightness, 101);
  EXPECT_EQ(r.Contrast, 102);
  EXPECT_EQ(r.Contrast_X, 103);
  EXPECT_EQ(r.Contrast_Y, -104);
  EXPECT_EQ(r.BrightnessOut, 105);
  EXPECT_EQ(r.ContrastOut, 106);
  EXPECT_EQ(r.Gain1X, 107);
  EXPECT_EQ(r.Gain1Y, 108);
  // Gain2X and Gain2Y have no live value, and storing writes 0 into them over the fill.
  EXPECT_EQ(r.Gain2X, 0);
  EXPECT_EQ(r.Gain2Y, 0);
  EXPECT_EQ(r.OffsetX, -109);
  EXPECT_EQ(r.OffsetY, 110);
  EXPECT_EQ(r.TestMode, 1);
  EXPECT_EQ(r.ExternalSyncMode, 2);
  EXPECT_EQ(r.ShutterMode, 3);
  EXPECT_EQ(r.MirrorMode, 2);
  EXPECT_EQ(r.Shutter, 1.0f / 3.0f);
  EXPECT_EQ(r.ClockDivider, 4);
  EXPECT_EQ(r.Phase1, 111);
  EXPECT_EQ(r.Phase4, 114);
  EXPECT_EQ(r.PanelLeft, 115);
  EXPECT_EQ(r.PanelTop, -116);
  EXPECT_EQ(r.PanelPage, 5);
  EXPECT_EQ(r.AccumMethod, 1);
  EXPECT_EQ(r.AccumValue, 16);
  EXPECT_EQ(r.DspOperation, 9);
  // The three bytes after the operation are not the device's.
  EXPECT_EQ(r.DspOperationRest[0], 0x5A);
  EXPECT_EQ(r.DspOperationRest[2], 0x5A);
  EXPECT_EQ(r.DspWeight, 117);
  EXPECT_EQ(r.FrameFactor, 2);
  EXPECT_EQ(r.SyncOffset, -118);
  EXPECT_EQ(r.AmplLevel, 119);
  EXPECT_EQ(r.Threshold, 120);
  EXPECT_EQ(r.WidthStb, 640);
  EXPECT_EQ(r.HeightStb, 480);
  EXPECT_EQ(r.LeftStb, 12);
  EXPECT_EQ(r.TopStb, 14);
  EXPECT_EQ(r.MarkerX, 121);
  EXPECT_EQ(r.MarkerY, 122);
  EXPECT_EQ(r.MarkerShowMode, 1);
  EXPECT_EQ(r.LensMode, 3);
  EXPECT_EQ(r.ShutterDelay1, 1e-7f);
  EXPECT_EQ(r.ShutterDelay2, 123456.7f);
  EXPECT_EQ(r.ShutterDelay3, 0.1f);
  EXPECT_EQ(r.ShutterDelay4, -2.5e-3f);
  // Storing only reads the live state, so no setter and no change notice may run.
  EXPECT_TRUE(d.Calls.empty());  // storing sets nothing
}

TEST(DcSettings, ApplySettingsCallsTheSettersInTheirFixedOrder) {
  TRecordingCam source;
  SetDistinctLiveValues(source);
  // The source's record is copied whole into a fresh device, so only ApplySettings decides what
  // reaches the board.
  source.StoreSettings();
  TRecordingCam d;
  d.DcSettings = source.DcSettings;
  // No setter takes Gain2X, so this value must not appear in any recorded call.
  d.DcSettings.Gain2X = 77;  // never applied
  ASSERT_TRUE(d.ApplySettings());
  const std::vector<std::string> expected = {
      "SetGainX 107", "SetGainY 108", "SetOffsetX -109", "SetOffsetY 110",
      "SetBrightness 101", "SetContrast 102", "SetContrastX 103", "SetContrastY -104",
      // The exposure after its mode, before the clock divider and the sync mode.
      "SetTestMode 1", "SetMirrorMode 2", "SetShutterMode 3", "SetShutter 0.333333343", "SetClockDivider 4",
      "SetExternalSyncMode 2",
      "SetPhase1 111", "SetPhase2 112", "SetPhase3 113", "SetPhase4 114",
      "SetAccumMethod 1", "SetAccumValue 16", "SetDspOperation 9", "SetDspWeight 117",
      "SetFrameFactor 2", "SetSyncOffset -118", "SetAmplLevel 119", "SetThreshold 120",
      // The strobe window is sized before it is placed.
      "SetWidthStb 640", "SetHeightStb 480", "SetLeftStb 12", "SetTopStb 14",
      "SetBrightnessOut 105", "SetContrastOut 106",
      "SetMarkerPos 121 122 1", "SetLensMode 3",
      "SetShutterDelay1 1.00000001e-07", "SetShutterDelay2 123456.703", "SetShutterDelay3 0.100000001",
      "SetShutterDelay4 -0.00249999994",
  };
  // The whole order is fixed: a setter moved, added or dropped fails this comparison.
  EXPECT_EQ(d.Calls, expected);
  // The panel fields are copied from the record directly, without setter calls.
  EXPECT_EQ(d.PanelLeft, 115);
  EXPECT_EQ(d.PanelTop, -116);
  EXPECT_EQ(d.PanelPage, 5);
  // After applying, every live value equals the source's. The record therefore fully restores the
  // board.
  EXPECT_EQ(LiveState(d), LiveState(source));
}

// The defaults begin with the signal formats and end with a single change notice. ClockDivider
// goes to 1, AccumMethod to 2, BrightnessOut to 128, and the strobe window to the full capture
// size (1024×768 from the recording board).
TEST(DcSettings, SetCfgDefaultResetsInOrderAndFiresOnChangeOnce) {
  TRecordingCam d;
  SetDistinctLiveValues(d);
  ASSERT_TRUE(d.SetCfgDefault());
  const std::vector<std::string> expected = {
      "SetInSignal", "SetOutSignal", "SetContrast 0", "SetContrastX 0", "SetContrastY 0", "SetGainX 0",
      "SetGainY 0", "SetOffsetX 0", "SetOffsetY 0", "SetTestMode 0", "SetMirrorMode 0", "SetClockDivider 1",
      "SetShutter 0.0399999991", "SetExternalSyncMode 0", "SetAccumMethod 2", "SetAccumValue 0",
      "SetDspOperation 0", "SetDspWeight 0", "SetFrameFactor 0", "SetSyncOffset 0", "SetAmplLevel 0",
      "SetThreshold 0", "SetLeftStb 0", "SetTopStb 0", "SetWidthStb 1024", "SetHeightStb 768",
      "SetBrightnessOut 128", "SetContrastOut 0", "SetMarkerPos 0 0 0", "SetLensMode 0",
      "SetShutterDelay1 0", "SetShutterDelay2 0", "SetShutterDelay3 0", "SetShutterDelay4 0", "OnChange self",
  };
  EXPECT_EQ(d.Calls, expected);
  EXPECT_EQ(d.PanelLeft, 0);
  EXPECT_EQ(d.PanelTop, 0);
  EXPECT_EQ(d.PanelPage, 0);
  // Not reset by the defaults.
  EXPECT_EQ(d.Brightness, 101);
  EXPECT_EQ(d.ShutterMode, 3);
  EXPECT_EQ(d.Phase2, 112);
}

// --- Configuration blocks ---------------------------------------------------------------

using Block = std::vector<std::uint8_t>;

// memcpy reads a 32-bit word at any offset without needing alignment, in host byte order.
std::uint32_t Word(const Block& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void PutWord(Block& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
// The checksum covers only the body, from byte 40 to the end (180 bytes for a 220-byte block), and
// sits in the header at offset 16. A test that edits the body calls this to keep the block valid.
void FixChecksum(Block& b) { PutWord(b, 16, CfgChecksum(static_cast<std::uint32_t>(b.size() - 40), b.data() + 40)); }

// The 0xEE fill makes any byte that GetCfg leaves unwritten visible in comparisons.
Block GetBlock(TZqxxxDcDevice& d) {
  Block b(static_cast<std::size_t>(d.GetCfgBlockSize()), 0xEE);
  d.GetCfg(b.data());
  return b;
}

// The header is 8 magic bytes, then model, revision, checksum, body size (180) and header size
// (40) as words from offset 8, with bytes 28–39 zero.
TEST(DcCfgBlock, LaysOutHeaderAndRecord) {
  TRecordingCam d;
  SetDistinctLiveValues(d);
  // Puts a non-fill byte in the second pad byte after DspOperation. That is body offset 110 (108 +
  // 2), and the block must carry it unchanged.
  d.DcSettings.DspOperationRest[1] = 0x33;
  const Block b = GetBlock(d);
  ASSERT_EQ(b.size(), 220u);
  EXPECT_EQ(std::memcmp(b.data(), "ZQxxxCFG", 8), 0);
  EXPECT_EQ(Word(b, 8), static_cast<std::uint32_t>(kModel));
  EXPECT_EQ(Word(b, 12), static_cast<std::uint32_t>(kRevision));
  EXPECT_EQ(Word(b, 16), CfgChecksum(180, b.data() + 40));
  EXPECT_EQ(Word(b, 20), 180u);
  EXPECT_EQ(Word(b, 24), 40u);
  for (int i = 28; i < 40; ++i) EXPECT_EQ(b[i], 0) << i;
  // A few body slots at their stored offsets.
  EXPECT_EQ(Word(b, 40 + 8), 103u);
  EXPECT_EQ(Word(b, 40 + 32), 0u);  // Gain2X
  float shutter;
  std::memcpy(&shutter, b.data() + 40 + 64, 4);
  EXPECT_EQ(shutter, 1.0f / 3.0f);
  EXPECT_EQ(b[40 + 108], 9);
  EXPECT_EQ(b[40 + 110], 0x33);  // carried through unchanged
  EXPECT_EQ(Word(b, 40 + 160), 3u);
  // A null buffer is ignored and must not crash.
  d.GetCfg(nullptr);  // ignored
}

// The block carries the full live state to a device that never had it set.
TEST(DcCfgBlock, RoundTripReachesAnotherDevice) {
  TRecordingCam a;
  SetDistinctLiveValues(a);
  const Block b = GetBlock(a);
  TRecordingCam other;
  ASSERT_TRUE(other.SetCfg(b.data()));
  EXPECT_EQ(LiveState(other), LiveState(a));
  // SetCfg, unlike LoadCfg, ends with exactly one change notice, placed after every setter.
  EXPECT_EQ(other.Calls.back(), "OnChange self");
  EXPECT_EQ(std::count(other.Calls.begin(), other.Calls.end(), "OnChange self"), 1);
  // And back out unchanged, the bytes nobody writes included.
  EXPECT_EQ(GetBlock(other), b);
}

// Starting the block one byte past an allocation gives it an odd address, so SetCfg must read its
// words without assuming alignment.
TEST(DcCfgBlock, UnalignedBlockIsAccepted) {
  TRecordingCam a;
  SetDistinctLiveValues(a);
  const Block b = GetBlock(a);
  Block shifted(b.size() + 1);
  std::memcpy(shifted.data() + 1, b.data(), b.size());
  TRecordingCam other;
  EXPECT_TRUE(other.SetCfg(shifted.data() + 1));
  EXPECT_EQ(LiveState(other), LiveState(a));
}

TEST(DcCfgBlock, HeaderSizeWordIsNotCompared) {
  TRecordingCam a;
  Block b = GetBlock(a);
  // The checksum covers only the body, so zeroing the header-size word leaves the block otherwise
  // valid. Acceptance shows this word is not checked.
  PutWord(b, 24, 0);
  EXPECT_TRUE(TRecordingCam().SetCfg(b.data()));
}

// Each case spoils one part of a good block. Refusal must leave the board, the record and the
// change notice untouched.
TEST(DcCfgBlock, RefusedBlocksChangeNothing) {
  TRecordingCam source;
  SetDistinctLiveValues(source);
  const Block good = GetBlock(source);
  struct Case {
    const char* name;
    std::function<void(Block&)> spoil;
  };
  const Case cases[] = {
      {"magic", [](Block& b) { b[2] = 'X'; }},
      {"model, checksum right", [](Block& b) { PutWord(b, 8, kModel + 1); }},
      {"revision, checksum right", [](Block& b) { PutWord(b, 12, kRevision - 1); }},
      {"body size of the base body", [](Block& b) { PutWord(b, 20, 800); }},
      {"body size of the six-camera body", [](Block& b) { PutWord(b, 20, 448); }},
      {"checksum", [](Block& b) { PutWord(b, 16, Word(b, 16) ^ 0x100); }},
      {"body byte", [](Block& b) { b[40 + 64] ^= 0x01; }},
      {"last body byte", [](Block& b) { b[219] ^= 0x80; }},
  };
  for (const Case& c : cases) {
    Block b = good;
    c.spoil(b);
    TRecordingCam d;
    // A record value set outside the block. Seeing it unchanged shows that a refused block never
    // reaches DcSettings.
    d.DcSettings.Threshold = 4242;
    const Live before = LiveState(d);
    EXPECT_FALSE(d.SetCfg(b.data())) << c.name;
    EXPECT_TRUE(d.Calls.empty()) << c.name;  // no setter, no OnChange
    EXPECT_EQ(LiveState(d), before) << c.name;
    EXPECT_EQ(d.DcSettings.Threshold, 4242) << c.name;
  }
  TRecordingCam d;
  // A null block is refused without any call.
  EXPECT_FALSE(d.SetCfg(nullptr));
  EXPECT_TRUE(d.Calls.empty());
}

TEST(DcCfgBlock, FloatsThatAreNoNumbersDoNotBecomeTheExposure) {
  // The base class itself, with model and revision set so that the block's header matches it.
  TZqxxxDcDevice d;
  d.DeviceInfo.Model = kModel;
  d.DeviceInfo.Revision = kRevision;
  ASSERT_TRUE(d.SetShutter(0.02f));
  Block b = GetBlock(d);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::memcpy(b.data() + 40 + 64, &nan, 4);
  // NaN is written into the shutter slot and the checksum is recomputed, so the block passes every
  // check and only the setter can reject the value.
  FixChecksum(b);
  EXPECT_TRUE(d.SetCfg(b.data()));  // a valid block: applied as far as the board allows
  // The base SetShutter refuses non-finite values (see the shutter test below), so the earlier
  // 0.02 stays.
  EXPECT_EQ(d.Shutter(), 0.02f);
}

// --- INI file --------------------------------------------------------------------------------

class DcIniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own file in a fresh temporary directory, so tests do not share INI state.
    dir_ = test::MakeTempDir("zqcam-");
    file_ = (dir_ / "zqcamera.ini").string();
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps teardown from throwing if removal fails.
    fs::remove_all(dir_, ec);
  }
  std::string ReadText() const {
    // Binary mode keeps the CR characters, so tests can check which line ends the code wrote.
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void WriteText(const std::string& text) const {
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // "Key=Value" lines of one section, in file order.
  std::vector<std::pair<std::string, std::string>> Section(const std::string& name) const {
    // Lines are read with CR stripped. A line starting with '[' opens a section, which counts only
    // on an exact name match. Keys and values are not trimmed. A key repeated in the section shows
    // up twice.
    std::vector<std::pair<std::string, std::string>> keys;
    std::istringstream in(ReadText());
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line.front() == '[') {
        inside = line == "[" + name + "]";
        continue;
      }
      const std::size_t eq = line.find('=');
      if (inside && eq != std::string::npos) keys.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return keys;
  }
  TRecordingCam& Device(TRecordingCam& d) const {
    // Points the device at the test's temporary file instead of the library's default.
    d.SetSettingsFileName(file_);
    return d;
  }

  fs::path dir_;
  std::string file_;
};

TEST_F(DcIniTest, SaveWritesTheKeysInOrderUnderTheDeviceName) {
  TRecordingCam d;
  Device(d);
  SetDistinctLiveValues(d);
  d.SetShutter(0.25f);
  // SaveCfg answers 0 on success; the unwritable-file test shows 1 on failure.
  ASSERT_EQ(d.SaveCfg(), 0);
  const auto keys = Section(kDeviceName);
  ASSERT_EQ(keys.size(), std::size(kStoredFormat));
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i].first, kStoredFormat[i].key) << i;
  // Index 16 is Shutter in the stored order. 0.25 must be written in its short form.
  EXPECT_EQ(keys[16], (std::pair<std::string, std::string>{"Shutter", "0.25"}));
  EXPECT_EQ(keys[3].second, "-104");   // Contrast_Y
  EXPECT_EQ(keys[8].second, "0");      // Gain2X
  // The byte is written as its numeric value (9), not as a character.
  EXPECT_EQ(keys[27].second, "9");     // DspOperation as the byte's value
}

TEST_F(DcIniTest, RoundTripReachesAnotherDevice) {
  TRecordingCam a;
  Device(a);
  SetDistinctLiveValues(a);
  ASSERT_EQ(a.SaveCfg(), 0);
  TRecordingCam b;
  Device(b);
  ASSERT_EQ(b.LoadCfg(), 0);
  EXPECT_EQ(LiveState(b), LiveState(a));
  // Loading applies without the change notice.
  EXPECT_EQ(std::count(b.Calls.begin(), b.Calls.end(), "OnChange self"), 0);
}

TEST_F(DcIniTest, SectionsOfOtherDevicesAreLeftAlone) {
  WriteText("; kept\r\n[PCI_Configuration]\r\nLatencyTimerValue=64\r\n[OTHER]\r\nShutter=9\r\n");
  TRecordingCam d;
  Device(d);
  d.SetShutter(0.5f);
  ASSERT_EQ(d.SaveCfg(), 0);
  const std::string text = ReadText();
  // rfind with position 0 only matches at the start. The foreign lines, CRLF ends included, must
  // open the file unchanged.
  EXPECT_EQ(text.rfind("; kept\r\n[PCI_Configuration]\r\nLatencyTimerValue=64\r\n[OTHER]\r\nShutter=9\r\n", 0), 0u);
  // The new section holds exactly the 45 stored keys.
  EXPECT_EQ(Section(kDeviceName).size(), 45u);
}

TEST_F(DcIniTest, LoadWithoutAFileReappliesTheCurrentSettings) {
  TRecordingCam d;
  Device(d);
  SetDistinctLiveValues(d);
  const Live before = LiveState(d);
  // With no file, LoadCfg answers 1 and creates none, yet still reapplies the record.
  EXPECT_EQ(d.LoadCfg(), 1);
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(LiveState(d), before);
  // 38 is the number of setter calls in ApplySettings' expected order.
  EXPECT_EQ(d.Calls.size(), 38u);  // every setter of ApplySettings ran
}

TEST_F(DcIniTest, MissingOrUnreadableValuesKeepTheCurrentOnes) {
  TRecordingCam d;
  Device(d);
  SetDistinctLiveValues(d);
  // Only three values are readable: a key with spaces around '=', a decimal comma (0,75 read as
  // 0.75) and an exponent. The text, the empty value, the out-of-range byte, the value beyond
  // int32 and "nan" each keep the value already there.
  WriteText(std::string("[") + kDeviceName +
            "]\nGain1X = 7\nShutter=0,75\nShutterDelay2=1e-3\nPhase2=abc\nMarkerY=\nDspOperation=300\n"
            "DspWeight=99999999999\nShutterDelay3=nan\n");
  Live expected = LiveState(d);
  // Starts from the current state and changes only the three entries the file can set.
  auto set = [&](const char* name, double v) {
    for (auto& e : expected)
      if (e.first == name) e.second = v;
  };
  set("GainX", 7);
  set("Shutter", 0.75f);
  set("ShutterDelay2", 1e-3f);
  ASSERT_EQ(d.LoadCfg(), 0);
  EXPECT_EQ(LiveState(d), expected);
}

TEST_F(DcIniTest, DspOperationKeepsOnlyByteValues) {
  struct Case {
    const char* text;
    int expected;
  };
  // 0, 255 and 12 are taken as they are. 256, -1 and the text fall outside a byte or are
  // unreadable, so the 9 set beforehand stays.
  const Case cases[] = {{"0", 0}, {"255", 255}, {"12", 12}, {"256", 9}, {"-1", 9}, {"265", 9}, {"x", 9}};
  for (const Case& c : cases) {
    WriteText(std::string("[") + kDeviceName + "]\r\nDspOperation=" + c.text + "\r\n");
    TRecordingCam d;
    Device(d);
    // Sets the value that an unreadable entry must leave in place.
    d.SetDspOperation(9);
    ASSERT_EQ(d.LoadCfg(), 0);
    EXPECT_EQ(d.DspOperation, c.expected) << c.text;
  }
}

TEST_F(DcIniTest, SaveWritesTheFileOnce) {
  WriteText("; kept\n[" + std::string(kDeviceName) + "]\nShutter=9\nForeign=1\n[OTHER]\nA=1");
  TRecordingCam d;
  Device(d);
  SetDistinctLiveValues(d);
  // Counts whole-file writes, so saving 45 keys must write the file once, not once per key.
  const std::uint32_t before = TIniFile::FileWrites();
  ASSERT_EQ(d.SaveCfg(), 0);
  EXPECT_EQ(TIniFile::FileWrites(), before + 1);
  // The stored keys follow the foreign one in the device's section; the rest
  // of the file keeps its LF line ends and its last line.
  const std::string text = ReadText();
  // The file had LF ends and keeps them; saving adds no CR.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // The last line, which has no newline, comes back unchanged.
  EXPECT_EQ(text.substr(text.size() - 12), "\n[OTHER]\nA=1");
  const auto keys = Section(kDeviceName);
  // 46 is the 45 stored keys plus the foreign one. Shutter keeps its existing place and is not
  // written a second time.
  ASSERT_EQ(keys.size(), 46u);
  EXPECT_EQ(keys[1].first, "Foreign");
  EXPECT_EQ(keys[0].first, "Shutter");
  // New keys are added after those already in the section, so Brightness follows Foreign.
  EXPECT_EQ(keys[2].first, kStoredFormat[0].key);
}

TEST_F(DcIniTest, LoadReadsTheFileOnceAndWritesNothing) {
  TRecordingCam saved;
  Device(saved);
  SetDistinctLiveValues(saved);
  ASSERT_EQ(saved.SaveCfg(), 0);
  const std::string before = ReadText();
  TRecordingCam d;
  Device(d);
  const std::uint32_t reads = TIniFile::FileReads();
  const std::uint32_t writes = TIniFile::FileWrites();
  ASSERT_EQ(d.LoadCfg(), 0);
  // Exactly one file read for all 45 keys, and no write.
  EXPECT_EQ(TIniFile::FileReads(), reads + 1);
  EXPECT_EQ(TIniFile::FileWrites(), writes);
  EXPECT_EQ(ReadText(), before);
  EXPECT_EQ(d.Shutter(), saved.Shutter());
}

TEST_F(DcIniTest, SaveReportsAFileThatCannotBeWritten) {
  TRecordingCam d;
  // The directory in this path does not exist.
  d.SetSettingsFileName((dir_ / "missing-dir" / "zqcamera.ini").string());
  EXPECT_EQ(d.SaveCfg(), 1);
  // Saving must not create the missing directory.
  EXPECT_FALSE(fs::exists(dir_ / "missing-dir"));
  // Loading from the same path fails as well and answers 1.
  EXPECT_EQ(d.LoadCfg(), 1);
}

TEST_F(DcIniTest, SectionIsTheDeviceNameUpToSixteenCharacters) {
  TRecordingCam d;
  Device(d);
  // Sixteen characters with no NUL: the section must use all sixteen.
  std::memcpy(d.DeviceInfo.DeviceName, "ABCDEFGHIJKLMNOP", 16);  // no NUL inside the field
  // A letter placed in KernelName must not join the section name.
  d.DeviceInfo.KernelName[0] = 'Q';
  d.SetShutter(0.125f);
  ASSERT_EQ(d.SaveCfg(), 0);
  EXPECT_EQ(Section("ABCDEFGHIJKLMNOP").size(), 45u);
}

TEST(DcIni, LibraryFileUnlessOneIsSet) {
  TZqxxxDcDevice d;
  // Without a name of its own, a device uses the library's INI file name.
  EXPECT_EQ(d.SettingsFileName(), IniFileName());
  d.SetSettingsFileName("/somewhere/else.ini");
  EXPECT_EQ(d.SettingsFileName(), "/somewhere/else.ini");
}

// --- The description mechanism on a record with per-camera arrays ------------------------------

struct TTwoCameras {
  // Two cameras' values live in two-entry arrays. Rest is described by no key, so reads must leave
  // it alone.
  std::int32_t Gain[2];
  std::uint8_t Mode[2];
  std::uint8_t Rest[2];
  float Exposure;
  TShortString Program;
};
// The per-camera keys. An index argument picks which array entry a section reads or writes.
constexpr TSettingsField kCameraKeys[] = {
    ZQ_SETTINGS_FIELD(TTwoCameras, Gain),
    ZQ_SETTINGS_FIELD(TTwoCameras, Mode),
};
constexpr TSettingsField kCommonKeys[] = {
    ZQ_SETTINGS_FIELD(TTwoCameras, Exposure),
    ZQ_SETTINGS_FIELD(TTwoCameras, Program),
};
// Checked at compile time: the fields fit inside the record.
static_assert(FieldsFitRecord(kCameraKeys, sizeof(TTwoCameras)) && FieldsFitRecord(kCommonKeys, sizeof(TTwoCameras)));
// A covers offsets 0–7 as two 4-byte entries, so B at offset 4 overlaps it and the table is
// refused.
constexpr TSettingsField kOverlapping[] = {{"A", 0, TFieldKind::Int32, 4, 2}, {"B", 4, TFieldKind::Byte, 1, 1}};
static_assert(!FieldsFitRecord(kOverlapping, 16));
// Mode starts at offset 8 and spans 2 bytes to offset 10, which does not fit in 9 bytes.
static_assert(!FieldsFitRecord(kCameraKeys, 9));

TEST_F(DcIniTest, ArrayFieldsGiveOneEntryPerSection) {
  // Mode follows the two 4-byte Gains at offset 8, with one byte per entry and two entries.
  static_assert(kCameraKeys[1].Offset == 8 && kCameraKeys[1].Size == 1 && kCameraKeys[1].Count == 2);
  TTwoCameras rec{};
  rec.Gain[0] = 10, rec.Gain[1] = 20, rec.Mode[0] = 1, rec.Mode[1] = 2, rec.Exposure = 0.5f;
  rec.Program.Assign("console.exe");
  TIniFile ini(file_);
  // Entry 0 goes to the first channel section, entry 1 to the second.
  ASSERT_TRUE(WriteFieldsIni(ini, "DEV\\CHANEL1", kCameraKeys, &rec, 0));
  ASSERT_TRUE(WriteFieldsIni(ini, "DEV\\CHANEL2", kCameraKeys, &rec, 1));
  ASSERT_TRUE(WriteFieldsIni(ini, "DEV\\COMMON", kCommonKeys, &rec));
  EXPECT_EQ(Section("DEV\\CHANEL2"), (std::vector<std::pair<std::string, std::string>>{{"Gain", "20"}, {"Mode", "2"}}));
  EXPECT_EQ(Section("DEV\\COMMON"),
            (std::vector<std::pair<std::string, std::string>>{{"Exposure", "0.5"}, {"Program", "console.exe"}}));

  TTwoCameras back{};
  back.Rest[0] = 0x77;
  // Reading in reverse order shows that the index, not the order of calls, decides which entry a
  // section fills.
  ReadFieldsIni(ini, "DEV\\CHANEL2", kCameraKeys, &back, 1);
  ReadFieldsIni(ini, "DEV\\CHANEL1", kCameraKeys, &back, 0);
  ReadFieldsIni(ini, "DEV\\COMMON", kCommonKeys, &back);
  EXPECT_EQ(back.Gain[0], 10);
  EXPECT_EQ(back.Gain[1], 20);
  EXPECT_EQ(back.Mode[0], 1);
  EXPECT_EQ(back.Mode[1], 2);
  // The undescribed byte keeps its value through all three reads.
  EXPECT_EQ(back.Rest[0], 0x77);
  EXPECT_EQ(back.Exposure, 0.5f);
  EXPECT_EQ(back.Program.Str(), "console.exe");
  // An entry beyond the arrays reads and writes nothing.
  TTwoCameras untouched = back;
  // Index 2 is past both arrays, so the record must stay byte for byte as it was.
  ReadFieldsIni(ini, "DEV\\CHANEL1", kCameraKeys, &untouched, 2);
  EXPECT_EQ(std::memcmp(&untouched, &back, sizeof back), 0);
}

TEST_F(DcIniTest, ShortStringsAreCutTo255Characters) {
  // A 300-character value, more than a short string holds.
  WriteText("[S]\nProgram=" + std::string(300, 'p') + "\n");
  TTwoCameras rec{};
  rec.Program.Assign("old");
  ReadFieldsIni(TIniFile(file_), "S", kCommonKeys, &rec);
  // The value is cut to 255 characters and the length byte says so.
  EXPECT_EQ(rec.Program.Length, 255);
  EXPECT_EQ(rec.Program.Str(), std::string(255, 'p'));
}

TEST(DeviceSectionName, StopsAtNulOrSixteen) {
  TDeviceInfo info{};
  EXPECT_EQ(DeviceSection(info), "");
  // The name stops at the embedded NUL, and the bytes after it are ignored.
  std::memcpy(info.DeviceName, "ZQ6400DC\0junk", 13);
  EXPECT_EQ(DeviceSection(info), "ZQ6400DC");
  std::memcpy(info.DeviceName, "0123456789ABCDEF", 16);
  // The name fills all 16 bytes, so a letter in KernelName must not extend it.
  info.KernelName[0] = 'K';
  EXPECT_EQ(DeviceSection(info), "0123456789ABCDEF");
}

// --- Base behaviour of the camera operations ---------------------------------------------------

TEST(DcBase, SettersOfMissingFeaturesKeepTheNeutralValue) {
  // Each case is one feature: its setter, how to read its field, and the value the base class
  // keeps.
  struct Case {
    const char* name;
    std::function<bool(TZqxxxDcDevice&, std::int32_t)> set;
    std::function<std::int32_t(const TZqxxxDcDevice&)> get;
    std::int32_t neutral;
  };
  const Case cases[] = {
      {"ContrastX", [](auto& d, auto v) { return d.SetContrastX(v); }, [](auto& d) { return d.ContrastX; }, 0},
      {"ContrastY", [](auto& d, auto v) { return d.SetContrastY(v); }, [](auto& d) { return d.ContrastY; }, 0},
      {"GainX", [](auto& d, auto v) { return d.SetGainX(v); }, [](auto& d) { return d.GainX; }, 0},
      {"GainY", [](auto& d, auto v) { return d.SetGainY(v); }, [](auto& d) { return d.GainY; }, 0},
      {"OffsetX", [](auto& d, auto v) { return d.SetOffsetX(v); }, [](auto& d) { return d.OffsetX; }, 0},
      {"OffsetY", [](auto& d, auto v) { return d.SetOffsetY(v); }, [](auto& d) { return d.OffsetY; }, 0},
      {"ClockDivider", [](auto& d, auto v) { return d.SetClockDivider(v); }, [](auto& d) { return d.ClockDivider; },
       1},
      {"Phase1", [](auto& d, auto v) { return d.SetPhase1(v); }, [](auto& d) { return d.Phase1; }, 0},
      {"Phase2", [](auto& d, auto v) { return d.SetPhase2(v); }, [](auto& d) { return d.Phase2; }, 0},
      {"Phase3", [](auto& d, auto v) { return d.SetPhase3(v); }, [](auto& d) { return d.Phase3; }, 0},
      {"Phase4", [](auto& d, auto v) { return d.SetPhase4(v); }, [](auto& d) { return d.Phase4; }, 0},
      {"TestMode", [](auto& d, auto v) { return d.SetTestMode(v); }, [](auto& d) { return d.TestMode; }, 0},
      {"ShutterMode", [](auto& d, auto v) { return d.SetShutterMode(v); }, [](auto& d) { return d.ShutterMode; }, 0},
      {"FrameFactor", [](auto& d, auto v) { return d.SetFrameFactor(v); }, [](auto& d) { return d.FrameFactor; }, 0},
      {"AmplLevel", [](auto& d, auto v) { return d.SetAmplLevel(v); }, [](auto& d) { return d.AmplLevel; }, 0},
      {"SyncOffset", [](auto& d, auto v) { return d.SetSyncOffset(v); }, [](auto& d) { return d.SyncOffset; }, 0},
      {"Threshold", [](auto& d, auto v) { return d.SetThreshold(v); }, [](auto& d) { return d.Threshold; }, 0},
      {"LensMode", [](auto& d, auto v) { return d.SetLensMode(v); }, [](auto& d) { return d.LensMode; }, 0},
  };
  for (const Case& c : cases) {
    TZqxxxDcDevice d;
    // Only the neutral value is accepted (1 for ClockDivider, 0 for the rest), and the field stays
    // neutral after every call, accepted or not.
    for (const std::int32_t v : {7, -1, 2, c.neutral}) {
      EXPECT_EQ(c.set(d, v), v == c.neutral) << c.name << " " << v;
      EXPECT_EQ(c.get(d), c.neutral) << c.name << " " << v;
    }
  }
}

TEST(DcBase, ShutterDelaysStoreZeroAndAcceptOnlyZero) {
  const std::function<bool(TZqxxxDcDevice&, float)> setters[] = {
      [](auto& d, float v) { return d.SetShutterDelay1(v); }, [](auto& d, float v) { return d.SetShutterDelay2(v); },
      [](auto& d, float v) { return d.SetShutterDelay3(v); }, [](auto& d, float v) { return d.SetShutterDelay4(v); }};
  for (const auto& set : setters) {
    TZqxxxDcDevice d;
    // Any nonzero delay and NaN are refused.
    EXPECT_FALSE(set(d, 0.5f));
    EXPECT_FALSE(set(d, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_TRUE(set(d, 0.0f));
    // -0.0f compares equal to zero and is accepted.
    EXPECT_TRUE(set(d, -0.0f));
    // All four delays stay zero, whichever setter ran.
    EXPECT_EQ(d.ShutterDelay1 + d.ShutterDelay2 + d.ShutterDelay3 + d.ShutterDelay4, 0.0f);
  }
}

TEST(DcBase, ShutterKeepsFiniteValuesOnly) {
  TZqxxxDcDevice d;
  EXPECT_TRUE(d.SetShutter(0.125f));
  EXPECT_EQ(d.Shutter(), 0.125f);
  // The base accepts any finite exposure, negative included.
  EXPECT_TRUE(d.SetShutter(-1.0f));  // the boards judge the range
  EXPECT_EQ(d.Shutter(), -1.0f);
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
    // NaN and both infinities are refused, and the last accepted value stays.
    EXPECT_FALSE(d.SetShutter(bad));
    EXPECT_EQ(d.Shutter(), -1.0f);
  }
}

TEST(DcBase, MarkerAndThresholds) {
  TZqxxxDcDevice d;
  d.MarkerX = 5, d.MarkerY = 6, d.MarkerShowMode = 7;
  // The base accepts only an all-zero marker position and mode.
  EXPECT_FALSE(d.SetMarkerPos(1, 0, 0));
  EXPECT_FALSE(d.SetMarkerPos(0, 0, 1));
  EXPECT_TRUE(d.SetMarkerPos(0, 0, 0));
  std::int32_t x = 9, y = 9, m = 9;
  d.MarkerX = 1;
  d.SetMarkerPos(0, 3, 0);
  // MarkerX was set to 1 before a refused call, yet all three come back 0.
  d.GetMarkerPos(x, y, m);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(m, 0);

  d.AmplLevel = 40, d.Threshold = 50;
  std::int32_t level = 0, count = 0;
  // The thresholds are read from AmplLevel and Threshold.
  EXPECT_TRUE(d.GetThresholds(level, count));
  EXPECT_EQ(level, 40);
  EXPECT_EQ(count, 50);
  EXPECT_TRUE(d.SetThresholds(0, 0));
  // Only a zero level is accepted.
  EXPECT_FALSE(d.SetThresholds(3, 0));
  EXPECT_EQ(d.GetPixelsCount(), 0);
  EXPECT_EQ(d.InServiceInfo(1, 2), 0);
  EXPECT_EQ(d.OutServiceInfo(1, 2), 0);
  // The base answers zero for the counts and the service info, and 1 for the matrix timings.
  EXPECT_EQ(d.GetMatrixTimings(1, 2, 3, 4, 5, 6, 7), 1);
  EXPECT_EQ(d.GetCfgBlockSize(), 220);
}

TEST(DcBase, SetThresholdsSetsTheThresholdEvenWhenTheLevelFails) {
  TRecordingCam d;
  d.AmplLevelResult = false;
  // The level setter reports failure, yet the threshold setter still runs after it and the result
  // is false.
  EXPECT_FALSE(d.SetThresholds(300, 25));
  EXPECT_EQ(d.Calls, (std::vector<std::string>{"SetAmplLevel 300", "SetThreshold 25"}));
  EXPECT_EQ(d.Threshold, 25);
  d.AmplLevelResult = true;
  EXPECT_TRUE(d.SetThresholds(1, 2));
}

// --- Busy wait ------------------------------------------------------------------------------------

class DelayTest : public ::testing::Test {
 protected:
  // Replaces the real clock with one the test steps by hand, and restores the real one afterwards.
  void SetUp() override { platform::testing::UseManualClock(true, 1000); }
  void TearDown() override { platform::testing::UseManualClock(false); }
};

TEST_F(DelayTest, WaitsTheTicksOfTheRate) {
  // The manual clock runs 1e9 ticks a second and each callback steps it 1 ms.
  struct Case {
    double cpuFreq;
    std::uint32_t microseconds;
    int calls;
  };
  // The device's rate turns microseconds into ticks: at 2e9 ticks/s, 1500 µs is 3e6 ticks. Each 1
  // ms step adds 1e6 ticks, so three steps. A zero, negative, NaN or infinite rate means no wait,
  // and the callback still runs once.
  const Case cases[] = {
      {1e9, 3000, 3},  // 3e6 ticks: three steps
      {1e9, 2500, 3},  // 2.5e6 ticks: the third step passes the end
      {2e9, 1500, 3},
      {1e9, 1, 1},     // less than one step: the callback still runs once
      {1e9, 0, 1},
      {0.0, 5000, 1},  // never measured: no wait
      {-1e9, 5000, 1},
      {std::numeric_limits<double>::quiet_NaN(), 5000, 1},
      {std::numeric_limits<double>::infinity(), 5000, 1},
  };
  for (const Case& c : cases) {
    TZqxxxDcDevice d;
    d.CpuFreq = c.cpuFreq;
    int calls = 0;
    // The callback runs on each pass of the wait loop; here it steps the clock 1 ms.
    d.DelayMicroseconds(c.microseconds, [&] {
      ++calls;
      platform::testing::AdvanceClock(1);
    });
    EXPECT_EQ(calls, c.calls) << c.cpuFreq << " " << c.microseconds;
  }
}

TEST_F(DelayTest, EndsWithoutACallbackUnderTheManualClock) {
  TZqxxxDcDevice d;
  d.CpuFreq = 1e9;
  const std::uint64_t start = ReadTsc();
  // With no callback to step the clock, the wait must still end under the manual clock.
  d.DelayMicroseconds(4000);
  // At 1e9 ticks/s, 4000 µs is 4e6 ticks, so at least that many must have passed.
  EXPECT_GE(ReadTsc() - start, 4'000'000u);
}

}  // namespace
}  // namespace zq
