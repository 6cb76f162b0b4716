// Window fits, control words and timing registers of the 587/589 boards.
// The fits clamp, never refuse; every timing register is queued and reaches
// the board at the next flush of the register shadow.
#include <algorithm>
#include <climits>

#include "core/tvsignal.h"
#include "vp587/vp587device.h"

namespace zq::vp587 {

namespace {

// Timing registers.
namespace treg {
using vpreg::kHeight, vpreg::kLeft, vpreg::kLenLine, vpreg::kLinesPerFrame, vpreg::kTop, vpreg::kTop2, vpreg::kWidth;
constexpr std::uint32_t kOutLenLine = 0x74;
constexpr std::uint32_t kOutLeft = 0x78;
constexpr std::uint32_t kOutWidth = 0x7C;
constexpr std::uint32_t kOutTop = 0x80;
constexpr std::uint32_t kOutTop2 = 0x84;
constexpr std::uint32_t kOutHeight = 0x88;
constexpr std::uint32_t kOutLinesPerFrame = 0x8C;
constexpr std::uint32_t kOutLineTicks = 0x90;
constexpr std::uint32_t kLineWord = 0x94;  // 587: output control word; 589: input line ticks
constexpr std::uint32_t kStbLeft = 0xAC;
constexpr std::uint32_t kStbWidth = 0xB0;
constexpr std::uint32_t kStbTop = 0xB4;
constexpr std::uint32_t kStbTop2 = 0xB8;
constexpr std::uint32_t kStbHeight = 0xBC;
constexpr std::uint32_t kReference = 0xDC;
}  // namespace treg

constexpr std::uint32_t kInReference = 160;     // 0xDC while the input timing rules
constexpr std::uint32_t kExternalSync = 1u << 10;  // control word register bit
constexpr std::uint32_t kCaptureRangeBit = 1u << 6;  // InputControl
constexpr std::uint32_t kVarStrobeState = 148;  // strobe capture state word
constexpr std::int32_t kWidthMin = 16;
constexpr std::int32_t kWidthCap = 2048;
constexpr std::int32_t kMaxExternalSync = 2;
constexpr std::int32_t kMaxCaptureRange = 1;

// The small strobe window inside the capture window.
constexpr std::int32_t kSubWidthMin = 4;
constexpr std::int32_t kSubHeightMin = 2;
constexpr std::int32_t kSubCap = 256;

// Modes whose strobe window is a copy of the capture window.
bool StrobeCopiesCapture(std::int32_t Mode) {
  return Mode == 3 || Mode == 4 || Mode == 19 || Mode == 20 || Mode == 27 || Mode == 28;
}
constexpr std::int32_t kOutputFollowsInput = 17;  // this mode and above

// Timing registers hold each count minus one: a width of 768 is written as 767. A value of 0 wraps
// to 0xFFFFFFFF through the unsigned conversion.
std::uint32_t Minus1(std::int32_t V) { return static_cast<std::uint32_t>(V) - 1u; }

// The first line of the second field: half a frame and one line later.
std::int32_t SecondTop(std::int32_t Top, const TTvSignal& S) {
  // A progressive signal has one field, so both top registers get the same line. Interlaced
  // example: Top 23 with 625 lines per frame gives 23 + 312 + 1 = 336, using integer division.
  if (S.Interlace == 0) return Top;
  return SaturateInt32(std::int64_t{Top} + S.LinesPerFrame / 2 + 1);
}

// The minimum is applied last, so it wins when Min exceeds Max. For example, a capture window
// narrower than 4 still gives the strobe sub-window a width of 4.
std::int32_t Clamp(std::int32_t V, std::int32_t Min, std::int32_t Max) { return std::max(std::min(V, Max), Min); }

}  // namespace

void TZqVp587Device::SetControlWord(TTvSignal& S) const {
  // In the builds shown, only the 589 timing records copy the caller's ControlParam. The 587
  // builds compute the word.
  S.Control = Timing.CopyControl ? S.ControlParam : CalcControlWord(S);
}

// --- Timing registers ----------------------------------------------------------------

void TZqVp587Device::LoadInTiming() {
  const TTvSignal& W = InWindow;
  QueueReg(Minus1(W.LinesPerFrame), treg::kLinesPerFrame);
  QueueReg(Minus1(W.Height), treg::kHeight);
  QueueReg(Minus1(W.Top), treg::kTop);
  QueueReg(Minus1(SecondTop(W.Top, W)), treg::kTop2);
  QueueReg(Minus1(W.Left), treg::kLeft);
  QueueReg(Minus1(W.Width), treg::kWidth);
  auto control = static_cast<std::uint32_t>(W.Control);
  // Mode 0 clears bit 10, and modes 1 and 2 set it. Builds without external sync queue the control
  // word unchanged.
  if (Timing.ExternalSync) control = ExternalSyncMode == 0 ? control & ~kExternalSync : control | kExternalSync;
  QueueReg(control, vpreg::kControlWord);
  QueueReg(Minus1(W.LenLine), treg::kLenLine);
  // In the shown records, InLineTicks and OutControl are never both set, so register 0x94 has only
  // one meaning per build.
  if (Timing.InLineTicks) {
    QueueReg(LineTicks59(W.LinePeriod), treg::kLineWord);
    QueueReg(kInReference, treg::kReference);
  }
}

void TZqVp587Device::LoadStrobeTiming() {
  const TTvSignal& W = StbWindow;
  QueueReg(Minus1(W.Width), treg::kStbWidth);
  QueueReg(Minus1(W.Height), treg::kStbHeight);
  QueueReg(Minus1(W.Left), treg::kStbLeft);
  QueueReg(Minus1(W.Top), treg::kStbTop);
  QueueReg(Minus1(SecondTop(W.Top, W)), treg::kStbTop2);
  // The strobe capture starts over on the new window.
  if (Timing.StrobeSubWindow) OutVar(0, kVarStrobeState);
}

void TZqVp587Device::LoadOutTiming() {
  const TTvSignal& W = OutWindow;
  if (Timing.OutControl) QueueReg(static_cast<std::uint32_t>(W.Control), treg::kLineWord);
  QueueReg(Minus1(W.LinesPerFrame), treg::kOutLinesPerFrame);
  QueueReg(Minus1(W.LenLine), treg::kOutLenLine);
  QueueReg(Minus1(W.Left), treg::kOutLeft);
  QueueReg(Minus1(W.Width), treg::kOutWidth);
  QueueReg(Minus1(W.Height), treg::kOutHeight);
  QueueReg(LineTicks59(W.LinePeriod), treg::kOutLineTicks);
  QueueReg(Minus1(W.Top), treg::kOutTop);
  QueueReg(Minus1(SecondTop(W.Top, W)), treg::kOutTop2);
  // OutDc 0 leaves register 0xDC untouched. kTiming589vp writes 120 here, while its input load
  // writes 160.
  if (Timing.OutDc != 0) QueueReg(Timing.OutDc, treg::kReference);
}

// --- Window fits ---------------------------------------------------------------------

void TZqVp587Device::ApplyInWindow(TWindowChange What) {
  const TWindowFit fit{LenLineBandMin, LenLineBandMax, Timing.InWidthMin, Timing.InWidthCap,
                       PixelBytes,     InFields,       Build.Template->MaxImageBytes};
  FitWindow(InWindow, InLimits, fit, What);
  SetControlWord(InWindow);
  LoadInTiming();
  PublishInWindow();  // the windows that follow it publish once they are fitted too
  // On sub-window builds the strobe is refitted inside the new capture window. The early return
  // means the mode-based copies and the output following the input are skipped.
  if (Timing.StrobeSubWindow) {
    ApplyStrobeWindow(wcAll);
    return;
  }
  // The strobe is refitted only when the line length really changed. In copy modes it can then be
  // fitted and loaded twice in one call.
  if (StbWindow.LenLine != InWindow.LenLine) {
    StbWindow.LenLine = InWindow.LenLine;
    ApplyStrobeWindow(wcLenLine);
  }
  const std::int32_t mode = CaptureMode();
  if (StrobeCopiesCapture(mode)) {
    StbWindow.Width = InWindow.Width;
    StbWindow.Height = InWindow.Height;
    ApplyStrobeWindow(wcAll);
  }
  // From mode 17 upward, the output takes the capture line length and size before its own fit.
  if (mode >= kOutputFollowsInput) {
    OutWindow.LenLine = InWindow.LenLine;
    OutWindow.Width = InWindow.Width;
    OutWindow.Height = InWindow.Height;
    ApplyOutWindow(wcAll);
  }
}

// The change kind is ignored: either branch fits the whole window.
void TZqVp587Device::ApplyStrobeWindow(TWindowChange) {
  TTvSignal& W = StbWindow;
  TWindowLimits& L = StbLimits;
  if (Timing.StrobeSubWindow) {
    const TTvSignal& In = InWindow;
    L.WidthMin = kSubWidthMin;
    L.WidthMax = std::min(In.Width, kSubCap);
    // Width is clamped, then rounded down to a multiple of 4. For example, 37 inside a 300-wide
    // capture becomes 36, and 2 becomes 4.
    W.Width = Clamp(W.Width, L.WidthMin, L.WidthMax) & ~(kSubWidthMin - 1);
    L.LeftMin = In.Left;
    // This keeps the right edge inside the capture window. With In.Left 100, In.Width 300 and
    // W.Width 36, LeftMax is 364.
    L.LeftMax = SaturateInt32(std::int64_t{In.Left} + In.Width - W.Width);
    W.Left = Clamp(W.Left, L.LeftMin, L.LeftMax);
    L.HeightMin = kSubHeightMin;
    L.HeightMax = std::min(In.Height, kSubCap);
    // Height is rounded down to an even line count.
    W.Height = Clamp(W.Height, L.HeightMin, L.HeightMax) & ~1;
    // A field count of zero or less is treated as 1 so the division below cannot fail.
    const std::int64_t fields = InFields > 0 ? InFields : 1;
    L.TopMin = In.Top;
    // The vertical slack is divided by the field count. With In.Top 20, In.Height 576, W.Height
    // 100 and 2 fields, TopMax is 20 + 238 = 258.
    L.TopMax = SaturateInt32(In.Top + (std::int64_t{In.Height} - W.Height) / fields);
    W.Top = Clamp(W.Top, L.TopMin, L.TopMax);
  } else {
    // The strobe window keeps the capture line: no band of its own.
    const TWindowFit fit{INT_MIN, INT_MAX, kWidthMin, kWidthCap, PixelBytesStb, InFields,
                         Build.Template->MaxImageBytes};
    // Sub-window builds never reach this branch, so their strobe limits come only from the capture
    // window.
    FitWindow(W, L, fit, wcAll);
  }
  LoadStrobeTiming();
  PublishStrobeWindow();
}

void TZqVp587Device::ApplyOutWindow(TWindowChange What) {
  const TWindowFit fit{LenLineBandMinOut, LenLineBandMaxOut, kWidthMin, Timing.OutWidthCap,
                       PixelBytesOut,     OutFields,         Build.Template->MaxImageBytes};
  FitWindow(OutWindow, OutLimits, fit, What);
  SetControlWord(OutWindow);
  LoadOutTiming();
  PublishOutWindow();
}

// --- External sync and capture range -------------------------------------------------------

bool TZqVp587Device::SetExternalSyncMode(std::int32_t Mode) {
  if (!Timing.ExternalSync) return TZqVpDevice::SetExternalSyncMode(Mode);
  // An out-of-range mode is rejected before anything changes, and no registers are queued.
  if (Mode < 0 || Mode > kMaxExternalSync) return false;
  ExternalSyncMode = Mode;
  // The input timing is reloaded so the control word is queued again with bit 10 for the new mode.
  LoadInTiming();
  return true;
}

bool TZqVp587Device::SetCaptureRange(std::int32_t Value) {
  if (!Timing.CaptureRange) return TZqVpDevice::SetCaptureRange(Value);
  if (Value < 0 || Value > kMaxCaptureRange) return false;
  CaptureRange = Value;
  // Only bit 6 of InputControl changes, and the write is queued rather than sent at once.
  ChangeImage(InputControl, kCaptureRangeBit, Value != 0 ? kCaptureRangeBit : 0, vpreg::kInputControl,
              TImageWrite::Queued);
  // Only kTiming589vp sets RangeReloads, so only that build requeues the whole input timing after
  // a range change.
  if (Timing.RangeReloads) LoadInTiming();
  return true;
}

}  // namespace zq::vp587
