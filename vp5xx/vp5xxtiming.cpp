// Control words, window fits and timing registers of the 5xx boards. One
// timing generator serves the input (capture modes below 8) or the output
// (mode 8); the fits clamp, never refuse, and every timing register is
// queued and reaches the board at the next flush of the register shadow.
#include <algorithm>

#include "core/shared_word.h"
#include "core/tvsignal.h"
#include "vp5xx/vp5xxdevice.h"

namespace zq::vp5xx {

namespace {

// RateControlWord always adds 110; RateControlWord32 adds 20 unless the line period is within 4 us
// of 64 us.
constexpr std::int32_t kRateConstant = 110;
constexpr std::int32_t kRate32Constant = 20;
constexpr std::int64_t kRate32Centre = 64000;  // ns: lines within 4 us of it take kRateConstant
constexpr std::int64_t kRate32Reach = 4000;
constexpr std::int32_t kRangeShift = 8;
constexpr std::uint32_t kRangeBit0 = 1u << 12;  // control word register bits of the capture range
constexpr std::uint32_t kRangeBit1 = 1u << 13;

// Also the strobe width's alignment: widths are rounded down to a multiple of 16.
constexpr std::int32_t kWidthMin = 16;
constexpr std::int32_t kStrobeHeightMin = 2;
constexpr std::int32_t kOutputMode = 8;  // the timing generator serves the output from this mode on

constexpr std::uint32_t kExternalSyncLine = 8;  // port line 4
constexpr std::uint32_t kDirectionKept = 2;     // the direction of line 2 stays the host's under external sync
// The low three port lines (bits 0 to 2); masking with it drops the sync line.
constexpr std::uint32_t kLowLines = 7;

// Registers hold the value minus one; a 0 would wrap to 0xFFFFFFFF.
std::uint32_t Minus1(std::int64_t V) { return static_cast<std::uint32_t>(V - 1); }

// The range of the pixel clock alone (1-7, 8-11, 12-21 MHz: 3, 2, 1).
std::int32_t RateRange(const TTvSignal& S) {
  // Clocks of 0 MHz or above 21 MHz give range 0.
  const std::uint64_t p = PixelClockMHz(S);
  if (p >= 1 && p <= 7) return 3;
  if (p >= 8 && p <= 11) return 2;
  if (p >= 12 && p <= 21) return 1;
  return 0;
}

// The range goes in the high byte. For example, range 2, param 5 and constant 110 give 512 + 5 +
// 110 = 627.
std::int32_t Compose(std::int32_t Range, std::int32_t Param, std::int32_t Constant) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(Range) * 256u + static_cast<std::uint32_t>(Param) +
                                   static_cast<std::uint32_t>(Constant));
}

// The minimum is applied last, so Min wins when Min exceeds Max.
std::int32_t Clamp(std::int32_t V, std::int32_t Min, std::int32_t Max) { return std::max(std::min(V, Max), Min); }

// The first line of the second field: half a frame and one line later.
std::int64_t SecondTop(const TTvSignal& S) {
  // With Top 20 and 625 lines interlaced this gives 20 + 312 + 1 = 333; a progressive signal keeps
  // Top.
  return S.Interlace != 0 ? std::int64_t{S.Top} + S.LinesPerFrame / 2 + 1 : S.Top;
}

}  // namespace

// --- Control words ---------------------------------------------------------------------

void RateControlWord(TTvSignal& S) { S.Control = Compose(RateRange(S), S.ControlParam, kRateConstant); }

void RateControlWord32(TTvSignal& S) {
  // A period of 64000 ns (off 0) takes 110, and 32000 ns takes 20; the band 60000 to 68000 ns is
  // inclusive.
  const std::int64_t off = std::int64_t{S.LinePeriod} - kRate32Centre;
  const bool nearCentre = off >= -kRate32Reach && off <= kRate32Reach;
  S.Control = Compose(RateRange(S), S.ControlParam, nearCentre ? kRateConstant : kRate32Constant);
}

void BandControlWord(TTvSignal& S) {
  S.Control = Compose(ClockRange(S, TRangeBands::Input5xx), S.ControlParam, 0);
}

void BandControlWordOut(TTvSignal& S) { S.Control = Compose(ClockRange(S, TRangeBands::Rule587), S.ControlParam, 0); }

// Calc587 takes CalcControlWord's result directly; every other rule composes range, param and
// constant.
void ApplyControlRule(TControlRule Rule, TTvSignal& S) {
  switch (Rule) {
    case TControlRule::Rate:
      RateControlWord(S);
      break;
    case TControlRule::Rate32:
      RateControlWord32(S);
      break;
    case TControlRule::Band:
      BandControlWord(S);
      break;
    case TControlRule::BandOut:
      BandControlWordOut(S);
      break;
    case TControlRule::Calc587:
      S.Control = CalcControlWord(S);
      break;
  }
}

// --- Timing registers --------------------------------------------------------------------

void TZqVp5xxDevice::LoadInTiming() {
  const TTvSignal& W = InWindow;
  QueueReg(Minus1(W.LinesPerFrame), reg::kLinesPerFrame);
  QueueReg(Minus1(W.Height), reg::kHeight);
  QueueReg(Minus1(W.Top), reg::kTop);
  QueueReg(Minus1(SecondTop(W)), reg::kTop2);
  QueueReg(Minus1(W.Left), reg::kLeft);
  QueueReg(Minus1(W.Width), reg::kWidth);
  auto control = static_cast<std::uint32_t>(W.Control);
  const auto range = static_cast<std::uint32_t>(CaptureRange);
  // Both sets bit 12 from range bit 0 and bit 13 from range bit 1, so range 2 sets only bit 13.
  // Astro sets bit 12 for any nonzero range.
  switch (Timing.RangeBits) {
    case TRangeBits::Both:
      control = (control & ~(kRangeBit0 | kRangeBit1)) | ((range & 1) != 0 ? kRangeBit0 : 0) |
                ((range & 2) != 0 ? kRangeBit1 : 0);
      break;
    case TRangeBits::Astro:
      control = (control & ~kRangeBit0) | (range != 0 ? kRangeBit0 : 0);
      break;
    case TRangeBits::None:
      break;
  }
  // The same control word is queued ControlWrites times in a row.
  for (std::uint32_t i = 0; i < Timing.ControlWrites; ++i) QueueReg(control, vpreg::kControlWord);
  QueueReg(Minus1(W.LenLine), reg::kLenLine);
  // The line-ticks register is skipped on builds whose input clock is 0.
  if (Timing.InClock != 0) QueueReg(Minus1(LineTicks(W.LinePeriod, Timing.InClock)), reg::kLineTicks);
  if (Timing.StrobeAfterIn) LoadStrobeTiming();
}

void TZqVp5xxDevice::LoadOutTiming() {
  const TTvSignal& W = OutWindow;
  // The output writes the control word first, the input writes it after the geometry; the two
  // register orders differ.
  QueueReg(static_cast<std::uint32_t>(W.Control), vpreg::kControlWord);
  QueueReg(Minus1(W.LinesPerFrame), reg::kLinesPerFrame);
  QueueReg(Minus1(W.LenLine), reg::kLenLine);
  QueueReg(Minus1(W.Left), reg::kLeft);
  QueueReg(Minus1(W.Width), reg::kWidth);
  QueueReg(Minus1(W.Height), reg::kHeight);
  QueueReg(Minus1(LineTicks(W.LinePeriod, Timing.OutClock)), reg::kLineTicks);
  QueueReg(Minus1(W.Top), reg::kTop);
  QueueReg(Minus1(SecondTop(W)), reg::kTop2);
}

void TZqVp5xxDevice::LoadStrobeTiming() {
  if (!Timing.Strobe) return;
  const TTvSignal& S = StbWindow;
  const TTvSignal& In = InWindow;
  // Strobe registers are relative to the input window. With input Left 100, strobe Left 164 and
  // Width 256, left is 64 and right is 319.
  const std::int64_t dL = std::int64_t{S.Left} - In.Left;
  const std::int64_t dT = std::int64_t{S.Top} - In.Top;
  QueueReg(static_cast<std::uint32_t>(dL), reg::kStbLeft);
  QueueReg(static_cast<std::uint32_t>(dL + S.Width - 1), reg::kStbRight);
  QueueReg(static_cast<std::uint32_t>(dT), reg::kStbTop);
  // Interlaced strobes count lines per field: Height 100 gives 49, so bottom = dT + 49.
  const std::int64_t lines = S.Interlace != 0 ? (std::int64_t{S.Height} - 1) / 2 : std::int64_t{S.Height} - 1;
  QueueReg(static_cast<std::uint32_t>(dT + lines), reg::kStbBottom);
}

// --- Window fits ---------------------------------------------------------------------------

void TZqVp5xxDevice::ApplyInWindow(TWindowChange What) {
  // The input is fitted and its control word derived first. Timing is loaded only while the
  // generator serves the input, and the strobe window is refitted last because its limits come
  // from the input window.
  if (!FitsWindows()) return TZqVpDevice::ApplyInWindow(What);
  const TWindowFit fit{LenLineBandMin, LenLineBandMax, kWidthMin, Timing.WidthCap,
                       PixelBytes,     InFields,       Build.Template->MaxImageBytes};
  FitWindow(InWindow, InLimits, fit, What);
  ApplyControlRule(Timing.InRule, InWindow);
  if (CaptureMode() < kOutputMode) LoadInTiming();
  PublishInWindow();
  if (Timing.Strobe) ApplyStrobeWindow(wcAll);
}

void TZqVp5xxDevice::ApplyStrobeWindow(TWindowChange What) {
  if (!FitsWindows() || !Timing.Strobe) return TZqVpDevice::ApplyStrobeWindow(What);
  TTvSignal& W = StbWindow;
  TWindowLimits& L = StbLimits;
  const TTvSignal& In = InWindow;
  L.WidthMin = kWidthMin;
  L.WidthMax = std::min(In.Width, Timing.WidthCap);
  // The width is clamped, then rounded down to a multiple of 16: 1000 becomes 992.
  W.Width = Clamp(W.Width, L.WidthMin, L.WidthMax) & ~(kWidthMin - 1);
  L.LeftMin = In.Left;
  // Keeps the strobe's right edge inside the input window; saturated so a large sum can't wrap.
  L.LeftMax = SaturateInt32(std::int64_t{In.Left} + In.Width - W.Width);
  W.Left = Clamp(W.Left, L.LeftMin, L.LeftMax);
  L.HeightMin = kStrobeHeightMin;
  L.HeightMax = std::min(In.Height, Timing.StrobeHeightCap);
  W.Height = Clamp(W.Height, L.HeightMin, L.HeightMax);
  // The top range is in lines per field. With input Height 576, strobe Height 100 and 2 fields,
  // TopMax is In.Top + 238.
  const std::int64_t fields = InFields > 0 ? InFields : 1;
  L.TopMin = In.Top;
  L.TopMax = SaturateInt32(In.Top + (std::int64_t{In.Height} - W.Height) / fields);
  W.Top = Clamp(W.Top, L.TopMin, L.TopMax);
  if (CaptureMode() < kOutputMode) LoadStrobeTiming();
  PublishStrobeWindow();
}

void TZqVp5xxDevice::ApplyOutWindow(TWindowChange What) {
  if (!FitsWindows()) return TZqVpDevice::ApplyOutWindow(What);
  const TWindowFit fit{LenLineBandMinOut, LenLineBandMaxOut, kWidthMin, Timing.WidthCap,
                       PixelBytesOut,     OutFields,         DeviceInfo.MaxImageBytes};
  FitWindow(OutWindow, OutLimits, fit, What);
  ApplyControlRule(Timing.OutRule, OutWindow);
  // Output registers reach the board only in mode 8; in other modes the window is fitted and
  // published only.
  if (CaptureMode() == kOutputMode) LoadOutTiming();
  PublishOutWindow();
}

// --- Capture range, external sync, divider -------------------------------------------------

bool TZqVp5xxDevice::SetCaptureRange(std::int32_t Value) {
  if (Timing.CaptureRangeMax == 0) return TZqVpDevice::SetCaptureRange(Value);
  // Accepted values are 0 to CaptureRangeMax inclusive.
  if (Value < 0 || Value > Timing.CaptureRangeMax) return false;
  CaptureRange = Value;
  // The input's timing only: in output mode the generator keeps the output's
  // registers until the mode changes.
  if (CaptureMode() < kOutputMode) LoadInTiming();
  return true;
}

bool TZqVp5xxDevice::SetExternalSyncMode(std::int32_t Value) {
  if (!Timing.ExternalSync) return TZqVpDevice::SetExternalSyncMode(Value);
  if (Value < 0 || Value > kMaxExternalSync) return false;
  // Repeating the current mode returns true without touching the port.
  if (Value == ExternalSyncMode) return true;
  ExternalSyncMode = Value;
  if (Value > 0) {
    SetIoDirection(static_cast<std::uint8_t>((static_cast<std::uint32_t>(IoDirection) & kDirectionKept) |
                                             kExternalSyncLine));
    OutPort(static_cast<std::uint8_t>(static_cast<std::uint32_t>(InPort()) | kExternalSyncLine));
  } else {
    OutPort(static_cast<std::uint8_t>(static_cast<std::uint32_t>(InPort()) & kLowLines));
    SetIoDirection(static_cast<std::uint8_t>(static_cast<std::uint32_t>(IoDirection) & kLowLines));
  }
  return true;
}

bool TZqVp5xxDevice::SetIoDirection(std::uint8_t Mask) {
  if (Timing.ExternalSync && ExternalSyncMode > 0)
    return TZqVpDevice::SetIoDirection(static_cast<std::uint8_t>(kExternalSyncLine | (Mask & kDirectionKept)));
  return TZqVpDevice::SetIoDirection(Mask);
}

void TZqVp5xxDevice::OutPort(std::uint8_t Value) {
  // The sync line is forced high on every port write while external sync is on.
  if (Timing.ExternalSync && ExternalSyncMode > 0) Value = static_cast<std::uint8_t>(Value | kExternalSyncLine);
  TZqVpDevice::OutPort(Value);
}

bool TZqVp5xxDevice::SetFreqDivider(std::int32_t Value) {
  if (!Timing.FreqDivider) return TZqVpDevice::SetFreqDivider(Value);
  // Both n and n - 1 go to kernel variables for the programs' guards. Zeroing the capture state
  // lets the start program, which runs only at state 0, preset the counter again.
  if (Value < 1 || Value > kMaxFreqDivider) return false;
  FreqDivider.store(Value, kRelaxed);
  OutVar(static_cast<std::uint32_t>(Value), kVarDividerN);
  OutVar(static_cast<std::uint32_t>(Value - 1), kVarDividerN1);
  OutVar(0, kVarCaptureState);
  return true;
}

}  // namespace zq::vp5xx
