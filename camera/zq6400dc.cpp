#include "camera/zq6400dc.h"

#include <algorithm>
#include <limits>

#include "core/cfgblock.h"
#include "core/inifile.h"
#include "core/tvsignal.h"
#include "core/zq5xxunit.h"
#include "platform/platform.h"

namespace zq {

namespace {

// Blanks as a text file's integer reader skips them: every control
// character and the space.
bool IsBlank(char C) { return static_cast<unsigned char>(C) <= ' '; }

}  // namespace

// --- Contrast table file -----------------------------------------------------------------------

bool ParseContrastTable(std::string_view Text, TContrastTable& Table) {
  std::size_t p = 0;
  const std::size_t n = Text.size();
  // An integer after any blanks (line ends among them), ending at a blank or
  // the end of the text.
  auto readInt = [&](std::int64_t& Value) {
    while (p < n && IsBlank(Text[p])) ++p;
    bool negative = false;
    if (p < n && (Text[p] == '+' || Text[p] == '-')) negative = Text[p++] == '-';
    const std::size_t first = p;
    std::int64_t v = 0;
    while (p < n && Text[p] >= '0' && Text[p] <= '9') {
      v = v * 10 + (Text[p++] - '0');
      if (v > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return false;
    }
    if (p == first || (p < n && !IsBlank(Text[p]))) return false;
    Value = negative ? -v : v;
    return Value >= std::numeric_limits<std::int32_t>::min() && Value <= std::numeric_limits<std::int32_t>::max();
  };
  TContrastTable table{};
  for (std::uint16_t& entry : table) {
    std::int64_t index = 0;
    std::int64_t value = 0;
    if (!readInt(index) || !readInt(value)) return false;
    entry = static_cast<std::uint16_t>(value);  // kept in 16 bits
    while (p < n && Text[p] != '\n') ++p;
    if (p < n) ++p;
  }
  Table = table;
  return true;
}

TContrastTable LoadContrastTable(const std::string& Path) {
  TContrastTable table = TZq6400Device::ComputedContrastTable();
  // Read as the settings files are: a FIFO, a device or a huge file at the
  // name neither blocks nor fills the memory. A file that cannot be read as
  // the table leaves the computed one.
  std::string text;
  if (TIniFile::ReadFile(Path, text) == TIniFile::TFileRead::Read) ParseContrastTable(text, table);
  return table;
}

// --- Construction -------------------------------------------------------------------------------------

TZq6400dcDevice::TZq6400dcDevice() : TZq6400dcDevice(kZq6400dcBuild) {}

TZq6400dcDevice::TZq6400dcDevice(const TZq6400Build& Build) : TZq6400Device(Build) {
  ContrastTable = LoadContrastTable(platform::ProgramFolder() + kContrastTableFile);
}

TZq6400dcDevice::~TZq6400dcDevice() { TearDown(); }

// --- Setters ---------------------------------------------------------------------------------------------

bool TZq6400dcDevice::SetMirrorMode(std::uint8_t Mode) {
  // Horizontal only in the flags; the vertical mirror is the line order.
  MirrorMode = Mode & 3;
  InverseOrderLines = (Mode & 2) != 0;
  ChangeFlags(kFlagMirrorX, (Mode & 1) != 0 ? kFlagMirrorX : 0);
  PublishShape();
  return true;
}

std::uint32_t TZq6400dcDevice::BoardDspCode(std::uint8_t Op) const {
  // The board has no operation 10.
  return Op == 10 ? 0 : DspCodeOf(Op);
}

bool TZq6400dcDevice::SetShutter(float Seconds) {
  // From 32 lines to 10 s; a shorter exposure is raised to 32 lines and
  // reported as not taken.
  const double line = LineTime();
  const bool taken = ProgramShutter(Seconds, static_cast<float>(32 * line), 10.0f, !FReportTimeouts.load(kRelaxed), 0,
                                    NotedFrameTime());
  QueueReg(ShadowReg(kRegExposure), kRegExposure);
  return taken;
}

bool TZq6400dcDevice::SetFrameFactor(std::int32_t Value) {
  if (Value < 0 || Value > 1) return false;
  StoreFrameFactor(Value);
  return true;
}

bool TZq6400dcDevice::SetAmplLevel(std::int32_t Value) { return TZqxxxDcDevice::SetAmplLevel(Value); }
bool TZq6400dcDevice::SetSyncOffset(std::int32_t Value) { return TZqxxxDcDevice::SetSyncOffset(Value); }
bool TZq6400dcDevice::SetThreshold(std::int32_t Value) { return TZqxxxDcDevice::SetThreshold(Value); }
bool TZq6400dcDevice::SetThresholds(std::int32_t, std::int32_t) { return false; }
bool TZq6400dcDevice::GetThresholds(std::int32_t&, std::int32_t&) { return false; }
std::int32_t TZq6400dcDevice::GetPixelsCount() { return 0; }

// --- Windows, capture and ports ---------------------------------------------------------------------------

// No strobe window on this board.
void TZq6400dcDevice::LoadStrobeTiming() {}
// The geometry goes to the input signal and the capture window only: the
// board has no strobe window.
void TZq6400dcDevice::ApplyInWindow(TWindowChange What) {
  const TTvSignal strobe = StbWindow;
  TZq6400Device::ApplyInWindow(What);
  StbWindow = strobe;
}

void TZq6400dcDevice::ApplyStrobeWindow(TWindowChange) {}

bool TZq6400dcDevice::CaptureFrame(void* Dest, std::uint8_t Reserved) {
  const bool result = TZq6400Device::CaptureFrame(Dest, Reserved);
  OutReg(kPortAfterCopy, kRegPort);
  return result;
}

std::uint32_t TZq6400dcDevice::WatchdogPeriodMs() {
  // Four frame times, whatever the exposure.
  return static_cast<std::uint32_t>(RoundHalfEven(NotedFrameTime() * 4000.0));
}

void TZq6400dcDevice::FrameDone() { OutReg(ShadowReg(kRegPort) & kPortFrameKept, kRegPort); }

// The board's lines are the kernel programs' alone.
bool TZq6400dcDevice::SetIoDirection(std::uint8_t Mask) { return TZqxxxDcDevice::SetIoDirection(Mask); }
bool TZq6400dcDevice::WaitPulse(std::int32_t Line, std::int32_t Level, std::int32_t Timeout, std::uint8_t Force,
                                TCaptureCallback Callback) {
  return TZqxxxDcDevice::WaitPulse(Line, Level, Timeout, Force, Callback);
}
void TZq6400dcDevice::OutPort(std::uint8_t Value) { TZqxxxDcDevice::OutPort(Value); }
std::int32_t TZq6400dcDevice::InPort() { return TZqxxxDcDevice::InPort(); }

// --- Settings record ---------------------------------------------------------------------------------------

std::int32_t TZq6400dcDevice::GetCfgBlockSize() {
  return static_cast<std::int32_t>(kCfgBlockSizeOf<TCompactDcSettings>);
}

void TZq6400dcDevice::RefreshCompact() {
  TCompactDcSettings& r = Compact;
  r.Brightness = Brightness;
  r.Contrast = Contrast;
  r.GainX = GainX;
  r.GainY = GainY;
  r.Reserved1 = r.Reserved2 = 0;
  r.OffsetX = OffsetX;
  r.OffsetY = OffsetY;
  r.TestMode = TestMode;
  r.ExternalSyncMode = ExternalSyncMode;
  r.ShutterMode = ShutterMode;
  r.MirrorMode = MirrorMode;
  r.Shutter = Shutter();
  r.ClockDivider = ClockDivider;
  r.Phase1 = Phase1;
  r.Phase2 = Phase2;
  r.Phase3 = Phase3;
  r.Phase4 = Phase4;
  r.PanelLeft = PanelLeft;
  r.PanelTop = PanelTop;
  r.InverseOrderLines = InverseOrderLines != 0 ? -1 : 0;
  r.AccumMethod = AccumMethod;
  r.AccumValue = AccumValue();
  r.DspOperation[0] = DspOperation;
  r.DspWeight = DspWeight;
  r.FrameFactor = FrameFactor;
}

void TZq6400dcDevice::ApplyCompact() {
  const TCompactDcSettings r = Compact;
  SetGainX(r.GainX);
  SetGainY(r.GainY);
  SetOffsetX(r.OffsetX);
  SetOffsetY(r.OffsetY);
  SetContrast(r.Contrast);
  SetTestMode(r.TestMode);
  SetMirrorMode(static_cast<std::uint8_t>(r.MirrorMode));
  SetShutterMode(r.ShutterMode);
  SetShutter(r.Shutter);
  SetClockDivider(r.ClockDivider);
  SetExternalSyncMode(r.ExternalSyncMode);
  SetPhase1(r.Phase1);
  SetPhase2(r.Phase2);
  SetPhase3(r.Phase3);
  SetPhase4(r.Phase4);
  PanelLeft = r.PanelLeft;
  PanelTop = r.PanelTop;
  SetInverseOrderLines(r.InverseOrderLines != 0);
  SetAccumMethod(r.AccumMethod);
  SetAccumValue(r.AccumValue);
  SetDspOperation(r.DspOperation[0]);
  SetDspWeight(r.DspWeight);
  SetFrameFactor(r.FrameFactor);
  FlushRegs();
  SyncPanel();
}

void TZq6400dcDevice::GetCfg(void* Dest) {
  if (Dest == nullptr) return;
  RefreshCompact();
  TDeviceInfo info{};
  GetDeviceInfo(&info);
  WriteCfgBlock(Dest, Compact, info);
}

bool TZq6400dcDevice::SetCfg(const void* Src) {
  TDeviceInfo info{};
  GetDeviceInfo(&info);
  TCompactDcSettings r;
  if (!ReadCfgBlock(Src, r, info)) return false;
  Compact = r;
  ApplyCompact();
  return true;
}

bool TZq6400dcDevice::SetCfgDefault() {
  const TTvSignal signal = DefaultSignal;
  SetInSignal(signal);
  SetOutSignal(signal);
  SetContrast(128);
  SetGainX(0);
  SetGainY(0);
  SetOffsetX(0);
  SetOffsetY(0);
  SetTestMode(0);
  SetMirrorMode(0);
  SetClockDivider(1);
  SetShutter(TimeFrame());
  SetExternalSyncMode(0);
  PanelLeft = 0;
  PanelTop = 0;
  SetInverseOrderLines(0);
  SetAccumMethod(2);
  SetAccumValue(0);
  SetDspOperation(0);
  SetDspWeight(0);
  SetFrameFactor(0);
  return true;
}

}  // namespace zq
