/*
 * Drives the six-camera board: two build records pick the register values that differ between
 * builds at Open and Close, and a TZq6400x6Device keeps one set of live settings that SelectCamera
 * swaps with per-camera arrays. Setters check or clamp a value, store it in a live field, and most
 * of them also write a register at once. Switching cameras changes fields but writes no register.
 * StoreSettings and ApplySettings move all six cameras' values and the common ones between the
 * live fields and CamerasSettings by selecting each camera in turn. The configuration block, the
 * INI file and the defaults all pass through that record, and the INI data is split into six
 * camera sections followed by one common section.
 */
#include "camera/zq6400x6.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/zq5xxunit.h"

namespace zq {

namespace {

// --- Build data -----------------------------------------------------------------------

// 8 bits only; no recursion, 64 weight steps; operations 3, 4, 8, 9, 10, 11.
const TDeviceInfo kTemplate = CameraTemplate(
    1, 8, TSignalLimits{4166666.75f, 16666667.0f, 37680, 150720, 1280, 1280, 1280, 1280, 1024, 1024, 0, 0},
    0x00400000, 0x78C);

// Continuous capture: the camera line's programs on this board's flags register.
const std::vector<TProgramImage> kContinuous =
    ContinuousCapturePrograms(TZq6400x6Device::kRegFlags, TFrameCountAt::FrameStart);

constexpr TCamGeometry kGeometry{1280, 1024, 628, 1062, 16666666.67f};

constexpr TBoardTraits SixChannelBoard(const char* ListedName) {
  return CameraBoardTraits(ListedName, "ZQ6400DC", 6400, 2, &kTemplate);
}

// Frame deadline and flush watchdog of four capture times; the panel also
// refreshes on no-frame time-outs.
constexpr TZq6400x6Build SixChannel(const char* ListedName, bool FrontEndWrites, std::uint32_t OpenFrameBytes,
                                    std::uint32_t OpenIrqEnable, bool CloseIrqWrite) {
  return TZq6400x6Build{{SixChannelBoard(ListedName), kGeometry, TZq6400x6Device::kRegFlags, kContinuous, 4, 4, true},
                        FrontEndWrites,
                        OpenFrameBytes,
                        OpenIrqEnable,
                        CloseIrqWrite};
}

// Cameras are numbered 1..6, so 0 (no camera selected yet) and 7 both fail.
bool ValidCamera(std::int32_t N) { return N >= 1 && N <= kCameraCount; }

}  // namespace

// This build writes the front-end words, sets frame bytes 1312000 and interrupt enable 7 at Open,
// and writes the interrupt register at Close. The r2 build does none of the front-end or Close
// writes.
const TZq6400x6Build kZq6400MultiBuild = SixChannel("ZQ6400Multi", true, 1312000, 7, true);
const TZq6400x6Build kZq6400r2MultiBuild = SixChannel("ZQ6400r4Multi", false, 0x280000, 0x17, false);

// --- INI sections --------------------------------------------------------------------------

std::string CameraSection(const std::string& Section, std::int32_t Camera) {
  // Example: Section "Dev" and camera 3 give "Dev\CHANEL3".
  return Section + "\\CHANEL" + std::to_string(Camera);
}

std::string CommonSection(const std::string& Section) { return Section + "\\COMMON_SETTINGS"; }

namespace {

// The six camera sections, then the common one.
std::vector<TIniSection> CamerasSections(const std::string& Section) {
  // Each camera section carries index n - 1, which selects entry n - 1 of the per-camera arrays of
  // the record. The common section is pushed without an index.
  std::vector<TIniSection> sections;
  for (std::int32_t n = 1; n <= kCameraCount; ++n)
    sections.push_back({CameraSection(Section, n), kCameraSectionFields, static_cast<std::uint32_t>(n - 1)});
  sections.push_back({CommonSection(Section), kCommonSectionFields});
  return sections;
}

}  // namespace

// The four overloads share one section list, built again on every call.
std::int32_t ReadCamerasIni(TIniFile& Ini, TCamerasSettings& Rec, const std::string& Section) {
  return ReadRecordIni(Ini, CamerasSections(Section), &Rec);
}

std::int32_t WriteCamerasIni(TIniFile& Ini, TCamerasSettings Rec, const std::string& Section) {
  return WriteRecordIni(Ini, CamerasSections(Section), &Rec);
}

std::int32_t ReadCamerasIni(const std::string& FileName, TCamerasSettings& Rec, const std::string& Section) {
  return ReadRecordIni(FileName, CamerasSections(Section), &Rec);
}

std::int32_t WriteCamerasIni(const std::string& FileName, TCamerasSettings Rec, const std::string& Section) {
  return WriteRecordIni(FileName, CamerasSections(Section), &Rec);
}

// --- Construction ---------------------------------------------------------------------------

TZq6400x6Device::TZq6400x6Device(const TZq6400x6Build& Build) : TZqCamBoard(Build), FBuild(Build) {
  // With this hook, SetCfgDefault's final OnChange call resyncs the panel.
  OnChange = [](TZqxxxDcDevice* Sender) { Sender->SyncPanel(); };
  OnStrobeChange = nullptr;
  ApplicationRemoteControl = kDefaultRemoteControl;
}

// TearDown runs here in the derived destructor, while this class's overrides still exist.
TZq6400x6Device::~TZq6400x6Device() { TearDown(); }

// --- Open and Close steps ---------------------------------------------------------------------

void TZq6400x6Device::WriteFrontEnds(std::uint32_t Word) {
  // The same word goes to both front ends, with a 1 µs pause between the X and Y writes.
  OutReg(Word, kRegAfeX);
  DelayMicroseconds(1);
  OutReg(Word, kRegAfeY);
}

void TZq6400x6Device::InitRegisters() {
  // The shadow copies are zeroed before the registers themselves, so later read-modify-write steps
  // such as SetADCBits start from what the hardware holds.
  ControlReg = 0;
  FlagsReg = 0;
  BankReg = 0;
  DmaControl = kDmaControlIdle;
  ClearQueuedRegs();
  OutReg(0, 0x60);
  OutReg(0, kRegControl);
  OutReg(0, kRegFlags);
  OutReg(0, kRegBank);
  OutReg(kDmaControlIdle, kRegDmaControl);
  // Only the Multi build takes this branch. The r2 build leaves the front ends as they are.
  if (FBuild.FrontEndWrites) {
    // Configuration, offset 128, fixed word, the four gain words of gain 32.
    constexpr std::uint32_t kInit[] = {0x1400, AfeWord(128, 4), 0x106, AfeWord(0, 8),
                                       AfeWord(0, 10), AfeWord(0, 12), AfeWord(0, 14)};
    // Each of the seven words goes to front end X, and then the whole sequence is repeated for Y.
    for (const std::uint32_t reg : {kRegAfeX, kRegAfeY})
      for (const std::uint32_t word : kInit) OutReg(word, reg);
    // This is the word SetContrast builds for contrast 24: 24 << 7 = 3072, plus 2, gives 3074.
    const std::uint32_t contrast = (24u << 7) | 2u;
    OutReg(contrast, kRegAfeX);
    OutReg(contrast, kRegAfeY);
  }
  OutReg(0, 0x68);
  OutReg(0x7FF, 0x6C);
  // The frame size is build data here. SetFrameFactor later replaces it with Width × Height × 2.
  OutReg(FBuild.OpenFrameBytes, kRegFrameBytes);
  OutReg(0, kRegExposure);
  SetClockDivider(1);
}

void TZq6400x6Device::StartBoard() {
  SetCaptureMode(kCaptureContinuous);
  // The interrupt enable is written only after continuous capture is set: 7 for Multi, 0x17 for
  // r2.
  OutReg(FBuild.OpenIrqEnable, kRegIrqEnable);
}

void TZq6400x6Device::StopBoard() {
  // Only the Multi build writes on Close. The r2 build leaves the interrupt register untouched.
  if (FBuild.CloseIrqWrite) OutReg(3, kRegIrqEnable);
}

// --- Setters ------------------------------------------------------------------------------------

bool TZq6400x6Device::SetExternalSyncMode(std::int32_t Value) {
  // The mode is forced to 0 whatever is asked, and only a request for 0 reports success.
  TZqxxxDcDevice::ExternalSyncMode = 0;
  return Value == 0;
}

bool TZq6400x6Device::SetBrightness(std::int32_t Value) {
  return StoreClamped(Brightness, Value, 0, 255);
}

bool TZq6400x6Device::SetContrast(std::int32_t Value) {
  const bool ok = StoreClamped(Contrast, Value, 0, 255);
  // The clamped value is used, not the argument. Example: 300 is clamped to 255, giving (255 << 7)
  // | 2 = 32642.
  if (FBuild.FrontEndWrites) WriteFrontEnds((static_cast<std::uint32_t>(Contrast) << 7) | 2u);
  return ok;
}

bool TZq6400x6Device::SetBrightnessOut(std::int32_t Value) {
  const bool ok = StoreClamped(BrightnessOut, Value, 1, 10);
  // The register gets the clamped value plus 3, so the range 1..10 maps to 4..13.
  OutReg(static_cast<std::uint32_t>(BrightnessOut + 3), kRegBrightnessOut);
  return ok;
}

bool TZq6400x6Device::SetContrastOut(std::int32_t Value) {
  const bool ok = StoreClamped(ContrastOut, Value, 1, 10);
  // The register gets the clamped value minus 1, so the range 1..10 maps to 0..9.
  OutReg(static_cast<std::uint32_t>(ContrastOut - 1), kRegContrastOut);
  return ok;
}

bool TZq6400x6Device::SetADCBits(std::int32_t Bits) {
  if (Bits != 8) return false;
  // MaxImageBytes is unsigned, so it is capped at INT32_MAX before it goes into the signed
  // MaxPixels.
  MaxPixels = static_cast<std::int32_t>(std::min<std::uint32_t>(DeviceInfo.MaxImageBytes, INT32_MAX));
  // Clearing bit 0x80 of the shadow selects 8 bits. The shadow is then passed to QueueReg instead
  // of OutReg.
  FlagsReg &= ~0x80u;
  FADCBits = 8;
  FADCBitsStb = 8;
  PixelBytes = 1;
  QueueReg(FlagsReg, kRegFlags);
  PublishShape();
  return true;
}

bool TZq6400x6Device::SetMirrorMode(std::uint8_t Mode) {
  MirrorMode = 0;
  return Mode == 0;
}

// Only mode 0 is accepted, and nothing is stored either way.
bool TZq6400x6Device::SetAccumMode(std::uint8_t Mode) { return Mode == 0; }

bool TZq6400x6Device::SetAccumValue(std::int32_t Value) {
  // The accepted range is 0..WeightSteps - 1. A refused value leaves both FAccumValue and the
  // register unchanged.
  if (Value < 0 || Value >= DeviceInfo.CaptureCaps.WeightSteps) return false;
  OutReg(static_cast<std::uint32_t>(Value), kRegAccumWeight);
  FAccumValue = Value;
  return true;
}


// Not the layer's rule by capabilities: this board always keeps the weights
// and resets the value only when they are asked for.
bool TZq6400x6Device::SetAccumMethod(std::int32_t Value) {
  AccumMethod = 2;
  if (Value == 2) SetAccumValue(0);
  return Value == 2;
}

// The board always reports exactly one accumulated frame.
std::int32_t TZq6400x6Device::CountAccumFrames() { return 1; }

std::uint32_t TZq6400x6Device::DspCodeOf(std::uint8_t Op) {
  // Example: operation 4 gives code 2. Any operation not listed, such as 0, gives code 0.
  switch (Op) {
    case 3: return 3;
    case 4: return 2;
    case 8: return 5;
    case 9: return 4;
    case 10: return 6;
    case 11: return 1;
    default: return 0;
  }
}

bool TZq6400x6Device::SetDspOperation(std::uint8_t Op) {
  // Every operation is stored and reported as set, including ones that map to code 0.
  DspOperation = Op;
  DspCode = DspCodeOf(Op);
  OutReg(DspCode, kRegDspCode);
  return true;
}

bool TZq6400x6Device::SetDspWeight(std::int32_t Value) {
  DspWeight = Value;
  OutReg(static_cast<std::uint32_t>(Value), kRegDspWeight);
  return true;
}

bool TZq6400x6Device::WriteDspOperand(const void*, std::int32_t, std::uint8_t, std::uint8_t) {
  // All arguments are ignored. The only effect is setting bit 0x200 in the test register, based on
  // its shadow value.
  QueueReg(ShadowReg(kRegTest) | 0x200u, kRegTest);
  return true;
}

bool TZq6400x6Device::SetGainX(std::int32_t Value) {
  // The gains are clamped and stored but are not written to any register.
  return StoreClamped(GainX, Value, 0, 63);
}

bool TZq6400x6Device::SetGainY(std::int32_t Value) {
  return StoreClamped(GainY, Value, 0, 63);
}

bool TZq6400x6Device::SetOffsetX(std::int32_t Value) {
  const bool ok = StoreClamped(OffsetX, Value, 0, 255);
  // This word has the same form Open uses for offset 128, so SetOffsetX(128) repeats Open's word.
  if (FBuild.FrontEndWrites) OutReg(AfeWord(OffsetX, 4), kRegAfeX);
  return ok;
}

bool TZq6400x6Device::SetOffsetY(std::int32_t Value) {
  const bool ok = StoreClamped(OffsetY, Value, 0, 255);
  if (FBuild.FrontEndWrites) OutReg(AfeWord(OffsetY, 4), kRegAfeY);
  return ok;
}

// The shutter is kept between 32 lines (0.00120576 s) and 0.04 s.
bool TZq6400x6Device::SetShutter(float Seconds) { return ProgramShutter(Seconds, kShortestShutter, kLongestShutter); }

bool TZq6400x6Device::SetTestMode(std::int32_t Value) {
  TestMode = Value;
  // Any Value is stored, but only 1 selects word 0x110, and only 1 reports success.
  OutReg(Value == 1 ? 0x110u : 0x100u, kRegTest);
  return Value == 1;
}

bool TZq6400x6Device::SetFrameFactor(std::int32_t Value) {
  // Only 0 and 1: a negative factor would divide the frame time by zero.
  if (Value < 0 || Value > 1) return false;
  FrameFactor = Value;
  PublishShape();
  OutReg(static_cast<std::uint32_t>(Value), kRegFrameFactor);
  // Example: a 1280 × 1024 shape gives 2,621,440 bytes.
  OutReg(static_cast<std::uint32_t>(Width()) * static_cast<std::uint32_t>(Height()) * 2u, kRegFrameBytes);
  const float frame = TimeFrame();
  // A shutter longer than the new frame time is cut to the frame time.
  SetShutter(frame < Shutter() ? frame : Shutter());
  return true;
}

// No sync offset is ever accepted.
bool TZq6400x6Device::SetSyncOffset(std::int32_t) { return false; }

bool TZq6400x6Device::SetThreshold(std::int32_t Value) {
  // Clamped like the others, but reported as set.
  StoreClamped(Threshold, Value, 0, 255);
  // The clamped threshold is also placed in the atomic FDetectorThreshold.
  FDetectorThreshold.store(Threshold, std::memory_order_relaxed);
  OutReg(static_cast<std::uint32_t>(Threshold), kRegThreshold);
  return true;
}

// --- Cameras ----------------------------------------------------------------------------------

bool TZq6400x6Device::SelectCamera(std::int32_t N) {
  // An invalid N changes nothing, including the current camera.
  if (!ValidCamera(N)) return false;
  // The outgoing camera's live values are saved first, but only when one is selected. At start
  // CurrentCamera is 0, so nothing is saved.
  if (ValidCamera(CurrentCamera)) {
    const std::size_t c = static_cast<std::size_t>(CurrentCamera - 1);
    CameraBrightness[c] = Brightness;
    CameraContrast[c] = Contrast;
    CameraDspOperation[c] = DspOperation;
    CameraDspWeight[c] = DspWeight;
    CameraAccumValue[c] = FAccumValue;
    CameraTestMode[c] = TestMode;
  }
  CurrentCamera = N;
  const std::size_t n = static_cast<std::size_t>(N - 1);
  // Only fields are loaded here, and no register is written. The hardware keeps whatever the last
  // setter wrote.
  Brightness = CameraBrightness[n];
  Contrast = CameraContrast[n];
  DspOperation = CameraDspOperation[n];
  DspWeight = CameraDspWeight[n];
  FAccumValue = CameraAccumValue[n];
  TestMode = CameraTestMode[n];
  return true;
}

std::int32_t TZq6400x6Device::ChannelCode(std::int32_t Mode) {
  // Example: modes 1..6 give codes 0..5, and 8 gives 16.
  if (Mode >= 1 && Mode <= 6) return Mode - 1;
  switch (Mode) {
    case 7: return 8;
    case 8: return 16;
    case 9: return 24;
    default: return -1;
  }
}

bool TZq6400x6Device::SetChanelsMode(std::int32_t Mode) {
  const std::int32_t code = ChannelCode(Mode);
  // An unknown mode changes neither the stored mode nor the register.
  if (code < 0) return false;
  ChanelsMode = Mode;
  OutReg(static_cast<std::uint32_t>(code), kRegChannel);
  return true;
}

bool TZq6400x6Device::SetSettingsMode(std::int32_t Mode) {
  // Accepts 0..2 and only stores the value. No register is involved.
  if (Mode < 0 || Mode > 2) return false;
  SettingsMode = Mode;
  return true;
}

bool TZq6400x6Device::SetAmplLevel1(std::int32_t Value) {
  if (Value < 0 || Value > 255) return false;
  AmplLevel1 = Value;
  // The value is written shifted left by 4. Example: 64 is written as 1024.
  OutReg(static_cast<std::uint32_t>(Value) << 4, kRegAmplLevel1);
  return true;
}

bool TZq6400x6Device::SetAmplLevel2(std::int32_t Value) {
  if (Value < 0 || Value > 255) return false;
  AmplLevel2 = Value;
  OutReg(static_cast<std::uint32_t>(Value) << 4, kRegAmplLevel2);
  return true;
}

// --- Settings record ------------------------------------------------------------------------------

bool TZq6400x6Device::StoreSettings() {
  TCamerasSettings& r = CamerasSettings;
  const std::int32_t current = CurrentCamera;
  for (std::int32_t i = 1; i <= kCameraCount; ++i) {
    // Selecting each camera loads its values into the live fields so they can be copied. If
    // CurrentCamera was 0, the restore below is refused, camera 6 stays selected, and the record
    // stores 0.
    SelectCamera(i);
    const std::size_t n = static_cast<std::size_t>(i - 1);
    r.Contrast[n] = Contrast;
    r.Brightness[n] = Brightness;
    r.AccumValue[n] = AccumValue();
    r.DspOperation[n] = DspOperation;
    r.DspWeight[n] = DspWeight;
    r.TestMode[n] = TestMode;
  }
  SelectCamera(current);
  r.CurrentCamera = current;
  r.ChanelsMode = ChanelsMode;
  r.SettingsMode = SettingsMode;
  r.Shutter = Shutter();
  r.PanelLeft = PanelLeft;
  r.PanelTop = PanelTop;
  r.PanelPage = PanelPage;
  r.AmplLevel1 = AmplLevel1;
  r.AmplLevel2 = AmplLevel2;
  r.Threshold = Threshold;
  r.WidthStb = WidthStb();
  r.HeightStb = HeightStb();
  r.LeftStb = LeftStb();
  r.TopStb = TopStb();
  r.BrightnessOut = BrightnessOut;
  r.ContrastOut = ContrastOut;
  r.ApplicationRemoteControl.Assign(ApplicationRemoteControl);
  return true;
}

void TZq6400x6Device::ApplyCameraRecord(const TCamerasSettings& Rec) {
  // Each setter writes its register as it goes, so after the loop the shared registers hold camera
  // 6's values.
  for (std::int32_t i = 1; i <= kCameraCount; ++i) {
    SelectCamera(i);
    const std::size_t n = static_cast<std::size_t>(i - 1);
    SetContrast(Rec.Contrast[n]);
    SetBrightness(Rec.Brightness[n]);
    SetAccumValue(Rec.AccumValue[n]);
    SetDspOperation(Rec.DspOperation[n]);
    SetDspWeight(Rec.DspWeight[n]);
    SetTestMode(Rec.TestMode[n]);
  }
}

bool TZq6400x6Device::ApplySettings() {
  // A copy: the setters must not see the record change underneath them.
  const TCamerasSettings r = CamerasSettings;
  ApplyCameraRecord(r);
  // Selecting camera 1 first means an out-of-range stored CurrentCamera, which SelectCamera
  // refuses, leaves camera 1 current.
  SelectCamera(1);
  SelectCamera(r.CurrentCamera);
  SetChanelsMode(r.ChanelsMode);
  SetSettingsMode(r.SettingsMode);
  SetShutter(r.Shutter);
  PanelLeft = r.PanelLeft;
  PanelTop = r.PanelTop;
  PanelPage = r.PanelPage;
  SetAmplLevel1(r.AmplLevel1);
  SetAmplLevel2(r.AmplLevel2);
  SetThreshold(r.Threshold);
  SetWidthStb(r.WidthStb);
  SetHeightStb(r.HeightStb);
  SetLeftStb(r.LeftStb);
  SetTopStb(r.TopStb);
  SetBrightnessOut(r.BrightnessOut);
  SetContrastOut(r.ContrastOut);
  ApplicationRemoteControl = r.ApplicationRemoteControl.Str();
  return true;
}

bool TZq6400x6Device::SetCfgDefault() {
  const TTvSignal signal = DefaultSignal;
  SetInSignal(signal);
  SetOutSignal(signal);
  // The per-camera values are re-applied, not reset.
  ApplyCameraRecord(CamerasSettings);
  SelectCamera(1);
  // Mode 9 maps to channel code 24.
  SetChanelsMode(9);
  SetSettingsMode(0);
  SetShutter(kLongestShutter);
  PanelLeft = 0;
  PanelTop = 0;
  PanelPage = 0;
  SetAccumMethod(2);
  SetAccumValue(0);
  SetDspOperation(0);
  SetDspWeight(0);
  // 64 and 16 are written as 1024 and 256.
  SetAmplLevel1(64);
  SetAmplLevel2(16);
  SetThreshold(0);
  StrobeToCaptureWindow();
  SetBrightnessOut(128);
  SetContrastOut(0);
  // OnChange fires once, after every value is set.
  if (OnChange) OnChange(this);
  ApplicationRemoteControl = kDefaultRemoteControl;
  return true;
}

std::int32_t TZq6400x6Device::GetCfgBlockSize() { return static_cast<std::int32_t>(kCfgBlockSizeOf<TCamerasSettings>); }

void TZq6400x6Device::GetCfg(void* Dest) {
  // A null destination is ignored. Otherwise the record is refreshed from the live fields before
  // the block is written.
  if (Dest == nullptr) return;
  StoreSettings();
  WriteCfgBlock(Dest, CamerasSettings, DeviceInfo);
}

bool TZq6400x6Device::SetCfg(const void* Src) {
  // This only fills CamerasSettings. Nothing is applied until ApplySettings runs.
  return TakeCfgBlock(Src, CamerasSettings, DeviceInfo);
}

std::string TZq6400x6Device::SettingsSection() { return DeviceSection(DeviceInfo); }

std::int32_t TZq6400x6Device::LoadCfg() {
  TIniFile ini(SettingsFileName());
  std::optional<TIniFile::TUpdate> read;
  ReadUnlocked(ini, read);
  // The record is filled from the live values first, so keys missing from the file keep the
  // current settings.
  StoreSettings();
  const std::int32_t result = ReadCamerasIni(ini, CamerasSettings, SettingsSection());
  // The record is applied only when the read returns 0. A missing file returns 1 and changes
  // nothing.
  if (result == 0) ApplySettings();
  return result;
}

std::int32_t TZq6400x6Device::SaveCfg() {
  StoreSettings();
  // The record and names are copied before the lock is released, so the write uses this snapshot
  // rather than the live record.
  const TCamerasSettings record = CamerasSettings;
  const std::string file = SettingsFileName();
  const std::string section = SettingsSection();
  // The file's locks may keep the save waiting: the device goes on meanwhile.
  const TDeviceUnlock unlocked(ExportLock);
  return WriteCamerasIni(file, record, section);
}

}  // namespace zq
