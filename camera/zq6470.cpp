/*
 * Builds the two single-camera boards, the reference build and revision 2, from one board template
 * and a set of build flags; revision 2 starts as a copy of the reference and overrides its
 * geometry, shutter range, contrast, mirror, threshold and marker data. The device adds a mirror
 * step that keeps the marker in place, a second threshold pass after settings are applied, and an
 * automatic exposure loop. FrameDone runs the loop on each frame's maximum value. The loop samples
 * and averages that value, may call SetShutter, and then holds for kAeHoldFrames frames.
 * SetShutterMode resets the loop's counters, and on revision 2 StartCaptureFrame clears the hold.
 */
#include "camera/zq6470.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/tvsignal.h"
#include "core/zq5xxunit.h"

namespace zq {

namespace {

// --- Build data -----------------------------------------------------------------------

// 8 and 12 bits; recursion mask 0x3F and 64 weight steps; operations 3, 4,
// 8, 9, 10. The builds' line periods differ.
TDeviceInfo MakeTemplate(std::uint32_t LinePeriodMin, std::uint32_t LinePeriodMax) {
  return CameraTemplate(
      5, 12, TSignalLimits{4166666.75f, 16666667.0f, LinePeriodMin, LinePeriodMax, 1024, 1024, 1024, 1024, 1000, 1000, 0, 0},
      0x0040003F, 0x38C);
}

// The two templates differ only in their line periods.
const TDeviceInfo kTemplate = MakeTemplate(38640, 154560);
const TDeviceInfo kTemplateR2 = MakeTemplate(39540, 158160);

// The frame is counted after the status and minimum/maximum copies; busy
// frames are not counted.
const std::vector<TProgramImage> kContinuous =
    ContinuousCapturePrograms(TZqSingleCamBoard::kRegFlags, TFrameCountAt::AfterCopies);

// Open's front-end words: configuration, offset 128, fixed word 6, the four
// gain words of gain 32.
constexpr std::uint32_t kFrontEndInit[] = {
    0x1460,
    TZqCamBoard::AfeWord(128, 4),
    6,
    TZqCamBoard::AfeWord(0, 8),
    TZqCamBoard::AfeWord(0, 10),
    TZqCamBoard::AfeWord(0, 12),
    TZqCamBoard::AfeWord(0, 14),
};
// This contrast word is 24 << 7 = 3072, plus 2, giving 3074.
constexpr std::uint32_t kFrontEndContrast = (24u << 7) | 2u;

constexpr TBoardTraits Board6470(const char* ListedName, const TDeviceInfo* Template) {
  return CameraBoardTraits(ListedName, "ZQ6470DC", 6470, 0, Template);
}

TCamBoardTraits Cam6470(const TBoardTraits& Board, std::int32_t ClocksPerLine, std::int32_t LinesPerFrame,
                        bool LinesReversed) {
  TCamBoardTraits t =
      SingleCamBoardTraits(Board, TCamGeometry{1024, 1000, ClocksPerLine, LinesPerFrame, 16666666.67f}, kContinuous);
  t.DmaLinesReversed = LinesReversed;
  return t;
}

TZq6470Build MakeReference() {
  TZq6470Build b{};
  // Only the TCamBoardTraits part of b is assigned. The build-specific fields are set below.
  static_cast<TCamBoardTraits&>(b) = Cam6470(Board6470("ZQ6470DC", &kTemplate), 644, 1036, false);
  b.ExposureLine = 38.64e-6;  // 644 clocks at 16.67 MHz, whatever the divider
  b.ShortestShutter = 0.00123648f;  // 32 lines
  b.LongestShutter = 10.0f;
  b.FrontEndInit = kFrontEndInit;
  b.FrontEndContrast = kFrontEndContrast;
  b.ContrastMax = 1023;
  b.ContrastShift = 5;
  b.ContrastDelay = false;
  b.OpenScratch34 = 0;
  b.OpenFrameBytes = 0x1F4000;
  b.OpenIrqEnable = 0x1F;
  b.FixedClockDivider = false;
  b.MirrorXInverted = false;
  b.FlagMirrorYSet = false;
  b.HasThreshold = true;
  b.Marker = TMarkerForm::Centred;
  b.StartEndsAeHold = false;
  return b;
}

TZq6470Build MakeRevision2() {
  TZq6470Build b = MakeReference();
  // Revision 2 replaces only the base traits: 659 clocks, 1011 lines, reversed DMA lines. It keeps
  // the reference's front-end words, frame bytes and interrupt enable.
  static_cast<TCamBoardTraits&>(b) = Cam6470(Board6470("ZQ6470r2DC", &kTemplateR2), 659, 1011, true);
  b.ExposureLine = 39.54e-6;
  b.ShortestShutter = 0.00015816f;  // 4 lines
  b.LongestShutter = 0.03997494f;   // 1011 lines
  b.ContrastMax = 255;
  b.ContrastShift = 7;
  b.ContrastDelay = true;
  b.FixedClockDivider = true;
  b.MirrorXInverted = true;
  b.HasThreshold = false;
  b.Marker = TMarkerForm::Mirrored;
  b.StartEndsAeHold = true;
  return b;
}

}  // namespace

const TZq6470Build kZq6470Build = MakeReference();
const TZq6470Build kZq6470r2Build = MakeRevision2();

// --- Construction -------------------------------------------------------------------------

TZq6470Device::TZq6470Device(const TZq6470Build& Build) : TZqSingleCamBoard(Build), FBuild(Build) {}

TZq6470Device::~TZq6470Device() { TearDown(); }

// --- Setters --------------------------------------------------------------------------------

bool TZq6470Device::SetMirrorMode(std::uint8_t Mode) {
  // Boards with a centred marker go straight to the base class.
  if (FBuild.Marker != TMarkerForm::Mirrored) return TZqSingleCamBoard::SetMirrorMode(Mode);
  // The marker is placed as the image shows it: placed again once mirrored.
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t mode = 0;
  GetMarkerPos(x, y, mode);
  const bool result = TZqSingleCamBoard::SetMirrorMode(Mode);
  SetMarkerPos(x, y, mode);
  return result;
}

bool TZq6470Device::ApplySettings() {
  const bool result = TZqSingleCamBoard::ApplySettings();
  // The threshold is bounded by the strobe window, which the record sets
  // after it: a stored threshold above the window then in force would be
  // refused, so it is applied again once the window is back.
  SetThreshold(DcSettings.Threshold);
  return result;
}

// Only 0 and 1 are accepted. Either value restarts the loop: the hold, the sample count and the
// average are cleared, and only 1 turns automatic exposure on.
bool TZq6470Device::SetShutterMode(std::int32_t Value) {
  if (Value < 0 || Value > 1) return false;
  ShutterMode = Value;
  AeHoldCount.store(0, kRelaxed);
  AeSampleCount.store(0, kRelaxed);
  AeAverage.store(0.0, kRelaxed);
  FAutoExposure.store(Value == 1, kRelaxed);
  return true;
}

// --- Capture ------------------------------------------------------------------------------------

bool TZq6470Device::StartCaptureFrame(TCaptureCallback Callback) {
  const bool arming = Opened && CaptureMode() == kCaptureContinuous;
  // On revision 2 every start clears the hold, except arming continuous capture on an open board
  // with no callback.
  if (FBuild.StartEndsAeHold && !(arming && Callback == nullptr)) AeHoldCount.store(0, kRelaxed);
  return TZqSingleCamBoard::StartCaptureFrame(Callback);
}

void TZq6470Device::FrameDone() {
  const bool automatic = FAutoExposure.load(kRelaxed);
  if (automatic) AutoExposureStep(MaxValue.load(kRelaxed));
  // The panel receives the shutter while exposure is automatic, and 0 otherwise.
  if (panel::TPanelPort* panel = PanelPort()) panel->FAutoShutter.store(automatic ? Shutter() : 0.0);
}

void TZq6470Device::AutoExposureStep(std::int32_t Max) {
  const std::int32_t hold = AeHoldCount.load(kRelaxed);
  // After a shutter change, each frame only counts the hold down. When it reaches 0, sampling
  // starts over.
  if (hold > 0) {
    AeHoldCount.store(hold - 1, kRelaxed);
    if (hold - 1 == 0) AeSampleCount.store(0, kRelaxed);
    return;
  }
  const std::int32_t samples = AeSampleCount.load(kRelaxed);
  const double max = Max;
  if (samples < kAeSampleFrames) {
    // The first sample seeds the average, and later ones blend in at 4%. Example: 200 and then 100
    // give 0.04 × 100 + 0.96 × 200 = 196.
    AeAverage.store(samples == 0 ? max : 0.04 * max + 0.96 * AeAverage.load(kRelaxed), kRelaxed);
    AeSampleCount.store(samples + 1, kRelaxed);
    return;
  }
  const double average = 0.04 * max + 0.96 * AeAverage.load(kRelaxed);
  AeAverage.store(average, kRelaxed);
  const std::int64_t r = RoundHalfEven(average);
  // Inside the open band between kAeBandLow and kAeSaturated, the shutter is left alone and the
  // decrease run ends.
  if (r > kAeBandLow && r < kAeSaturated) {
    AeDecreaseCount.store(0, kRelaxed);
    return;
  }
  // A saturated average uses the fixed ratio kAeTarget / kAeSaturated. Otherwise the factor is
  // kAeTarget / (average + 1), where the + 1 keeps a zero average finite.
  double factor = r < kAeSaturated ? kAeTarget / (average + 1.0) : kAeTarget / kAeSaturated;
  if (factor < 1.0) {
    const std::int32_t decreases = AeDecreaseCount.load(kRelaxed);
    // Each consecutive decrease halves the factor once more. Example: 0.8 on the third decrease
    // (count 2) becomes 0.2.
    factor = std::ldexp(factor, -decreases);
    AeDecreaseCount.store(decreases + 1, kRelaxed);
  } else {
    AeDecreaseCount.store(0, kRelaxed);
  }
  if (std::fabs(factor) > kAeMaxFactor) factor = kAeMaxFactor;
  const double shutter = Shutter();
  double exposure = shutter * factor;
  // The frame time the host's thread noted: its clock and binning are its own.
  const double noted = NotedFrameTime();
  const double frame = noted > 0 ? noted : TimeFrame();
  // The exposure never exceeds the frame time. The frame time noted by the host is preferred, and
  // TimeFrame is used only when none has been noted.
  if (frame <= exposure) exposure = frame;
  // Changes smaller than kAeSmallestChange are skipped, so neither the shutter nor the hold
  // changes for them.
  if (std::fabs(exposure - shutter) >= kAeSmallestChange) {
    SetShutter(static_cast<float>(exposure));
    AeHoldCount.store(kAeHoldFrames, kRelaxed);
  }
}

}  // namespace zq
