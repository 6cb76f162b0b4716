// Auto brightness and contrast of the 587/589 boards. For its run the search
// replaces the capture-mode programs by two measuring programs that copy the
// frame minimum and maximum into FrameMinMax every other frame, moves the
// input amplifier's levels one measured frame at a time, and then puts back
// the host's programs, accumulation modes, callbacks (and on zq589vp the
// strobe rectangle) before it reports. The three searches are tables run by
// one state machine.
#include <array>
#include <cmath>

#include "core/kernelprog.h"
#include "core/shared_word.h"
#include "core/tvsignal.h"
#include "core/zqdrvclass.h"
#include "vp587/vp587device.h"
#include "vp587/vp587programs.h"

namespace zq::vp587 {

namespace {

constexpr std::int32_t kLevelSpan = 256;     // a search phase starts with step 256 - level
constexpr std::int32_t kLevelMax = 255;

// --- The searches ------------------------------------------------------------------

enum class TAction : std::uint8_t {
  None,
  Begin,   // a phase starts: its level from Start (the other one set too unless kKeep)
  Bisect,  // one halved step of the phase's level towards the band of the measure
  Settle,  // a frame without change
  Gain,    // the contrast computed from the frame's range
  Finish,
};
enum class TLevel : std::uint8_t { Brightness, Contrast };
constexpr std::int32_t kKeep = -1;

struct TSearchState {
  TAction Action = TAction::None;
  TLevel Level = TLevel::Brightness;
  std::int32_t Start = 0;          // Begin
  std::int32_t Other = kKeep;      // Begin: the other level
  bool OnMaximum = false;          // Bisect: the measure is the frame maximum, else the minimum
  std::uint8_t BandLow = 0;        // Bisect: measures inside the band leave the level alone
  std::uint8_t BandHigh = 0;
  bool BandEnds = false;           // Bisect: a measure inside the band ends the phase
  std::int32_t Next = 0;           // the state afterwards (Bisect: while the phase goes on)
  std::int32_t Done = 0;           // Bisect: the state once the phase has ended
  bool DoneAtOnce = false;         // Bisect: the Done state runs in the same step
  bool DoneWaits = true;           // Bisect: the Done state waits for a fresh measurement
};

constexpr std::size_t kSearchStates = 8;
using TSearch = std::array<TSearchState, kSearchStates>;

// Contrast on the maximum from the darkest brightness, then brightness on
// the minimum; each phase takes its eight halved steps.
constexpr TSearch kReferenceSearch = {{
    {},
    {.Action = TAction::Begin, .Level = TLevel::Contrast, .Start = 128, .Other = 0, .Next = 2},
    {.Action = TAction::Bisect, .Level = TLevel::Contrast, .OnMaximum = true, .BandLow = 250, .BandHigh = 254,
     .Next = 2, .Done = 3},
    {.Action = TAction::Begin, .Level = TLevel::Brightness, .Start = 128, .Next = 4},
    {.Action = TAction::Bisect, .Level = TLevel::Brightness, .BandLow = 1, .BandHigh = 5, .Next = 4, .Done = 5,
     .DoneAtOnce = true},
    {.Action = TAction::Finish},
}};

// Brightness first at the lowest contrast; a measure in band ends a phase.
constexpr TSearch kBrightnessFirstSearch = {{
    {},
    {.Action = TAction::Begin, .Level = TLevel::Brightness, .Start = 128, .Other = 0, .Next = 2},
    {.Action = TAction::Bisect, .Level = TLevel::Brightness, .BandLow = 1, .BandHigh = 3, .BandEnds = true,
     .Next = 2, .Done = 3, .DoneAtOnce = true},
    {.Action = TAction::Begin, .Level = TLevel::Contrast, .Start = 128, .Next = 4},
    {.Action = TAction::Bisect, .Level = TLevel::Contrast, .OnMaximum = true, .BandLow = 250, .BandHigh = 254,
     .BandEnds = true, .Next = 4, .Done = 5},
    {.Action = TAction::Finish},
}};

// Brightness by bisection with a settling frame between changes, then the
// gain that stretches the frame's range over the sample range.
constexpr TSearch kGainFromRangeSearch = {{
    {},
    {.Action = TAction::Begin, .Level = TLevel::Brightness, .Start = 128, .Other = 0, .Next = 2},
    {.Action = TAction::Settle, .Next = 3},
    {.Action = TAction::Bisect, .Level = TLevel::Brightness, .BandLow = 1, .BandHigh = 2, .Next = 4, .Done = 5,
     .DoneWaits = false},
    {.Action = TAction::Settle, .Next = 3},
    {.Action = TAction::Gain, .Next = 7},
    {},
    {.Action = TAction::Finish},
}};

const TSearch& SearchOf(TAutoSearch Kind) {
  switch (Kind) {
    case TAutoSearch::BrightnessFirst:
      return kBrightnessFirstSearch;
    case TAutoSearch::GainFromRange:
      return kGainFromRangeSearch;
    case TAutoSearch::Reference:
    default:
      return kReferenceSearch;
  }
}

// The contrast whose gain in dB, as a part of the amplifier's 19.7 dB scaled
// to 255, stretches the range Min..Max over the 256 sample levels.
constexpr double kDbPerNeper = 8.686;
constexpr double kContrastSpanDb = 19.7;

double RangeGain(std::uint32_t Min, std::uint32_t Max) {
  return Min < Max ? static_cast<double>(kLevelSpan) / static_cast<double>(Max - Min + 1) : kLevelMax;
}

std::int32_t ContrastOfGain(double Gain) {
  return static_cast<std::int32_t>(RoundHalfEven(std::log(Gain) * kDbPerNeper / kContrastSpanDb * kLevelMax));
}

}  // namespace

// --- Start ---------------------------------------------------------------------------

bool TZqVp587Device::AutoBrightnessContrast(TCaptureCallback Callback) {
  if (Callback == nullptr) return false;
  const std::lock_guard<std::mutex> lock(AutoAdjustGuard);
  if (AutoAdjustState.load(kRelaxed) != 0) return false;
  const std::int32_t mode = CaptureMode();
  if (mode == kCaptureStopped || mode == kCaptureOutput || !CheckInSignal()) return false;

  SavedAccumModes[0].store(AccumMode.load(kRelaxed), kRelaxed);
  SavedAccumModes[1].store(AccumModeStb.load(kRelaxed), kRelaxed);
  if (Build.AutoHidesStrobeRect) {
    SavedShowStrobeRect.store(ShowStrobeRect.load(kRelaxed), kRelaxed);
    SetShowStrobeRect(0);
  }
  SetAccumMode(0);
  SetAccumModeStb(0);
  AutoAdjustCallback.Set(Callback);

  SwitchEnginesOff(kCaptureEngine);
  Driver->SaveProgramTable(SavedPrograms.data(), SavedPrograms.size());
  Driver->ClearProgramTable();
  StorePrograms(*Driver, MeasuringPrograms());

  OutVar(0, kVarCaptureState);
  // A deadline left from before the start must not end the search at once.
  CaptureDeadline.store(DeadlineIn(TimeCapture()), kRelaxed);
  AutoAdjustState.store(1, std::memory_order_release);
  // The callbacks are parked (they stay set) only now that the handler serves
  // none of them: until here it still runs the host's last frames, whose
  // callbacks may end or replace the host's capture.
  SavedCallbacks[0].Set(CaptureCallback.Get());
  SavedCallbacks[1].Set(StrobeCallback.Get());
  SavedCallbacks[2].Set(OutCallback.Get());
  ChangeImage(ControlReg, 0, kCaptureEngine, kRegControl, TImageWrite::AtOnce);
  return true;
}

// --- Steps ---------------------------------------------------------------------------

namespace {

// What the end of a search puts back.
void RestoreSettings(TZqVp587Device& D) {
  D.SetAccumMode(D.SavedAccumModes[0].load(kRelaxed));
  D.SetAccumModeStb(D.SavedAccumModes[1].load(kRelaxed));
}

void RestoreStrobeRect(TZqVp587Device& D) {
  if (D.Build.AutoHidesStrobeRect) D.SetShowStrobeRect(D.SavedShowStrobeRect.load(kRelaxed) ? 1 : 0);
}

// The host's capture as it was before the start.
void RestoreCapture(TZqVp587Device& D) {
  D.SwitchEnginesOff(TZqVpDevice::kCaptureEngine);
  D.Driver->LoadProgramTable(D.SavedPrograms.data(), D.SavedPrograms.size());
  RestoreSettings(D);
  D.StartCaptureFrame(D.SavedCallbacks[0].Get());
  D.StartCaptureStrobe(D.SavedCallbacks[1].Get());
  D.StartOutFrame(D.SavedCallbacks[2].Get());
  RestoreStrobeRect(D);
  D.ChangeImage(D.ControlReg, 0, TZqVpDevice::kCaptureEngine, kRegControl, TZqVpDevice::TImageWrite::AtOnce);
}

void SetLevel(TZqVp587Device& D, TLevel Level, std::int32_t Value) {
  if (Level == TLevel::Brightness) {
    D.SetBrightness(Value);
  } else {
    D.SetContrast(Value);
  }
}

std::int32_t LevelOf(const TZqVp587Device& D, TLevel Level) {
  return (Level == TLevel::Brightness ? D.Brightness : D.Contrast).load(kRelaxed);
}

TLevel OtherLevel(TLevel Level) { return Level == TLevel::Brightness ? TLevel::Contrast : TLevel::Brightness; }

// One state of a search; returns the next state, or 0 once the search has
// finished. Chain is set when the next state runs in the same step.
std::int32_t RunState(TZqVp587Device& D, const TSearchState& S, bool& Chain) {
  Chain = false;
  bool waits = true;  // the next state measures a frame taken after this step
  std::int32_t next = S.Next;
  const std::uint32_t minMax = D.InVar(kVarFrameMinMax);
  const std::uint32_t min = minMax & 0xFF;
  const std::uint32_t max = (minMax >> 8) & 0xFF;
  switch (S.Action) {
    case TAction::Begin:
      if (S.Other != kKeep) SetLevel(D, OtherLevel(S.Level), S.Other);
      SetLevel(D, S.Level, S.Start);
      D.AutoAdjustStep.store(kLevelSpan - LevelOf(D, S.Level), kRelaxed);
      break;
    case TAction::Bisect: {
      const std::int32_t step = D.AutoAdjustStep.load(kRelaxed) >> 1;
      D.AutoAdjustStep.store(step, kRelaxed);
      const std::uint32_t measure = S.OnMaximum ? max : min;
      bool ended = step == 0;
      if (measure < S.BandLow) {
        SetLevel(D, S.Level, LevelOf(D, S.Level) + step);
      } else if (measure > S.BandHigh) {
        SetLevel(D, S.Level, LevelOf(D, S.Level) - step);
      } else if (S.BandEnds) {
        ended = true;
      }
      if (ended) {
        next = S.Done;
        Chain = S.DoneAtOnce;
        waits = S.DoneWaits;
      }
      break;
    }
    case TAction::Settle:
      break;
    case TAction::Gain: {
      const double gain = RangeGain(min, max);
      D.AutoAdjustGain.store(gain, kRelaxed);
      D.SetContrast(ContrastOfGain(gain));
      break;
    }
    case TAction::Finish:
    case TAction::None:
    default:
      return 0;
  }
  D.AutoAdjustState.store(next, kRelaxed);
  if (waits) D.OutVar(0, kVarCaptureState);
  return next;
}

}  // namespace

void TZqVp587Device::AutoBrightnessContrastStep(bool TimedOut) {
  TCaptureCallback report = nullptr;
  std::int32_t status = 0;
  {
    const std::lock_guard<std::mutex> lock(AutoAdjustGuard);
    std::int32_t state = AutoAdjustState.load(kRelaxed);
    if (state <= 0) return;
    if (TimedOut) {
      status = 1;
    } else {
      const TSearch& search = SearchOf(Build.AutoSearch);
      bool chain = true;
      while (chain && state > 0) {
        const std::size_t index = static_cast<std::size_t>(state);
        state = index < search.size() ? RunState(*this, search[index], chain) : 0;
      }
    }
    if (state <= 0 || TimedOut) {
      RestoreCapture(*this);
      AutoAdjustState.store(0, kRelaxed);
      report = AutoAdjustCallback.Swap(nullptr);
    }
  }
  ReportSearch(report, status);
}

bool TZqVp587Device::ServiceAutoAdjust() {
  return ServeSearchStep([this](bool TimedOut) { AutoBrightnessContrastStep(TimedOut); },
                         [this] { return TimeCapture(); });
}

void TZqVp587Device::EndAutoAdjust() {
  const std::lock_guard<std::mutex> lock(AutoAdjustGuard);
  if (AutoAdjustState.load(kRelaxed) <= 0) return;
  // The host's parked callbacks go before the search ends: until the engines
  // are off the measuring programs still raise the capture flag, and a
  // handler pass that finds no search must not take it for a captured frame.
  ClearCallbacks();
  AutoAdjustState.store(0, std::memory_order_release);
  AutoAdjustCallback.Set(nullptr);
  RestoreSettings(*this);
  RestoreStrobeRect(*this);
}

}  // namespace zq::vp587
