// Auto brightness and contrast of the 5xx boards. Unlike the 587/589 search
// it keeps the capture programs of mode 1 running: each measured frame is
// the minimum and maximum those programs copy into FrameMinMax, each step
// re-arms the capture list itself (CaptureFrame of nil) and, where the next
// measurement must see the change, clears the capture state word so that one
// frame passes before the next is measured. The host's capture callback and
// accumulation are parked for the run and given back at its end, also after
// a time-out.
#include <algorithm>
#include <cmath>

#include "core/shared_word.h"
#include "core/tvsignal.h"
#include "vp5xx/vp5xxdevice.h"

namespace zq::vp5xx {

namespace {

constexpr std::int32_t kLevelSpan = 256;  // a bisection starts with step 256 - level
constexpr std::int32_t kLevelMid = 128;
constexpr std::int32_t kLevelMax = 255;
constexpr double kDbPerNeper = 8.686;     // 20 / ln 10
constexpr std::uint32_t kByte = 0xFF;
// A frame minimum in this band leaves the brightness where it is.
constexpr std::int64_t kBlackLow = 1;
constexpr std::int64_t kBlackHigh = 5;
// A frame maximum in this band leaves the contrast where it is (search D).
constexpr std::int64_t kWhiteLow = 250;
constexpr std::int64_t kWhiteHigh = 254;

constexpr std::int32_t kReportDone = 0;
constexpr std::int32_t kReportTimedOut = 1;

// What a step measured: the statistics word before and after the step's
// CaptureFrame, what that recorded, and the depth it was taken at.
struct TMeasure {
  std::uint32_t Before;
  std::uint32_t After;
  std::int64_t MinValue;
  std::int64_t MaxValue;
  std::int32_t AdcBits;
};

struct TBytes {
  std::int64_t Min;
  std::int64_t Max;
};
TBytes BytesOf(std::uint32_t W) { return {W & kByte, (W >> 8) & kByte}; }

// What a state did: the state that follows (0: the search ends in this
// step) and whether the capture starts over, so that the next measurement
// is of a frame taken with this step's levels.
struct TNext {
  std::int32_t State;
  bool Restart;
};
constexpr TNext kEnd{0, false};

std::int32_t Rounded(double X) { return static_cast<std::int32_t>(RoundHalfEven(X)); }

// A gain as a part of the amplifier's span (dB), scaled to the 255 steps.
double ContrastSteps(double Gain, double SpanDb) { return std::log(Gain) * kDbPerNeper / SpanDb * kLevelMax; }

// The gain that brings a maximum to the top of the sample range.
double GainToTop(std::int64_t Max) { return Max != 0 ? static_cast<double>(kLevelSpan) / static_cast<double>(Max) : kLevelSpan; }

void SetLevels(TZqVp5xxDevice& D, std::int32_t Brightness, std::int32_t Contrast) {
  D.SetBrightness(Brightness);
  D.SetContrast(Contrast);
}

// A bisection starts from a level just set: step 256 - level.
void BeginBisection(TZqVp5xxDevice& D, const std::atomic<std::int32_t>& Level) {
  D.AutoAdjustStep.store(kLevelSpan - Level.load(kRelaxed), kRelaxed);
}

// The bisection step halved (0 once it has run out).
std::int32_t HalveStep(TZqVp5xxDevice& D) {
  const std::int32_t step = D.AutoAdjustStep.load(kRelaxed) >> 1;
  D.AutoAdjustStep.store(step, kRelaxed);
  return step;
}

// One halved brightness step towards a frame minimum of 1..5; true once the
// minimum is there or the step has run out.
bool BisectBrightness(TZqVp5xxDevice& D, std::int64_t Min) {
  const std::int32_t step = HalveStep(D);
  const std::int32_t b = D.Brightness.load(kRelaxed);
  bool done = step == 0;
  if (Min < kBlackLow) {
    D.SetBrightness(b + step);
  } else if (Min <= kBlackHigh) {
    done = true;
  } else {
    D.SetBrightness(b - step);
  }
  return done;
}

// States 1 and 2 of A and D: brightness 128 at no gain, then its bisection
// on the minimum until state 3.
TNext BrightnessPhase(TZqVp5xxDevice& D, std::int32_t State, std::int64_t Min) {
  if (State == 1) {
    SetLevels(D, kLevelMid, 0);
    BeginBisection(D, D.Brightness);
    return {2, true};
  }
  return {BisectBrightness(D, Min) ? 3 : 2, true};
}

// A and A2: the brightness that puts black just above 0 at the lowest
// contrast, then the contrast that stretches the maximum to the top. A2
// works on the 8-bit view of the statistics word, also at 12 bits.
TNext SearchA(TZqVp5xxDevice& D, std::int32_t State, const TMeasure& M, bool EightBitView) {
  const TBytes bytes = BytesOf(EightBitView ? M.Before : M.After);
  switch (State) {
    case 1:
    case 2:
      return BrightnessPhase(D, State, bytes.Min);
    case 3: {
      const double gain = GainToTop(EightBitView ? bytes.Max : M.MaxValue);
      D.SetContrast(Rounded(ContrastSteps(gain, 18.0) * 0.99));
      return {4, false};
    }
    default:
      return kEnd;
  }
}

// B: the gain from the frame's range at the darkest levels, then the
// brightness that centres the range within the gain's tolerance.
TNext SearchB(TZqVp5xxDevice& D, std::int32_t State, const TMeasure& M) {
  const TBytes f = BytesOf(M.Before);
  switch (State) {
    case 1:
      SetLevels(D, 0, 0);
      return {2, true};
    case 2:
    case 4:
    case 6:
      // A frame passes.
      return {State == 6 ? 5 : State + 1, true};
    case 3: {
      const double gain = f.Min < f.Max ? static_cast<double>(kLevelSpan) / static_cast<double>(f.Max - f.Min + 1) : 255.0;
      D.AutoAdjustGain.store(gain, kRelaxed);
      D.SetContrast(Rounded(ContrastSteps(gain, 19.0)));
      D.SetBrightness(kLevelMid);
      BeginBisection(D, D.Brightness);
      return {4, true};
    }
    case 5: {
      const std::int32_t step = HalveStep(D);
      const std::int32_t b = D.Brightness.load(kRelaxed);
      const std::int64_t g = RoundHalfEven(D.AutoAdjustGain.load(kRelaxed) - 1.0);
      const std::int64_t mid = (f.Min + f.Max) >> 1;
      bool done = step == 0;
      if (mid < kLevelMid - g) {
        D.SetBrightness(b + step);
      } else if (mid > kLevelMid + g) {
        D.SetBrightness(b - step);
      } else {
        done = true;
      }
      // The end waits for one more frame, taken with the last levels.
      return done ? TNext{7, false} : TNext{6, true};
    }
    default:
      return kEnd;
  }
}

// C: both levels at once from one frame at mid brightness and no gain.
TNext SearchC(TZqVp5xxDevice& D, std::int32_t State, const TMeasure& M) {
  if (State == 1) {
    SetLevels(D, kLevelMid, 0);
    return {2, true};
  }
  const TBytes f = BytesOf(M.Before);
  const double c = static_cast<double>(f.Max + 1);
  const double g = std::min(kLevelSpan / c, 63.0);
  const std::int64_t d = std::min<std::int64_t>(RoundHalfEven(static_cast<double>(f.Min) * g), 79);
  const double g2 = static_cast<double>(d + kLevelSpan) / c;
  const double brightness = std::max(std::trunc(kLevelMid - 1.62 * static_cast<double>(d)), 0.0);
  const double contrast = std::trunc(ContrastSteps(g2, 36.0) * 0.991);
  SetLevels(D, static_cast<std::int32_t>(brightness), static_cast<std::int32_t>(contrast));
  return kEnd;
}

// D: brightness bisection on the minimum as A, then contrast bisection that
// brings the maximum into 250..254.
TNext SearchD(TZqVp5xxDevice& D, std::int32_t State, const TMeasure& M) {
  const TBytes f = BytesOf(M.After);
  switch (State) {
    case 1:
    case 2:
      return BrightnessPhase(D, State, f.Min);
    case 3:
      D.SetContrast(kLevelMid);
      BeginBisection(D, D.Contrast);
      return {4, true};
    case 4: {
      const std::int32_t step = HalveStep(D);
      const std::int32_t c = D.Contrast.load(kRelaxed);
      bool done = step == 0;
      if (f.Max < kWhiteLow) {
        D.SetContrast(c + step);
      } else if (f.Max > kWhiteHigh) {
        D.SetContrast(c - step);
      } else {
        done = true;
      }
      return done ? kEnd : TNext{4, true};
    }
    default:
      return kEnd;
  }
}

// E: one frame at no gain, then both levels; at 10 bits from the maximum
// alone, at 8 bits from the range measured at the brightest setting.
TNext SearchE(TZqVp5xxDevice& D, std::int32_t State, const TMeasure& M) {
  switch (State) {
    case 1:
      D.SetContrast(0);
      if (M.AdcBits == 8) D.SetBrightness(kLevelMax);
      return {2, false};
    case 2:
      return {3, false};
    case 3: {
      if (M.AdcBits == 10) {
        const double gain = GainToTop(M.MaxValue);
        D.SetBrightness(0);
        D.SetContrast(Rounded(ContrastSteps(gain, 18.0) * 0.99));
      } else {
        // A minimum above the maximum (a statistics word the board never
        // gives) counts as a range of one level, not as a division by zero.
        const std::int64_t range = std::max<std::int64_t>(M.MaxValue - M.MinValue + 1, 1);
        const double max = static_cast<double>(M.MaxValue);
        double gain = static_cast<double>(kLevelSpan) / static_cast<double>(range);
        if (max * gain > 511.0) gain = 511.0 / max;
        D.SetBrightness(Rounded(511.0 - max * gain));
        D.SetContrast(Rounded(ContrastSteps(gain, 18.0) * 0.995));
      }
      return {4, false};
    }
    default:
      return kEnd;
  }
}

TNext RunSearch(TZqVp5xxDevice& D, TAutoSearch Search, std::int32_t State, const TMeasure& M) {
  switch (Search) {
    case TAutoSearch::A:
      return SearchA(D, State, M, false);
    case TAutoSearch::A2:
      return SearchA(D, State, M, true);
    case TAutoSearch::B:
      return SearchB(D, State, M);
    case TAutoSearch::C:
      return SearchC(D, State, M);
    case TAutoSearch::D:
      return SearchD(D, State, M);
    case TAutoSearch::E:
      return SearchE(D, State, M);
  }
  return kEnd;
}

}  // namespace

bool TZqVp5xxDevice::AutoBrightnessContrast(TCaptureCallback Callback) {
  const std::lock_guard<std::mutex> lock(AutoAdjustGuard);
  // A second start would park the running search's settings as the host's.
  if (!Opened || AutoAdjustState.load(kRelaxed) != 0) return false;
  const std::int32_t mode = CaptureMode();
  if (mode == kCaptureStopped || mode == kCaptureOutput || !CheckInSignal()) return false;
  SavedAccumModes[0].store(AccumMode.load(kRelaxed), kRelaxed);
  SetAccumMode(0);
  AutoAdjustCallback.Set(Callback);
  // The host's callback stays set; the handler calls none but the search's
  // while it runs.
  SavedCallbacks[0].Set(CaptureCallback.Get());
  OutVar(0, kVarCaptureState);
  // Measurements need the list armed, also when the host has started no
  // capture of its own, and a deadline left from before must not end the
  // search at once.
  ProgramCaptureDma(DmaIndex.load(kRelaxed));
  CaptureDeadline.store(DeadlineIn(CaptureSpan()), kRelaxed);
  AutoAdjustState.store(1, std::memory_order_release);
  return true;
}

void TZqVp5xxDevice::RestoreAfterSearch() {
  StartCaptureFrame(SavedCallbacks[0].Swap(nullptr));
  SetAccumMode(SavedAccumModes[0].load(kRelaxed));
}

void TZqVp5xxDevice::AutoBrightnessContrastStep(bool TimedOut) {
  TCaptureCallback report = nullptr;
  std::int32_t status = kReportDone;
  {
    const std::lock_guard<std::mutex> lock(AutoAdjustGuard);
    const std::int32_t state = AutoAdjustState.load(kRelaxed);
    if (state <= 0) return;
    TNext next = kEnd;
    if (TimedOut) {
      status = kReportTimedOut;
    } else {
      TMeasure m{};
      m.Before = InVar(kVarFrameMinMax);
      // The depth the measured frame's transfer was armed with.
      m.AdcBits = ArmedShape(false, DmaIndex.load(kRelaxed)).AdcBits;
      CaptureFrame(nullptr, 0);
      m.After = InVar(kVarFrameMinMax);
      m.MinValue = MinValue.load(kRelaxed);
      m.MaxValue = MaxValue.load(kRelaxed);
      next = RunSearch(*this, Build.AutoSearch, state, m);
    }
    if (next.State > 0) {
      AutoAdjustState.store(next.State, kRelaxed);
      if (next.Restart) OutVar(0, kVarCaptureState);
    } else {
      // Also after a time-out: the host's capture and accumulation go on as
      // before, with the levels reached so far.
      RestoreAfterSearch();
      AutoAdjustState.store(0, std::memory_order_release);
      report = AutoAdjustCallback.Swap(nullptr);
    }
  }
  ReportSearch(report, status);
}

bool TZqVp5xxDevice::ServeAutoAdjust() {
  return ServeSearchStep([this](bool TimedOut) { AutoBrightnessContrastStep(TimedOut); },
                         [this] { return CaptureSpan(); });
}

void TZqVp5xxDevice::EndAutoAdjust() {
  const std::lock_guard<std::mutex> lock(AutoAdjustGuard);
  if (AutoAdjustState.load(kRelaxed) <= 0) return;
  AutoAdjustState.store(0, std::memory_order_release);
  AutoAdjustCallback.Set(nullptr);
  SavedCallbacks[0].Set(nullptr);
  SetAccumMode(SavedAccumModes[0].load(kRelaxed));
}

}  // namespace zq::vp5xx
