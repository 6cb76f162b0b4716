#include "camera/zqxxxdcclass.h"

#include <array>
#include <cmath>
#include <limits>

#include "core/irqthread.h"
#include "core/pcisettings.h"
#include "core/tvsignal.h"
#include "platform/platform.h"

namespace zq {

namespace {

// A setter of a feature the board lacks: the field keeps its neutral value
// and the result says whether that is what was asked for.
template <class F, class V>
bool KeepNeutral(F& Field, V Value, F Neutral = F{}) {
  Field = Neutral;
  return Value == static_cast<V>(Neutral);
}

// The settings record's one section.
std::array<TIniSection, 1> DcSections(std::string_view Section) {
  return {{{std::string(Section), kDcSettingsFields}}};
}

}  // namespace

// --- Settings record and the INI file ------------------------------------------------

std::int32_t ReadSettingsIni(TIniFile& Ini, TDcSettings& Rec, std::string_view Section) {
  return ReadRecordIni(Ini, DcSections(Section), &Rec);
}

std::int32_t ReadSettingsIni(const std::string& FileName, TDcSettings& Rec, std::string_view Section) {
  return ReadRecordIni(FileName, DcSections(Section), &Rec);
}

std::int32_t WriteSettingsIni(const std::string& FileName, TDcSettings Rec, std::string_view Section) {
  return WriteRecordIni(FileName, DcSections(Section), &Rec);
}

std::int32_t ReadSettingsIni(TDcSettings& Rec, std::string_view Section) {
  return ReadSettingsIni(IniFileName(), Rec, Section);
}

std::int32_t WriteSettingsIni(TDcSettings Rec, std::string_view Section) {
  return WriteSettingsIni(IniFileName(), Rec, Section);
}

std::string TZqxxxDcDevice::SettingsFileName() const {
  return FSettingsFileName.empty() ? IniFileName() : FSettingsFileName;
}

// --- Control panel ------------------------------------------------------------------------

TZqxxxDcDevice::~TZqxxxDcDevice() {
  // The interrupt thread posts to the panel: it ends before the panel lets
  // go of this device (the boards have stopped it already in TearDown).
  if (InterruptThread) InterruptThread->Stop();
  // As for Destroy: no show under way takes this device any more.
  FRetired.store(true);
  if (std::shared_ptr<panel::TPanelPort> panel = Panel()) panel->Release(*this);
}

void TZqxxxDcDevice::AttachPanel(std::shared_ptr<panel::TPanelPort> Form) {
  {
    const std::lock_guard<std::mutex> lock(FPanelGuard);
    FPanel = std::move(Form);
  }
  OnChange = [](TZqxxxDcDevice* Sender) { Sender->SyncPanel(); };
  OnStrobeChange = nullptr;
}

std::shared_ptr<panel::TPanelPort> TZqxxxDcDevice::Panel() const {
  const std::lock_guard<std::mutex> lock(FPanelGuard);
  return FPanel;
}

void TZqxxxDcDevice::Retire() {
  // Marked before the panel is told, so that a show under way on the
  // window's thread either meets the mark or is closed by Release.
  FRetired.store(true);
  PanelCallback.store(nullptr);
  // The panel's handler goes before the form: an export still holding this
  // device (LoadCfg) must never call into a form it has let go.
  OnStrobeChange = nullptr;
  std::shared_ptr<panel::TPanelPort> panel;
  {
    const std::lock_guard<std::mutex> lock(FPanelGuard);
    panel.swap(FPanel);
  }
  if (!panel) return;
  panel->Release(*this);
  // Freed on its window's thread once no handler of it runs (FreeForm).
  panel.reset();
}

void TZqxxxDcDevice::SyncPanel() {
  FlushRegs();
  std::shared_ptr<panel::TPanelPort> panel = Panel();
  if (!panel) return;
  // The panel refills on its window's thread, which takes this lock for it.
  const TDeviceUnlock unlocked(ExportLock);
  panel->Sync(*this);
}

void TZqxxxDcDevice::PanelHidden() {
  if (const TPanelCallback callback = PanelCallback.load()) {
    const TDeviceUnlock unlocked(ExportLock);
    callback(0);
  }
}

// The panel's exports work on the panel's window thread, which takes this
// device's lock for what it reads and sets: they hold none of it.
bool TZqxxxDcDevice::ShowControlPanel(std::int32_t /*Reserved*/, std::int32_t Mode, TPanelCallback Callback) {
  const TDeviceUnlock unlocked(ExportLock);
  // Held for the show: a modal one may outlive the device's Retire.
  const std::shared_ptr<panel::TPanelPort> panel = Panel();
  return panel && panel->Show(*this, Mode, Callback);
}

bool TZqxxxDcDevice::SetControlPanelPos(std::int32_t Left, std::int32_t Top) {
  const TDeviceUnlock unlocked(ExportLock);
  const std::shared_ptr<panel::TPanelPort> panel = Panel();
  return panel && panel->SetPos(*this, Left, Top);
}

bool TZqxxxDcDevice::GetControlPanelPos(std::int32_t* Left, std::int32_t* Top) {
  const TDeviceUnlock unlocked(ExportLock);
  // Both outputs or none: a half-answered call would look like success.
  const std::shared_ptr<panel::TPanelPort> panel = Panel();
  if (!panel || Left == nullptr || Top == nullptr) return false;
  std::int32_t left = 0;
  std::int32_t top = 0;
  if (!panel->GetPos(*this, left, top)) return false;
  *Left = left;
  *Top = top;
  return true;
}

bool TZqxxxDcDevice::HideControlPanel() {
  const TDeviceUnlock unlocked(ExportLock);
  const std::shared_ptr<panel::TPanelPort> panel = Panel();
  return panel && panel->Hide(*this);
}

// --- Configuration slots ----------------------------------------------------------------

std::int32_t TZqxxxDcDevice::GetCfgBlockSize() { return static_cast<std::int32_t>(kDcCfgBlockSize); }

void TZqxxxDcDevice::GetCfg(void* Dest) {
  if (Dest == nullptr) return;
  StoreSettings();
  TDeviceInfo info{};
  GetDeviceInfo(&info);
  WriteCfgBlock(Dest, DcSettings, info);
}

bool TZqxxxDcDevice::SetCfg(const void* Src) {
  TDeviceInfo info{};
  GetDeviceInfo(&info);
  return TakeCfgBlock(Src, DcSettings, info);
}

bool TZqxxxDcDevice::SetCfgDefault() {
  // Every camera board derives its fixed sensor geometry itself; the record
  // passed only has to be a sane one.
  const TTvSignal signal = DefaultSignal;
  SetInSignal(signal);
  SetOutSignal(signal);
  SetContrast(0);
  SetContrastX(0);
  SetContrastY(0);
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
  PanelPage = 0;
  SetAccumMethod(2);
  SetAccumValue(0);
  SetDspOperation(0);
  SetDspWeight(0);
  SetFrameFactor(0);
  SetSyncOffset(0);
  SetAmplLevel(0);
  SetThreshold(0);
  StrobeToCaptureWindow();
  SetBrightnessOut(128);
  SetContrastOut(0);
  SetMarkerPos(0, 0, 0);
  SetLensMode(0);
  SetShutterDelay1(0.0f);
  SetShutterDelay2(0.0f);
  SetShutterDelay3(0.0f);
  SetShutterDelay4(0.0f);
  if (OnChange) OnChange(this);
  return true;
}

void TZqxxxDcDevice::StrobeToCaptureWindow() {
  SetLeftStb(0);
  SetTopStb(0);
  SetWidthStb(Width());
  SetHeightStb(Height());
}

std::int32_t TZqxxxDcDevice::LoadCfg() {
  TDeviceInfo info{};
  GetDeviceInfo(&info);
  TIniFile ini(SettingsFileName());
  std::optional<TIniFile::TUpdate> read;
  ReadUnlocked(ini, read);
  // Keys missing from the file keep the current values.
  StoreSettings();
  const std::int32_t result = ReadSettingsIni(ini, DcSettings, DeviceSection(info));
  ApplySettings();
  return result;
}

std::int32_t TZqxxxDcDevice::SaveCfg() {
  TDeviceInfo info{};
  GetDeviceInfo(&info);
  StoreSettings();
  const TDcSettings record = DcSettings;
  const std::string file = SettingsFileName();
  // The file's locks may keep the save waiting: the device goes on meanwhile.
  const TDeviceUnlock unlocked(ExportLock);
  return WriteSettingsIni(file, record, DeviceSection(info));
}

void TZqxxxDcDevice::ReadUnlocked(TIniFile& Ini, std::optional<TIniFile::TUpdate>& Read) {
  // The file's locks may keep the read waiting: the device goes on meanwhile.
  const TDeviceUnlock unlocked(ExportLock);
  Read.emplace(Ini);
}

// --- Camera operations ----------------------------------------------------------------------

float TZqxxxDcDevice::Shutter() { return FShutter; }

bool TZqxxxDcDevice::StoreSettings() {
  TDcSettings& r = DcSettings;
  r.Contrast = Contrast;
  r.Contrast_X = ContrastX;
  r.Contrast_Y = ContrastY;
  r.Brightness = Brightness;
  r.Gain1X = GainX;
  r.Gain1Y = GainY;
  r.Gain2X = 0;
  r.Gain2Y = 0;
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
  r.PanelPage = PanelPage;
  r.AccumMethod = AccumMethod;
  r.AccumValue = AccumValue();
  r.DspOperation = DspOperation;
  r.DspWeight = DspWeight;
  r.FrameFactor = FrameFactor;
  r.SyncOffset = SyncOffset;
  r.AmplLevel = AmplLevel;
  r.Threshold = Threshold;
  r.WidthStb = WidthStb();
  r.HeightStb = HeightStb();
  r.LeftStb = LeftStb();
  r.TopStb = TopStb();
  r.BrightnessOut = BrightnessOut;
  r.ContrastOut = ContrastOut;
  r.MarkerX = MarkerX;
  r.MarkerY = MarkerY;
  r.MarkerShowMode = MarkerShowMode;
  r.LensMode = LensMode;
  r.ShutterDelay1 = ShutterDelay1;
  r.ShutterDelay2 = ShutterDelay2;
  r.ShutterDelay3 = ShutterDelay3;
  r.ShutterDelay4 = ShutterDelay4;
  return true;
}

bool TZqxxxDcDevice::ApplySettings() {
  // A copy: the setters must not see the record change underneath them.
  const TDcSettings r = DcSettings;
  SetGainX(r.Gain1X);
  SetGainY(r.Gain1Y);
  SetOffsetX(r.OffsetX);
  SetOffsetY(r.OffsetY);
  SetBrightness(r.Brightness);
  SetContrast(r.Contrast);
  SetContrastX(r.Contrast_X);
  SetContrastY(r.Contrast_Y);
  // The exposure after its mode and before the clock divider and the sync mode.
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
  PanelPage = r.PanelPage;
  SetAccumMethod(r.AccumMethod);
  SetAccumValue(r.AccumValue);
  SetDspOperation(r.DspOperation);
  SetDspWeight(r.DspWeight);
  SetFrameFactor(r.FrameFactor);
  SetSyncOffset(r.SyncOffset);
  SetAmplLevel(r.AmplLevel);
  SetThreshold(r.Threshold);
  // The strobe window is sized before it is placed.
  SetWidthStb(r.WidthStb);
  SetHeightStb(r.HeightStb);
  SetLeftStb(r.LeftStb);
  SetTopStb(r.TopStb);
  SetBrightnessOut(r.BrightnessOut);
  SetContrastOut(r.ContrastOut);
  SetMarkerPos(r.MarkerX, r.MarkerY, r.MarkerShowMode);
  SetLensMode(r.LensMode);
  SetShutterDelay1(r.ShutterDelay1);
  SetShutterDelay2(r.ShutterDelay2);
  SetShutterDelay3(r.ShutterDelay3);
  SetShutterDelay4(r.ShutterDelay4);
  return true;
}

bool TZqxxxDcDevice::SetContrastX(std::int32_t Value) { return KeepNeutral(ContrastX, Value); }
bool TZqxxxDcDevice::SetContrastY(std::int32_t Value) { return KeepNeutral(ContrastY, Value); }
bool TZqxxxDcDevice::SetGainX(std::int32_t Value) { return KeepNeutral(GainX, Value); }
bool TZqxxxDcDevice::SetGainY(std::int32_t Value) { return KeepNeutral(GainY, Value); }
bool TZqxxxDcDevice::SetOffsetX(std::int32_t Value) { return KeepNeutral(OffsetX, Value); }
bool TZqxxxDcDevice::SetOffsetY(std::int32_t Value) { return KeepNeutral(OffsetY, Value); }

bool TZqxxxDcDevice::SetShutter(float Seconds) {
  // No exposure is infinite or NaN; such a value (from a damaged block, say)
  // would reach every board's register arithmetic.
  if (!std::isfinite(Seconds)) return false;
  FShutter = Seconds;
  return true;
}

bool TZqxxxDcDevice::SetClockDivider(std::int32_t Value) { return KeepNeutral(ClockDivider, Value, 1); }

bool TZqxxxDcDevice::SetPhase1(std::int32_t Value) { return KeepNeutral(Phase1, Value); }
bool TZqxxxDcDevice::SetPhase2(std::int32_t Value) { return KeepNeutral(Phase2, Value); }
bool TZqxxxDcDevice::SetPhase3(std::int32_t Value) { return KeepNeutral(Phase3, Value); }
bool TZqxxxDcDevice::SetPhase4(std::int32_t Value) { return KeepNeutral(Phase4, Value); }

bool TZqxxxDcDevice::SetShutterDelay1(float Seconds) { return KeepNeutral(ShutterDelay1, Seconds); }
bool TZqxxxDcDevice::SetShutterDelay2(float Seconds) { return KeepNeutral(ShutterDelay2, Seconds); }
bool TZqxxxDcDevice::SetShutterDelay3(float Seconds) { return KeepNeutral(ShutterDelay3, Seconds); }
bool TZqxxxDcDevice::SetShutterDelay4(float Seconds) { return KeepNeutral(ShutterDelay4, Seconds); }

bool TZqxxxDcDevice::SetTestMode(std::int32_t Value) { return KeepNeutral(TestMode, Value); }
bool TZqxxxDcDevice::SetShutterMode(std::int32_t Value) { return KeepNeutral(ShutterMode, Value); }
bool TZqxxxDcDevice::SetFrameFactor(std::int32_t Value) { return KeepNeutral(FrameFactor, Value); }
bool TZqxxxDcDevice::SetAmplLevel(std::int32_t Value) { return KeepNeutral(AmplLevel, Value); }
bool TZqxxxDcDevice::SetSyncOffset(std::int32_t Value) { return KeepNeutral(SyncOffset, Value); }
bool TZqxxxDcDevice::SetThreshold(std::int32_t Value) { return KeepNeutral(Threshold, Value); }

bool TZqxxxDcDevice::SetThresholds(std::int32_t AmplLevel, std::int32_t Threshold) {
  // Both are always set, whatever the first one reports.
  const bool level = SetAmplLevel(AmplLevel);
  const bool count = SetThreshold(Threshold);
  return level && count;
}

bool TZqxxxDcDevice::GetThresholds(std::int32_t& AmplLevel, std::int32_t& Threshold) {
  AmplLevel = this->AmplLevel;
  Threshold = this->Threshold;
  return true;
}

std::int32_t TZqxxxDcDevice::GetPixelsCount() { return PixelsCount.load(std::memory_order_relaxed); }

bool TZqxxxDcDevice::SetMarkerPos(std::int32_t X, std::int32_t Y, std::int32_t Mode) {
  MarkerX = 0;
  MarkerY = 0;
  MarkerShowMode = 0;
  return X == 0 && Y == 0 && Mode == 0;
}

void TZqxxxDcDevice::GetMarkerPos(std::int32_t& X, std::int32_t& Y, std::int32_t& Mode) {
  X = MarkerX;
  Y = MarkerY;
  Mode = MarkerShowMode;
}

std::int32_t TZqxxxDcDevice::InServiceInfo(std::int32_t, std::int32_t) { return 0; }
std::int32_t TZqxxxDcDevice::OutServiceInfo(std::int32_t, std::int32_t) { return 0; }

std::int32_t TZqxxxDcDevice::GetMatrixTimings(std::int32_t, std::int32_t, std::int32_t, std::int64_t, std::int32_t,
                                              std::int32_t, std::int32_t) {
  return 1;
}

bool TZqxxxDcDevice::SetLensMode(std::int32_t Value) { return KeepNeutral(LensMode, Value); }

// --- Busy wait ------------------------------------------------------------------------------

void TZqxxxDcDevice::DelayMicroseconds(std::uint32_t Microseconds, const std::function<void()>& Callback) {
  // A rate that was never measured (or is no number) gives no wait rather
  // than one without end; the span is kept far from the counter's range.
  constexpr double kMaxSpan = 4.0e18;
  const double ticks = 1e-6 * CpuFreq * Microseconds;
  const std::int64_t span = std::isfinite(ticks) && ticks > 0 ? RoundHalfEven(std::fmin(ticks, kMaxSpan)) : 0;
  std::uint64_t now = CurrentCpuCount();
  const std::int64_t end = static_cast<std::int64_t>(now) + span;
  do {
    if (Callback) Callback();
    const std::uint64_t before = now;
    now = CurrentCpuCount();
    // Under a test's manual clock the counter only moves when stepped.
    if (now == before && platform::testing::ManualClock()) {
      platform::SleepMs(1);
      now = CurrentCpuCount();
    }
  } while (static_cast<std::int64_t>(now) < end);
}

}  // namespace zq
