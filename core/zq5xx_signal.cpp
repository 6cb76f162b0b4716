// Signal and window operations of the base device class.
//
// Windows are stored raw: Left counts samples from the line start at the
// window's own sample rate, Top counts lines of one field from the field
// start. Hosts see Left and Top relative to the signal's active area. The
// boards clamp the windows and program their timing in the window hooks;
// the base class alone stores what it is given.
//
// Every quotient here has a divisor that a host can make zero (a record
// passed by value, a line length of 0, no signal accepted yet); each one is
// guarded so that nothing traps and no garbage reaches a board.
#include <algorithm>
#include <cstdint>

#include "core/tvsignal.h"
#include "core/zq5xxclass.h"

namespace zq {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int32_t kMaxLenLineTolerance = 50;  // percent

std::int32_t FieldsOf(const TTvSignal& S) { return S.Interlace != 0 ? 2 : 1; }

// Fields per frame as a divisor: 0 (no signal accepted yet) reads as 1, so
// the window is then stored and read raw.
std::int64_t FieldDivisor(std::int32_t Fields) { return Fields > 0 ? Fields : 1; }

// Window line length over signal line length: the window's sample rate
// relative to the signal's. Without a signal line length there is no scale
// (num 0): the Left offsets are then 0 and the windows read raw.
struct Scale {
  std::int64_t num;
  std::int64_t den;
};

Scale ScaleOf(const TTvSignal& Window, const TTvSignal& Signal) {
  if (Signal.LenLine == 0) return {0, 1};
  return {Window.LenLine, Signal.LenLine};
}

double ToDouble(Scale S) { return static_cast<double>(S.num) / static_cast<double>(S.den); }

// Round(Scale x Signal.Left): the raw Left of the active area's start.
std::int64_t LeftOffset(const TTvSignal& Window, const TTvSignal& Signal) {
  const Scale s = ScaleOf(Window, Signal);
  return RoundDivHalfEven(s.num * Signal.Left, s.den);
}

std::int32_t HostLeft(std::int32_t Raw, const TTvSignal& Window, const TTvSignal& Signal) {
  return SaturateInt32(Raw - LeftOffset(Window, Signal));
}

std::int32_t RawLeft(std::int32_t Host, const TTvSignal& Window, const TTvSignal& Signal) {
  return SaturateInt32(Host + LeftOffset(Window, Signal));
}

// Host Top counts frame lines; raw Top counts lines of one field.
std::int32_t HostTop(std::int32_t Raw, const TTvSignal& Signal, std::int32_t Fields) {
  return SaturateInt32((std::int64_t{Raw} - Signal.Top) * FieldDivisor(Fields));
}

std::int32_t RawTop(std::int32_t Host, const TTvSignal& Signal, std::int32_t Fields) {
  return SaturateInt32(Host / FieldDivisor(Fields) + std::int64_t{Signal.Top});  // truncates toward zero
}

// Left x New / Old: the same position in time after the line length (and so
// the sample rate) changed. A zero old scale cannot be divided by; the
// position stays as it was.
std::int32_t Rescaled(std::int32_t Left, Scale Old, Scale New) {
  if (Old.num == 0) return Left;
  if (New.den == Old.den) return SaturateInt32(RoundDivHalfEven(New.num * Left, Old.num));
  // Only a hook that changes the signal's own line length gets here.
  return SaturateInt32(RoundHalfEven(ToDouble(New) * Left / ToDouble(Old)));
}

// Round((Scale x Signal.Width - Width) / 2): the host Left that centres a
// window of Width samples on the active line.
std::int32_t CentredLeft(const TTvSignal& Window, const TTvSignal& Signal, std::int32_t Width) {
  const Scale s = ScaleOf(Window, Signal);
  // (num/den x SignalWidth - Width) / 2 over the common denominator 2 den;
  // each product of two 32-bit values fits, and so does their difference.
  return SaturateInt32(RoundDivHalfEven(s.num * Signal.Width - Width * s.den, 2 * s.den));
}

std::int32_t CentredTop(const TTvSignal& Signal, std::int32_t Height) {
  return SaturateInt32((std::int64_t{Signal.Height} - Height) / 2);
}

// The line lengths accepted around a new signal: what the sample clock range
// allows at its period, within the board's limits and the tolerance band.
void SetBand(const TTvSignal& S, const TSignalLimits& L, std::int32_t Tolerance, std::int32_t& BandMin,
             std::int32_t& BandMax) {
  const std::int64_t low = RoundDivHalfEven((100 - std::int64_t{Tolerance}) * S.LenLine, 100);
  const std::int64_t high = RoundDivHalfEven((100 + std::int64_t{Tolerance}) * S.LenLine, 100);
  const double period = static_cast<double>(S.LinePeriod);
  std::int64_t bandMin = RoundHalfEven(period * L.FreqMin / 1e9);
  std::int64_t bandMax = RoundHalfEven(period * L.FreqMax / 1e9);
  bandMax = std::min<std::int64_t>(bandMax, L.LenLineMax);
  bandMin = std::max<std::int64_t>(bandMin, L.LenLineMin);
  bandMin = std::max(bandMin, low);
  bandMax = std::min(bandMax, high);
  BandMin = SaturateInt32(bandMin);
  BandMax = SaturateInt32(bandMax);
}

// Frame lines that a window may cover: the frame less the blanking above and
// below, even (computed on the unsigned value, as the boards expect).
std::int32_t HeightMaxOf(const TTvSignal& S, const TSignalLimits& L) {
  const std::uint32_t lines = static_cast<std::uint32_t>(S.LinesPerFrame) - 2u * static_cast<std::uint32_t>(L.VMargin);
  return static_cast<std::int32_t>(lines & ~1u);
}

double FrameTimeOf(const TTvSignal& S) {
  // Fits: (2^32 - 1) x 2^31 stays below 2^63.
  return static_cast<double>(std::int64_t{S.LinePeriod} * S.LinesPerFrame) / static_cast<double>(kNsPerSecond);
}

float SampleRateOf(const TTvSignal& Window) {
  if (Window.LinePeriod == 0) return 0.0f;
  return static_cast<float>(Window.LenLine * static_cast<double>(kNsPerSecond) / Window.LinePeriod);
}

float RateOf(float Time) { return static_cast<double>(Time) > 1e-10 ? 1.0f / Time : 0.0f; }

}  // namespace

// --- Signals ---------------------------------------------------------------------

bool TZq5xxDevice::CheckSignalFields(const TTvSignal& S, std::int32_t IsOut) {
  const TSignalLimits& L = IsOut != 0 ? DeviceInfo.OutSignalLimits : DeviceInfo.InSignalLimits;
  const std::int64_t fields = FieldsOf(S);
  // A period of 0 has no clock; all-zero limits (camera outputs) would
  // otherwise let it through to the division.
  const bool periodOk = S.LinePeriod != 0 && L.LinePeriodMin <= S.LinePeriod && S.LinePeriod <= L.LinePeriodMax;
  // A line of no samples leaves the windows without a scale.
  const bool samplesOk = S.LenLine > 0;
  const std::int64_t clock = periodOk ? RoundDivHalfEven(std::int64_t{S.LenLine} * kNsPerSecond, S.LinePeriod) : 0;
  // A clock that does not fit 32 bits is out of range, never wrapped into it.
  const bool clockFits = clock >= 0 && clock <= std::int64_t{UINT32_MAX};
  const auto hz = static_cast<double>(clock);
  const bool freqOk = clockFits && static_cast<double>(L.FreqMin) <= hz && hz <= static_cast<double>(L.FreqMax);
  const bool linesOk = std::int64_t{S.LinesPerFrame} >= std::int64_t{S.Height} + fields * S.Top;
  // The frame holds the lowest window with its blanking lines above and
  // below; a shorter one would leave the fits no place for the window but
  // past the frame's end.
  const bool frameOk = std::int64_t{S.LinesPerFrame} - 2 * std::int64_t{L.VMargin} >= L.HeightMin;
  const bool heightOk = L.HeightMin <= S.Height && S.Height <= L.HeightMax;
  const bool lineOk = std::int64_t{S.Left} + S.Width <= S.LenLine;
  const bool widthOk = L.WidthMin <= S.Width && S.Width <= L.WidthMax;
  return periodOk && samplesOk && freqOk && linesOk && frameOk && heightOk && lineOk && widthOk;
}

void TZq5xxDevice::TakeLenLineBand(const TTvSignal& S, bool Out) {
  if (LenLineTolerance > kMaxLenLineTolerance) LenLineTolerance = kMaxLenLineTolerance;
  if (Out) {
    SetBand(S, DeviceInfo.OutSignalLimits, LenLineTolerance, LenLineBandMinOut, LenLineBandMaxOut);
  } else {
    SetBand(S, DeviceInfo.InSignalLimits, LenLineTolerance, LenLineBandMin, LenLineBandMax);
  }
}

bool TZq5xxDevice::SetInSignal(const TTvSignal& Signal) {
  const TTvSignal S = Signal;  // the caller may pass one of our own records, which the hooks change
  if (!CheckSignalFields(S, 0)) return false;
  const TSignalLimits& L = DeviceInfo.InSignalLimits;
  TakeLenLineBand(S, false);
  InLimits.HeightMin = StbLimits.HeightMin = L.HeightMin;
  InLimits.HeightMax = StbLimits.HeightMax = HeightMaxOf(S, L);
  InSignal = InWindow = StbWindow = S;
  InFields = FieldsOf(S);
  ApplyInWindow(wcAll);
  ApplyStrobeWindow(wcAll);
  FTimeFrame.store(FrameTimeOf(S), std::memory_order_relaxed);
  SignalFlags |= 1u;
  if (S.Interlace == 0) SetFieldsShowMode(0);
  return true;
}

bool TZq5xxDevice::SetOutSignal(const TTvSignal& Signal) {
  const TTvSignal S = Signal;
  if (!CheckSignalFields(S, 1)) return false;
  const TSignalLimits& L = DeviceInfo.OutSignalLimits;
  TakeLenLineBand(S, true);
  OutLimits.HeightMin = L.HeightMin;
  OutLimits.HeightMax = HeightMaxOf(S, L);
  OutSignal = OutWindow = S;
  OutFields = FieldsOf(S);
  ApplyOutWindow(wcAll);
  FTimeFrameOut.store(FrameTimeOf(S), std::memory_order_relaxed);
  SignalFlags |= 2u;
  return true;
}

void TZq5xxDevice::GetInSignal(TTvSignal* Dest) const {
  if (Dest != nullptr) *Dest = InSignal;
}
void TZq5xxDevice::GetOutSignal(TTvSignal* Dest) const {
  if (Dest != nullptr) *Dest = OutSignal;
}

double TZq5xxDevice::InScale() const { return ToDouble(ScaleOf(InWindow, InSignal)); }
double TZq5xxDevice::OutScale() const { return ToDouble(ScaleOf(OutWindow, OutSignal)); }

// --- Rates -----------------------------------------------------------------------

float TZq5xxDevice::FreqPixel() { return SampleRateOf(InWindow); }
float TZq5xxDevice::FreqPixelOut() { return SampleRateOf(OutWindow); }
float TZq5xxDevice::TimeFrame() { return static_cast<float>(FTimeFrame.load(std::memory_order_relaxed)); }
float TZq5xxDevice::TimeFrameOut() { return static_cast<float>(FTimeFrameOut.load(std::memory_order_relaxed)); }
float TZq5xxDevice::FreqFrame() { return RateOf(TimeFrame()); }
float TZq5xxDevice::FreqFrameOut() { return RateOf(TimeFrameOut()); }

// --- Capture window ----------------------------------------------------------------

void TZq5xxDevice::SetLeft(std::int32_t V) {
  InWindow.Left = RawLeft(V, InWindow, InSignal);
  ApplyInWindow(wcLeft);
}
std::int32_t TZq5xxDevice::Left() { return HostLeft(InWindow.Left, InWindow, InSignal); }
std::int32_t TZq5xxDevice::LeftMin() { return HostLeft(InLimits.LeftMin, InWindow, InSignal); }
std::int32_t TZq5xxDevice::LeftMax() { return HostLeft(InLimits.LeftMax, InWindow, InSignal); }

void TZq5xxDevice::SetTop(std::int32_t V) {
  InWindow.Top = RawTop(V, InSignal, InFields);
  ApplyInWindow(wcTop);
}
std::int32_t TZq5xxDevice::Top() { return HostTop(InWindow.Top, InSignal, InFields); }
std::int32_t TZq5xxDevice::TopMin() { return HostTop(InLimits.TopMin, InSignal, InFields); }
std::int32_t TZq5xxDevice::TopMax() { return HostTop(InLimits.TopMax, InSignal, InFields); }

void TZq5xxDevice::SetWidth(std::int32_t V) {
  InWindow.Width = V;
  ApplyInWindow(wcWidth);
}
std::int32_t TZq5xxDevice::Width() { return InWindow.Width; }
std::int32_t TZq5xxDevice::WidthMin() { return InLimits.WidthMin; }
std::int32_t TZq5xxDevice::WidthMax() { return InLimits.WidthMax; }

void TZq5xxDevice::SetHeight(std::int32_t V) {
  InWindow.Height = V;
  ApplyInWindow(wcHeight);
}
std::int32_t TZq5xxDevice::Height() { return InWindow.Height; }
std::int32_t TZq5xxDevice::HeightMin() { return InLimits.HeightMin; }
std::int32_t TZq5xxDevice::HeightMax() { return InLimits.HeightMax; }

// A new line length changes the sample rate; the capture and strobe windows
// are rescaled so that they stay at the same position in time.
void TZq5xxDevice::SetLenLine(std::int32_t V) {
  const Scale old = ScaleOf(InWindow, InSignal);
  InWindow.LenLine = V;
  ApplyInWindow(wcLenLine);
  const Scale now = ScaleOf(InWindow, InSignal);
  InWindow.Left = Rescaled(InWindow.Left, old, now);
  StbWindow.Left = Rescaled(StbWindow.Left, old, now);
  ApplyInWindow(wcLeft);
  ApplyStrobeWindow(wcLeft);
}
std::int32_t TZq5xxDevice::LenLine() { return InWindow.LenLine; }
std::int32_t TZq5xxDevice::LenLineMin() {
  return SaturateInt32(2 * std::int64_t{DeviceInfo.InSignalLimits.HMargin} + InWindow.Width);
}
std::int32_t TZq5xxDevice::LenLineMax() { return LenLineBandMax; }

// --- Output window -------------------------------------------------------------------

void TZq5xxDevice::SetLeftOut(std::int32_t V) {
  OutWindow.Left = RawLeft(V, OutWindow, OutSignal);
  ApplyOutWindow(wcLeft);
}
std::int32_t TZq5xxDevice::LeftOut() { return HostLeft(OutWindow.Left, OutWindow, OutSignal); }
std::int32_t TZq5xxDevice::LeftMinOut() { return HostLeft(OutLimits.LeftMin, OutWindow, OutSignal); }
std::int32_t TZq5xxDevice::LeftMaxOut() { return HostLeft(OutLimits.LeftMax, OutWindow, OutSignal); }

void TZq5xxDevice::SetTopOut(std::int32_t V) {
  OutWindow.Top = RawTop(V, OutSignal, OutFields);
  ApplyOutWindow(wcTop);
}
std::int32_t TZq5xxDevice::TopOut() { return HostTop(OutWindow.Top, OutSignal, OutFields); }
std::int32_t TZq5xxDevice::TopMinOut() { return HostTop(OutLimits.TopMin, OutSignal, OutFields); }
std::int32_t TZq5xxDevice::TopMaxOut() { return HostTop(OutLimits.TopMax, OutSignal, OutFields); }

void TZq5xxDevice::SetWidthOut(std::int32_t V) {
  OutWindow.Width = V;
  ApplyOutWindow(wcWidth);
}
std::int32_t TZq5xxDevice::WidthOut() { return OutWindow.Width; }
std::int32_t TZq5xxDevice::WidthMinOut() { return OutLimits.WidthMin; }
std::int32_t TZq5xxDevice::WidthMaxOut() { return OutLimits.WidthMax; }

void TZq5xxDevice::SetHeightOut(std::int32_t V) {
  OutWindow.Height = V;
  ApplyOutWindow(wcHeight);
}
std::int32_t TZq5xxDevice::HeightOut() { return OutWindow.Height; }
std::int32_t TZq5xxDevice::HeightMinOut() { return OutLimits.HeightMin; }
std::int32_t TZq5xxDevice::HeightMaxOut() { return OutLimits.HeightMax; }

void TZq5xxDevice::SetLenLineOut(std::int32_t V) {
  const Scale old = ScaleOf(OutWindow, OutSignal);
  OutWindow.LenLine = V;
  ApplyOutWindow(wcLenLine);
  OutWindow.Left = Rescaled(OutWindow.Left, old, ScaleOf(OutWindow, OutSignal));
  ApplyOutWindow(wcLeft);
}
std::int32_t TZq5xxDevice::LenLineOut() { return OutWindow.LenLine; }
std::int32_t TZq5xxDevice::LenLineMinOut() {
  return SaturateInt32(2 * std::int64_t{DeviceInfo.OutSignalLimits.HMargin} + OutWindow.Width);
}
std::int32_t TZq5xxDevice::LenLineMaxOut() { return LenLineBandMaxOut; }

// --- Strobe window: inside the input, so it converts with the capture scale ----------

void TZq5xxDevice::SetLeftStb(std::int32_t V) {
  StbWindow.Left = RawLeft(V, InWindow, InSignal);
  ApplyStrobeWindow(wcLeft);
}
std::int32_t TZq5xxDevice::LeftStb() { return HostLeft(StbWindow.Left, InWindow, InSignal); }
std::int32_t TZq5xxDevice::LeftMinStb() { return HostLeft(StbLimits.LeftMin, InWindow, InSignal); }
std::int32_t TZq5xxDevice::LeftMaxStb() { return HostLeft(StbLimits.LeftMax, InWindow, InSignal); }

void TZq5xxDevice::SetTopStb(std::int32_t V) {
  StbWindow.Top = RawTop(V, InSignal, InFields);
  ApplyStrobeWindow(wcTop);
}
std::int32_t TZq5xxDevice::TopStb() { return HostTop(StbWindow.Top, InSignal, InFields); }
std::int32_t TZq5xxDevice::TopMinStb() { return HostTop(StbLimits.TopMin, InSignal, InFields); }
std::int32_t TZq5xxDevice::TopMaxStb() { return HostTop(StbLimits.TopMax, InSignal, InFields); }

void TZq5xxDevice::SetWidthStb(std::int32_t V) {
  StbWindow.Width = V;
  ApplyStrobeWindow(wcWidth);
}
std::int32_t TZq5xxDevice::WidthStb() { return StbWindow.Width; }
std::int32_t TZq5xxDevice::WidthMinStb() { return StbLimits.WidthMin; }
std::int32_t TZq5xxDevice::WidthMaxStb() { return StbLimits.WidthMax; }

void TZq5xxDevice::SetHeightStb(std::int32_t V) {
  StbWindow.Height = V;
  ApplyStrobeWindow(wcHeight);
}
std::int32_t TZq5xxDevice::HeightStb() { return StbWindow.Height; }
std::int32_t TZq5xxDevice::HeightMinStb() { return StbLimits.HeightMin; }
std::int32_t TZq5xxDevice::HeightMaxStb() { return StbLimits.HeightMax; }

// --- Centring: through the virtual setters, so the boards' clamping applies ----------

void TZq5xxDevice::WinToCentre() {
  SetLeft(CentredLeft(InWindow, InSignal, InWindow.Width));
  SetTop(CentredTop(InSignal, InWindow.Height));
}

void TZq5xxDevice::WinStbToCentre() {
  SetLeftStb(CentredLeft(InWindow, InSignal, StbWindow.Width));
  SetTopStb(CentredTop(InSignal, StbWindow.Height));
}

void TZq5xxDevice::WinOutToCentre() {
  SetLeftOut(CentredLeft(OutWindow, OutSignal, OutWindow.Width));
  SetTopOut(CentredTop(OutSignal, OutWindow.Height));
}

}  // namespace zq
