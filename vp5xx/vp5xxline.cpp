#include "vp5xx/vp5xxline.h"

#include <algorithm>

#include "core/shared_word.h"
#include "core/tvsignal.h"
#include "vp/vpprograms.h"
#include "vp5xx/vp5xxprograms.h"

namespace zq::vp5xx {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int32_t kWidthStep = 16;
constexpr std::int32_t kRefusedMode = -1;  // a mode the family's change refuses
// The capture frame program's copy of the status register, whose bits 0-1
// name the bank the board filled.
constexpr std::uint32_t kVarStatusScratch = 128;
constexpr std::uint32_t kStatusBank = 3;

std::uint32_t Minus1(std::int64_t V) { return static_cast<std::uint32_t>(V - 1); }

double FrameSeconds(const TTvSignal& S) {
  return static_cast<double>(std::int64_t{S.LinePeriod} * S.LinesPerFrame) / static_cast<double>(kNsPerSecond);
}

}  // namespace

TZq563LineDevice::TZq563LineDevice(const TVp5xxTraits& Traits) : TZqVp5xxDevice(Traits) { DefaultSignal = kLineSignal; }

std::int64_t TZq563LineDevice::LineClock(const TTvSignal& S) {
  if (S.LinePeriod == 0) return 0;
  return RoundDivHalfEven(std::int64_t{S.LenLine} * kNsPerSecond, S.LinePeriod);
}

// --- Signals ----------------------------------------------------------------------------

bool TZq563LineDevice::SetInSignal(const TTvSignal& Signal) {
  const TTvSignal S = Signal;  // the caller may pass one of our own records
  const TSignalLimits& L = DeviceInfo.InSignalLimits;
  const auto clock = static_cast<double>(LineClock(S));
  const bool accepted =
      S.Interlace == 0 && L.LinePeriodMin <= S.LinePeriod && S.LinePeriod <= L.LinePeriodMax &&
      static_cast<double>(L.FreqMin) <= clock && clock <= static_cast<double>(L.FreqMax) &&
      S.Height == S.LinesPerFrame && S.Top == 0 && S.Height % 2 == 0 && L.HeightMin <= S.Height &&
      S.Height <= L.HeightMax && std::int64_t{S.Left} + S.Width <= S.LenLine && L.WidthMin <= S.Width &&
      S.Width <= L.WidthMax;
  if (!accepted) return false;
  TakeLenLineBand(S, false);
  InLimits.HeightMin = InLimits.HeightMax = S.LinesPerFrame;
  InSignal = InWindow = StbWindow = S;
  InFields = 1;
  ApplyInWindow(wcAll);
  ApplyStrobeWindow(wcAll);
  FTimeFrame.store(FrameSeconds(S), kRelaxed);
  SignalFlags |= 1u;
  SetFieldsShowMode(0);
  return true;
}

bool TZq563LineDevice::SetOutSignal(const TTvSignal&) {
  const TTvSignal in = InSignal;
  TakeLenLineBand(in, true);
  OutLimits.HeightMin = OutLimits.HeightMax = in.LinesPerFrame;
  OutSignal = OutWindow = in;
  OutFields = 1;
  ApplyOutWindow(wcAll);
  FTimeFrameOut.store(FrameSeconds(in), kRelaxed);
  SignalFlags |= 2u;
  // Hosts have always been told false here, also when the output took the
  // input's signal over.
  return false;
}

// --- Windows -----------------------------------------------------------------------------

void TZq563LineDevice::ApplyInWindow(TWindowChange What) {
  TTvSignal& W = InWindow;
  TWindowLimits& L = InLimits;
  // Lines are used to their last sample: no blanking kept beside the window.
  if (What == wcLenLine && W.LenLine < W.Width) W.LenLine = W.Width;
  W.LenLine = std::max(std::min(W.LenLine, LenLineBandMax), LenLineBandMin);
  if (What == wcWidth && W.Width > W.LenLine) W.Width = W.LenLine;
  L.WidthMin = kWidthMin;
  L.WidthMax = std::min(W.LenLine, kWidthCap);
  W.Width = std::max(std::min(W.Width, L.WidthMax), L.WidthMin) & ~(kWidthStep - 1);
  L.LeftMin = 0;
  L.LeftMax = SaturateInt32(std::int64_t{W.LenLine} - W.Width);
  W.Left = std::max(std::min(W.Left, L.LeftMax), L.LeftMin);
  W.Height = std::max(std::min(W.Height, L.HeightMax), L.HeightMin);
  const std::int64_t lineBytes = std::int64_t{W.Width} * std::max(PixelBytes, 1);
  const std::int64_t maxBytes = Build.Template->MaxImageBytes;
  if (lineBytes > 0 && lineBytes * W.Height > maxBytes) W.Height = SaturateInt32(maxBytes / lineBytes);
  W.Height &= ~1;
  L.TopMin = L.TopMax = 0;
  W.Top = 0;
  LoadInTiming();
  PublishInWindow();
  ApplyStrobeWindow(wcAll);
}

void TZq563LineDevice::ApplyStrobeWindow(TWindowChange) {
  TTvSignal& S = StbWindow;
  TWindowLimits& L = StbLimits;
  const TTvSignal& In = InWindow;
  S.Width = L.WidthMin = L.WidthMax = In.Width;
  S.Left = L.LeftMin = L.LeftMax = In.Left;
  S.Height = L.HeightMin = L.HeightMax = In.Height;
  S.Top = L.TopMin = L.TopMax = In.Top;
  PublishStrobeWindow();
}

void TZq563LineDevice::ApplyOutWindow(TWindowChange What) {
  const TWindowFit fit{LenLineBandMinOut, LenLineBandMaxOut, kWidthMin,           kWidthCap,
                       PixelBytesOut,     OutFields,         DeviceInfo.MaxImageBytes};
  FitWindow(OutWindow, OutLimits, fit, What);
  OutLimits.TopMin = OutLimits.TopMax = 0;
  OutWindow.Top = 0;
  PublishOutWindow();
}

// Top and Left as they are: the line build's generator counts from the line
// and block start.
void TZq563LineDevice::LoadInTiming() {
  const TTvSignal& W = InWindow;
  QueueReg(Minus1(W.LinesPerFrame), reg::kLinesPerFrame);
  QueueReg(Minus1(W.Height), reg::kHeight);
  QueueReg(static_cast<std::uint32_t>(W.Top), reg::kTop);
  QueueReg(static_cast<std::uint32_t>(W.Top), reg::kTop2);
  QueueReg(static_cast<std::uint32_t>(W.Left), reg::kLeft);
  QueueReg(Minus1(W.Width), reg::kWidth);
  QueueReg(Minus1(W.LenLine), reg::kLenLine);
}

// --- Ports and modes ----------------------------------------------------------------------

bool TZq563LineDevice::SetIoDirection(std::uint8_t Mask) {
  IoDirection = 0;
  return Mask == 0;
}

bool TZq563LineDevice::SetCaptureMode(std::int32_t Mode) {
  constexpr std::int32_t kCaptureInput = 1;
  const bool known = Mode == kCaptureStopped || Mode == kCaptureInput;
  return TZqVp5xxDevice::SetCaptureMode(known ? Mode : kRefusedMode);
}

// --- Programs ----------------------------------------------------------------------------

// At each block the board ends while the capture list is armed: the block
// stamped, the DMA bank taken from the status register, the statistics and
// the channel's mark stored, the block counted, the input bank rewritten.
TProgramImage LineCaptureFrame() {
  const TProgramOperand idle = RegTest(kRegStatus, kStatusBusy, 0);
  TProgramImage p = ProgramHead(1, kProgramWordsCommon, 0,
                                {idle, VarTest(kVarCaptureState, 1, 1),
                                 VarTest(vpprog::kVarCaptureCommand, kDmaCommandArmed, kDmaCommandArmed)});
  p.Commands = {{kOpStamp, kVarFrameStamp, 0, 0},
                {kOpVarFromReg, kVarStatusScratch, kRegStatus, 0},
                {kOpAnd, kVarStatusScratch, kStatusBank, 0},
                {kOpSetVar, kVarCaptureDmaBank, kVarStatusScratch, 0},
                {kOpVarFromReg, kVarFrameMinMax, kRegStatistics, 0}};
  AddCommands(p, vpprog::kCaptureMark);
  AddCommands(p, vpprog::kFrameCount);
  AddCommands(p, vpprog::kInputBank);
  return p;
}

TProgramImage LineCaptureStart() {
  TProgramImage p = ProgramHead(2, kProgramWordsCommon, 0, {VarTest(kVarCaptureState, 1, 0)});
  AddCommands(p, vpprog::kCaptureOn);
  AddCommands(p, vpprog::kInputBank);
  return p;
}

}  // namespace zq::vp5xx
