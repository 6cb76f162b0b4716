/*
 * Defines the four 6400 board builds as namespace-scope TZq6400Build records: r3 is the base, r2
 * and r5 are copies of it with fields overridden, and the dc build is a copy of r2. TZq6400Device
 * implements each override by branching on the build's PowerSwitch, Contrast, Binning2x2,
 * FixedClock and OutputLevels fields, and otherwise defers to TZqSingleCamBoard. The device keeps
 * a reference to its build, so a build must outlive every device made from it; the namespace-scope
 * builds here do. On fixed-clock builds, ErrorCount is zeroed by capture starts, raised by
 * CapturePoll, and read back by CallbackValue and the panel refresh.
 */
#include "camera/zq6400sc.h"

#include <algorithm>
#include <vector>

#include "camera/panelport.h"
#include "core/tvsignal.h"
#include "core/zq5xxunit.h"
#include "platform/platform.h"

namespace zq {

namespace {

// --- Build data -----------------------------------------------------------------------

constexpr float kPixelClock = 16666666.67f;
// r5 uses this value both as its geometry's fixed pixel clock and as the upper frequency limit of
// its template.
constexpr float kPixelClock18 = 18000000.0f;

// 8 and 12 bits; recursion mask 0x3F and 64 weight steps; operations 3, 4,
// 8, 9, 10; 1024 x 1024.
TDeviceInfo MakeTemplate(float FreqMin, float FreqMax, std::uint32_t LinePeriodMin, std::uint32_t LinePeriodMax) {
  // The two templates built from this differ only in their frequency and line-period limits.
  return CameraTemplate(
      5, 12, TSignalLimits{FreqMin, FreqMax, LinePeriodMin, LinePeriodMax, 1024, 1024, 1024, 1024, 1024, 1024, 0, 0},
      0x0040003F, 0x38C);
}

// r2 keeps r3's pointer to this template; only r5 and dc point elsewhere.
const TDeviceInfo kTemplate = MakeTemplate(4166666.75f, 16666667.0f, 37680, 150720);
const TDeviceInfo kTemplate18 = MakeTemplate(4500000.0f, kPixelClock18, 38444, 153778);

// The six-channel board's programs on this board's flags register.
const std::vector<TProgramImage> kContinuous =
    ContinuousCapturePrograms(TZqSingleCamBoard::kRegFlags, TFrameCountAt::FrameStart);

// zq6400dc's: they strobe the port register instead of counting.
const std::vector<TProgramImage> kContinuousDc =
    ContinuousCapturePrograms(TZqSingleCamBoard::kRegFlags, TFrameCountAt::FrameStart, true);

// Open's front-end words: configuration, offset 128, fixed word 6, the four
// gain words of gain 32.
constexpr std::uint32_t kFrontEndInit[] = {
    0x1400,
    TZqCamBoard::AfeWord(128, 4),
    0x106,
    TZqCamBoard::AfeWord(0, 8),
    TZqCamBoard::AfeWord(0, 10),
    TZqCamBoard::AfeWord(0, 12),
    TZqCamBoard::AfeWord(0, 14),
};
// The contrast written at Open. The weak-gain word is (24 << 7) | 2 = 3074. The table word, with
// the computed table, is ((4·24 − 5) << 5) | 2 = (91 << 5) | 2 = 2914.
constexpr std::int32_t kOpenContrast = 24;
// Every contrast word is ORed with this after a shift of 5 or 7, so the address occupies bits the
// shifted value leaves clear.
constexpr std::uint32_t kContrastAddress = 2;

// The base build; MakeR2 and MakeR5 start from a copy of this one and change only what differs.
TZq6400Build MakeR3() {
  TZq6400Build b{};
  // Assigning through the base-class reference fills only the traits part. The zero-initialized
  // TZq6400Build fields are set one by one below.
  static_cast<TCamBoardTraits&>(b) =
      SingleCamBoardTraits(CameraBoardTraits("ZQ6400R3DC", "ZQ6400DC", 6400, 2, &kTemplate),
                           TCamGeometry{1024, 1024, 628, 1062, kPixelClock}, kContinuous);
  b.BoardKind = "1k";  // the single-camera board behind the six-channel board's kernel name
  b.ExposureLine = 0;  // 628 clocks at the current divider
  // 32 × 628 clocks = 20096 clocks, and 20096 / 16666666.67 Hz = 1.20576 ms.
  b.ShortestShutter = 0.00120576f;  // 32 lines at divider 1
  b.LongestShutter = 10.0f;
  b.FrontEndInit = kFrontEndInit;
  // Laid out as SetContrast's weak-signal-gain branch builds its word: the contrast shifted by
  // ContrastShift, with the address in the low bits.
  b.FrontEndContrast = (kOpenContrast << 7) | kContrastAddress;
  b.ContrastMax = 255;
  b.ContrastShift = 7;
  b.ContrastDelay = true;
  b.OpenScratch34 = 14;
  b.OpenFrameBytes = 0x200000;
  b.OpenIrqEnable = 3;
  b.FixedClockDivider = false;
  b.MirrorXInverted = false;
  b.FlagMirrorYSet = true;
  b.HasThreshold = true;
  b.Marker = TMarkerForm::Centred;  // the 6470's reference marker
  b.PowerSwitch = true;
  b.Contrast = TContrastForm::WeakSignalGain;
  b.Binning2x2 = true;
  b.FixedClock = false;
  b.OutputLevels = true;
  return b;
}

// Contrast is table-driven, there is no power switch and no binning, and SetBrightnessOut and
// SetContrastOut are refused. Template, geometry and front-end init are r3's.
TZq6400Build MakeR2() {
  TZq6400Build b = MakeR3();
  b.ListedName = b.TypeName = "ZQ6400R2DC";
  b.PowerSwitch = false;
  b.Contrast = TContrastForm::Table;
  b.Binning2x2 = false;
  b.OutputLevels = false;
  return b;
}

// Turning FixedClock on makes every FixedClock branch of TZq6400Device apply to this build.
TZq6400Build MakeR5() {
  TZq6400Build b = MakeR3();
  b.ListedName = b.TypeName = "ZQ6400r5DC";
  b.Template = &kTemplate18;
  b.Geometry = TCamGeometry{1024, 1024, 692, 1036, kPixelClock18};
  // Errors and frames are counted on time-outs too, and the panel shows them.
  b.PostRefreshOnTimeout = true;
  b.TimeoutClearsPort = false;
  // 8 × 692 = 5536 is computed in integers first, and 5536 / 18e6 ≈ 307.6 µs.
  b.ShortestShutter = static_cast<float>(8 * 692 / 18e6);  // 8 lines
  // The fixed-clock SetShutter passes the frame time as the upper bound and never reads this
  // field.
  b.LongestShutter = 0;              // the frame time
  // Empty because the Stored contrast form writes no front-end words.
  b.FrontEndInit = {};
  b.Contrast = TContrastForm::Stored;
  b.FixedClock = true;
  b.OutputLevels = true;
  return b;
}

// The r2 template without the strobe channel's extras and without DSP
// operation 10; no pixel detector.
TDeviceInfo MakeDcTemplate() {
  // These limits repeat kTemplate's literally, so a change to r2's limits has to be made here as
  // well.
  TDeviceInfo t = CameraTemplate(
      5, 12, TSignalLimits{4166666.75f, 16666667.0f, 37680, 150720, 1024, 1024, 1024, 1024, 1024, 1024, 0, 0},
      0x0040003F, 0x18C);
  t.SetDword(180, 0);
  t.SetDword(252, 1);
  t.SetDword(320, 0);
  t.SetDword(332, 0);
  return t;
}

const TDeviceInfo kTemplateDc = MakeDcTemplate();

// Inherits r2's table contrast, so the dc device's ContrastTable feeds front end Y.
TZq6400Build MakeDc() {
  TZq6400Build b = MakeR2();
  b.ListedName = b.TypeName = b.KernelName = "ZQ6400DC";
  b.TypeNameDigit = false;
  b.Revision = 0;
  b.Template = &kTemplateDc;
  b.NameRule = TNameRule::LastDigit;
  b.LatencyTimer = false;
  b.HasThreshold = false;
  b.Marker = TMarkerForm::Base;
  // A copy is taken at this point, so kContinuousDc must already be initialized when this runs.
  b.ContinuousPrograms = kContinuousDc;
  return b;
}

}  // namespace

// Dynamic initialization inside one translation unit follows definition order. These builds copy
// kContinuous and kContinuousDc, so they must stay below those vectors, or they would copy empty
// ones.
const TZq6400Build kZq6400r3Build = MakeR3();
const TZq6400Build kZq6400r2Build = MakeR2();
const TZq6400Build kZq6400r5Build = MakeR5();
const TZq6400Build kZq6400dcBuild = MakeDc();

// Entries 0 and 1 stay 0. Starting at 2 avoids 4·1 − 5 wrapping in size_t. For example, i = 2
// gives 3 and i = 255 gives 1015, both well within 16 bits.
std::array<std::uint16_t, 256> TZq6400Device::ComputedContrastTable() {
  std::array<std::uint16_t, 256> t{};
  for (std::size_t i = 2; i < t.size(); ++i) t[i] = static_cast<std::uint16_t>(4 * i - 5);
  return t;
}

// --- Construction -------------------------------------------------------------------------

TZq6400Device::TZq6400Device(const TZq6400Build& Build)
    : TZqSingleCamBoard(Build), ContrastTable(ComputedContrastTable()), FBuild(Build) {}

TZq6400Device::~TZq6400Device() { TearDown(); }

// --- Open and Close steps ------------------------------------------------------------------

void TZq6400Device::PowerUp() {
  // Builds without the switch also skip the 500 ms settle.
  if (!FBuild.PowerSwitch) return;
  OutReg(kPowerOn, kRegPower);
  // The sensor settles; the host's windows stay alive meanwhile.
  platform::WaitDispatchingMessages(kStartupMs);
}

// C is not range-checked, so callers must pass 0..255. The table entry is shifted by 5 here,
// whereas front end X's word uses a shift of 7.
std::uint32_t TZq6400Device::TableContrastWord(std::int32_t C) const {
  return (static_cast<std::uint32_t>(ContrastTable[static_cast<std::size_t>(C)]) << 5) | kContrastAddress;
}

std::uint32_t TZq6400Device::OpenContrastY() const {
  return FBuild.Contrast == TContrastForm::Table ? TableContrastWord(kOpenContrast)
                                                 : TZqSingleCamBoard::OpenContrastY();
}

// On the fixed-clock board, the settle value is written and held for 110 ms before the divider-1
// enable. ClockDivider is reset so that it matches the register.
void TZq6400Device::StartBoard() {
  SetCaptureMode(kCaptureContinuous);
  if (!FBuild.FixedClock) {
    OutReg(FBuild.OpenIrqEnable, kRegIrqEnable);
    return;
  }
  OutReg(kIrqSettle, kRegIrqEnable);
  platform::WaitDispatchingMessages(kIrqSettleMs);
  OutReg(kIrqDivider1, kRegIrqEnable);
  ClockDivider = 1;
}

// On the fixed-clock board, stopping goes through StartCaptureFrame with no callback rather than
// the base's stop.
void TZq6400Device::StopBoard() {
  if (FBuild.FixedClock)
    StartCaptureFrame(nullptr);
  else
    TZqSingleCamBoard::StopBoard();
}

// The interrupt enable is cleared before the power, the reverse of the Open order.
void TZq6400Device::PowerDown() {
  if (FBuild.FixedClock) OutReg(0, kRegIrqEnable);
  if (FBuild.PowerSwitch) OutReg(0, kRegPower);
}

// --- Front ends -------------------------------------------------------------------------------

bool TZq6400Device::SetContrast(std::int32_t Value) {
  switch (FBuild.Contrast) {
    case TContrastForm::WeakSignalGain: {
      // The mask keeps bits 0..7 and bit 10, the weak-gain bit. For example, 0x4C8 is stored
      // whole: its low byte 0xC8 goes to both front ends, and register 0x88 gets 1.
      Contrast = Value & 0x4FF;
      const std::uint32_t word = (static_cast<std::uint32_t>(Value & 0xFF) << 7) | kContrastAddress;
      OutReg(word, kRegAfeX);
      DelayMicroseconds(1);
      OutReg(word, kRegAfeY);
      OutReg((static_cast<std::uint32_t>(Value) & kWeakGainBit) != 0 ? 1u : 0u, kRegWeakGain);
      return true;
    }
    case TContrastForm::Table: {
      // Both words are built from the clamped Contrast, not from Value. X gets the contrast
      // itself, Y the table entry.
      const bool ok = StoreClamped(Contrast, Value, 0, 255);
      const std::int32_t c = Contrast;
      OutReg((static_cast<std::uint32_t>(c) << 7) | kContrastAddress, kRegAfeX);
      DelayMicroseconds(1);
      OutReg(TableContrastWord(c), kRegAfeY);
      return ok;
    }
    case TContrastForm::Stored:
      break;
  }
  // Stored builds keep the value without any register write.
  Contrast = Value & 0x4FF;
  return true;
}

bool TZq6400Device::SetBrightnessOut(std::int32_t Value) {
  if (FBuild.OutputLevels) return TZqSingleCamBoard::SetBrightnessOut(Value);
  // Builds without output levels zero the field and refuse the request.
  BrightnessOut = 0;
  return false;
}

bool TZq6400Device::SetContrastOut(std::int32_t Value) {
  if (FBuild.OutputLevels) return TZqSingleCamBoard::SetContrastOut(Value);
  ContrastOut = 0;
  return false;
}

bool TZq6400Device::SetGainX(std::int32_t Value) {
  // The fixed-clock board stores the clamped value only and writes no register.
  return FBuild.FixedClock ? StoreClamped(GainX, Value, 0, 63) : TZqSingleCamBoard::SetGainX(Value);
}

bool TZq6400Device::SetGainY(std::int32_t Value) {
  return FBuild.FixedClock ? StoreClamped(GainY, Value, 0, 63) : TZqSingleCamBoard::SetGainY(Value);
}

bool TZq6400Device::SetOffsetX(std::int32_t Value) {
  return FBuild.FixedClock ? StoreClamped(OffsetX, Value, 0, 255) : TZqSingleCamBoard::SetOffsetX(Value);
}

bool TZq6400Device::SetOffsetY(std::int32_t Value) {
  return FBuild.FixedClock ? StoreClamped(OffsetY, Value, 0, 255) : TZqSingleCamBoard::SetOffsetY(Value);
}

// --- Exposure and clock ------------------------------------------------------------------

bool TZq6400Device::SetShutter(float Seconds) {
  if (!FBuild.FixedClock) return TZqSingleCamBoard::SetShutter(Seconds);
  // The longest exposure is the frame, which the divider lengthens.
  const double frame = NotedFrameTime() > 0 ? NotedFrameTime() : TimeFrame();
  return ProgramShutter(Seconds, FBuild.ShortestShutter, static_cast<float>(frame), !FReportTimeouts.load(kRelaxed),
                        0, frame);
}

bool TZq6400Device::SetShutterMode(std::int32_t Value) {
  // Manual exposure only.
  ShutterMode = 0;
  return Value == 0;
}

bool TZq6400Device::SetClockDivider(std::int32_t Value) {
  if (!FBuild.FixedClock) return TZqSingleCamBoard::SetClockDivider(Value);
  if (Value != 1 && Value != 2) return false;
  ClockDivider = Value;
  NoteFrameTime();
  OutReg(Value == 1 ? kIrqDivider1 : kIrqDivider2, kRegIrqEnable);
  // Reprogrammed so that the exposure's upper bound, the frame, follows the new divider; divider 2
  // doubles TimeFrame.
  SetShutter(Shutter());
  return true;
}

bool TZq6400Device::SetLensMode(std::int32_t Value) {
  if (FBuild.FixedClock) return false;
  return TZqSingleCamBoard::SetLensMode(Value);
}

float TZq6400Device::FreqPixel() {
  return FBuild.FixedClock ? CamTraits().Geometry.PixelClock : TZqSingleCamBoard::FreqPixel();
}

float TZq6400Device::FreqPixelOut() {
  if (!FBuild.FixedClock) return FreqPixel();
  // A divider of zero or less counts as 1. On r5, divider 2 gives 18 MHz / 2 = 9 MHz.
  const std::int32_t divider = ClockDivider > 0 ? ClockDivider : 1;
  return CamTraits().Geometry.PixelClock / static_cast<float>(divider);
}

float TZq6400Device::TimeFrame() {
  const TCamGeometry& g = CamTraits().Geometry;
  const double frame = static_cast<double>(g.ClocksPerLine) * g.LinesPerFrame / FreqPixel();
  // r5: 692 × 1036 / 18e6 ≈ 39.8 ms at divider 1, and ≈ 79.7 ms at divider 2.
  if (FBuild.FixedClock) return static_cast<float>((ClockDivider > 0 ? ClockDivider : 1) * frame);
  if (FBuild.Binning2x2) return static_cast<float>(FrameFactor > 0 ? frame / 2 : frame);
  return TZqSingleCamBoard::TimeFrame();
}

// --- Binning ---------------------------------------------------------------------------------------

bool TZq6400Device::SetFrameFactor(std::int32_t Value) {
  // Factor 2, halving the samples only, is refused even on binning builds.
  const bool taken = FBuild.Binning2x2 ? (Value == 0 || Value == 1 || Value == 3) : (Value == 0 || Value == 1);
  if (!taken) return false;
  StoreFrameFactor(Value);
  // The shutter is shortened when the new frame time is below it.
  SetShutter(std::min(Shutter(), TimeFrame()));
  // Re-applying the input window refits the strobe and capture windows to the binned image through
  // StrobeArea and CaptureLimits.
  if (FBuild.Binning2x2) ApplyInWindow(wcAll);
  return true;
}

TZqCamBoard::TImageShape TZq6400Device::DeliveredShape(const TFrameShape& Shape) {
  if (!FBuild.Binning2x2) return TZqSingleCamBoard::DeliveredShape(Shape);
  // Bit 0 of the factor halves the lines, bit 1 the samples.
  const TTvSignal& w = Shape.Window;
  // Factor 3 turns 1024 × 1024 into 512 × 512, and factor 1 into 1024 × 512.
  return {w.Width >> ((Shape.FrameFactor >> 1) & 1), w.Height >> (Shape.FrameFactor & 1)};
}

// A binning board fits the strobe window into the binned image and limits
// the capture window to it.
TZqCamBoard::TImageShape TZq6400Device::StrobeArea() {
  return FBuild.Binning2x2 ? TImageShape{Width(), Height()} : TZqSingleCamBoard::StrobeArea();
}

TZqCamBoard::TImageShape TZq6400Device::CaptureLimits() {
  return FBuild.Binning2x2 ? TImageShape{Width(), Height()} : TZqSingleCamBoard::CaptureLimits();
}

std::uint32_t TZq6400Device::FrameTransferBytes(const TFrameShape& Shape) {
  if (!FBuild.Binning2x2) return TZqSingleCamBoard::FrameTransferBytes(Shape);
  const TImageShape shape = DeliveredShape(Shape);
  // Negative sizes count as 0 and pixel bytes as at least 1; 512 × 512 at 2 bytes gives 524288.
  return static_cast<std::uint32_t>(std::max(shape.Width, 0)) * static_cast<std::uint32_t>(std::max(shape.Height, 0)) *
         static_cast<std::uint32_t>(std::max(Shape.PixelBytes, 1));
}

// Derived from the settings shape through DeliveredShape, so binning is already applied.
std::int32_t TZq6400Device::Width() { return DeliveredShape(SettingsShape()).Width; }

std::int32_t TZq6400Device::Height() { return DeliveredShape(SettingsShape()).Height; }

// --- Capture and ports -------------------------------------------------------------------------------

bool TZq6400Device::StartCaptureFrame(TCaptureCallback Callback) {
  const bool arming = Opened && CaptureMode() == kCaptureContinuous;
  // Zeroed on every start except a callback-less call on an opened board that is in continuous
  // mode.
  if (!(arming && Callback == nullptr)) ErrorCount.store(0, kRelaxed);
  return TZqSingleCamBoard::StartCaptureFrame(Callback);
}

bool TZq6400Device::CaptureFrame(void* Dest, std::uint8_t Reserved) {
  const bool result = TZqSingleCamBoard::CaptureFrame(Dest, Reserved);
  if (FBuild.FixedClock) {
    // Two samples a word: minimum and maximum of each.
    const std::uint32_t w = InVar(kVarFrameMinMax);
    // Bytes 0 and 2 are minima, bytes 1 and 3 maxima. For example, 0xE020F010 gives a min of 0x10
    // and a max of 0xF0.
    const std::int32_t b0 = static_cast<std::int32_t>(w & 0xFF);
    const std::int32_t b1 = static_cast<std::int32_t>((w >> 8) & 0xFF);
    const std::int32_t b2 = static_cast<std::int32_t>((w >> 16) & 0xFF);
    const std::int32_t b3 = static_cast<std::int32_t>(w >> 24);
    MinValue.store(std::min(b0, b2), kRelaxed);
    MaxValue.store(std::max(b1, b3), kRelaxed);
  }
  return result;
}

void TZq6400Device::OutPort(std::uint8_t Value) {
  // Other builds ignore the write rather than passing it to the base.
  if (FBuild.FixedClock) OutReg(Value, kRegPort);
}

std::int32_t TZq6400Device::InPort() {
  return FBuild.FixedClock ? static_cast<std::int32_t>(InReg(kRegPort)) : TZqSingleCamBoard::InPort();
}

void TZq6400Device::CapturePoll() {
  // Each poll that sees any status bit at or above kDetectorShift adds one error.
  if (FBuild.FixedClock && (InReg(kRegStatus) >> kDetectorShift) != 0)
    ErrorCount.store(ErrorCount.load(kRelaxed) + 1, kRelaxed);
}

// Builds without the fixed clock always report 0.
std::int32_t TZq6400Device::CallbackValue() { return FBuild.FixedClock ? ErrorCount.load(kRelaxed) : 0; }

void TZq6400Device::FillPanelRefresh(panel::TPanelPort& Panel) {
  if (FBuild.FixedClock) Panel.FErrorCount.store(ErrorCount.load(kRelaxed));
}

}  // namespace zq
