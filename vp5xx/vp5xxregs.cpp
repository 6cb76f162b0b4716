// Levels of the input amplifier, sample depths and the video input with its
// per-input memory on the 5xx boards. Registers are queued.
#include "core/sharedrules.h"
#include "core/shared_word.h"
#include "vp5xx/vp5xxdevice.h"

namespace zq::vp5xx {

// --- Levels --------------------------------------------------------------------------

bool TZqVp5xxDevice::SetBrightness(std::int32_t Value) {
  // Standard builds fall through to the base. Rev1 sends brightness to kLevel98, and Swapped sends
  // it to the contrast register.
  switch (Build.Levels) {
    case TLevelRegs::Standard:
      break;
    case TLevelRegs::Rev1:
      return QueueLevel(Brightness, Value, reg::kLevel98);
    case TLevelRegs::Swapped:
      return QueueLevel(Brightness, Value, vpreg::kContrast);
  }
  return TZqVpDevice::SetBrightness(Value);
}

bool TZqVp5xxDevice::SetContrast(std::int32_t Value) {
  if (Build.Levels != TLevelRegs::Swapped) return TZqVpDevice::SetContrast(Value);
  // On Swapped builds the contrast value goes to the brightness register, and the stored
  // brightness is then queued into the contrast register. The result is QueueLevel's verdict, not
  // the second write's.
  const bool inside = QueueLevel(Contrast, Value, vpreg::kBrightness);
  // The board takes the contrast with the next brightness write.
  QueueReg(static_cast<std::uint32_t>(Brightness.load(kRelaxed)), vpreg::kContrast);
  return inside;
}

// Refused changes nothing. Register stores Value, queues it to kLevel98 and returns ClampLevel's
// verdict.
bool TZqVp5xxDevice::SetOffsetBlack(std::int32_t Value) {
  switch (Build.Black) {
    case TBlackOffset::Base:
      return TZqVpDevice::SetOffsetBlack(Value);
    case TBlackOffset::Refused:
      return false;
    case TBlackOffset::Register: {
      const bool inside = ClampLevel(Value);
      OffsetBlack = Value;
      QueueReg(static_cast<std::uint32_t>(Value), reg::kLevel98);
      return inside;
    }
  }
  // Reached only for a value outside the listed cases.
  return false;
}

// --- Video input -----------------------------------------------------------------------

bool TZqVp5xxDevice::SetVideoIn(std::int32_t N) {
  // N is 1-based and must fit both the board's input count and the configuration table.
  if (N < 1 || N > DeviceInfo.VideoInputs || N > kCfgInputs) return false;
  TCfgBody& b = CfgBody;
  // The outgoing input is saved only when VideoIn is itself within 1 to kCfgInputs.
  if (VideoIn >= 1 && VideoIn <= kCfgInputs) {
    const int n = VideoIn - 1;
    // The entry keeps what these boards do not switch with the input.
    const std::int32_t keptRange = b.CaptureRange[n];
    const std::int32_t keptBlack = b.OffsetBlack[n];
    const std::int32_t keptSync = b.ExternalSyncMode[n];
    SaveInputEntry(n);
    if (!Build.SavesCaptureRange) b.CaptureRange[n] = keptRange;
    b.OffsetBlack[n] = keptBlack;
    b.ExternalSyncMode[n] = keptSync;
    SaveOutputEntry();
  }
  // The new input's stored settings are restored only on a real switch with PersonalMode set; they
  // are read from a copy taken before any setter runs.
  if (N != VideoIn && PersonalMode != 0) {
    const TCfgBody saved = b;
    const int n = N - 1;
    SetBrightness(saved.Brightness[n]);
    SetContrast(saved.Contrast[n]);
    RestoreInputWindows(saved, n);
    if (Build.SavesCaptureRange) SetCaptureRange(saved.CaptureRange[n]);
    RestoreOutputWindows(saved);
  }
  VideoIn = N;
  // The line build's one input has no switch.
  if (!Build.LineBuild) QueueReg(static_cast<std::uint32_t>(N - 1), vpreg::kVideoIn);
  return true;
}

// --- Depths ------------------------------------------------------------------------------

namespace {

// Whether a window of two-byte samples fits the board's memory.
bool DeepFits(const TTvSignal& W, std::uint32_t MaxImageBytes) {
  // Widened to 64 bits so the product can't overflow. A 2048 x 1024 window is 2,097,152 samples,
  // more than the 1,048,576 a 2 MB board allows at two bytes each.
  return std::int64_t{W.Width} * W.Height <= std::int64_t{MaxImageBytes / 2};
}

}  // namespace

bool TZqVp5xxDevice::SetADCBits(std::int32_t Bits) {
  // Fixed-depth builds always end at 8 bits and one byte per sample. The result is true only when
  // Bits equals the current depth, or is 8 while the depth is still 0.
  if (Depths.FixedDepths) {
    const bool same = Bits == FADCBits || (FADCBits == 0 && Bits == 8);
    FADCBits = 8;
    PixelBytes = 1;
    PublishShape();
    return same;
  }
  // Only 8 or the build's deep depth is accepted. With a register bit, a deep depth must also fit
  // memory, or the call is refused with nothing changed.
  const bool deep = Depths.AdcDeep != 0 && Bits == Depths.AdcDeep;
  if (Bits != 8 && !deep) return false;
  if (Depths.AdcRegister) {
    if (deep && !DeepFits(InWindow, DeviceInfo.MaxImageBytes)) return false;
    SetImageBit(InputControl, vpbit::kDeepSamples, deep, vpreg::kInputControl);
  }
  FADCBits = Bits;
  // The strobe depth follows 8 always, and follows the deep depth only when AdcStbFollowsDeep is
  // set.
  if (!deep || Depths.AdcStbFollowsDeep) FADCBitsStb = Bits;
  PixelBytes = deep ? 2 : 1;
  PublishShape();
  return true;
}

bool TZqVp5xxDevice::SetDACBits(std::int32_t Bits) {
  if (Depths.FixedDepths) {
    const bool same = Bits == FDACBits || (FDACBits == 0 && Bits == 8);
    FDACBits = 8;
    PixelBytesOut = 1;
    return same;
  }
  const bool deep = Depths.DacDeep != 0 && Bits == Depths.DacDeep;
  if (Bits != 8 && !deep) return false;
  if (Depths.DacRegister) {
    if (deep && !DeepFits(OutWindow, DeviceInfo.MaxImageBytes)) return false;
    SetImageBit(OutputControl, vpbit::kDeepSamples, deep, vpreg::kOutputControl);
  }
  FDACBits = Bits;
  PixelBytesOut = deep ? 2 : 1;
  return true;
}

bool TZqVp5xxDevice::SetImageBits(std::int32_t Bits) {
  const bool taken = TakeImageBits(*this, Bits, Depths.ImageDepths);
  PublishShape();
  return taken;
}

// The channel can't change: true only when Value is the current one.
bool TZqVp5xxDevice::SetStatisticsChanel(std::int32_t Value) { return Value == FStatisticsChanel; }

// --- Display switches -------------------------------------------------------------------

bool TZqVp5xxDevice::SetShowOut(std::uint8_t Value) {
  // The line build uses the family base's handling of these switches, other builds the
  // video-processor base's. The strobe rectangle also goes to the family base on builds without a
  // strobe window.
  return Build.LineBuild ? TZq5xxDevice::SetShowOut(Value) : TZqVpDevice::SetShowOut(Value);
}

bool TZqVp5xxDevice::SetOneFieldMode(std::uint8_t Value) {
  return Build.LineBuild ? TZq5xxDevice::SetOneFieldMode(Value) : TZqVpDevice::SetOneFieldMode(Value);
}

bool TZqVp5xxDevice::SetShowStrobeRect(std::uint8_t Value) {
  if (Build.LineBuild || !Timing.Strobe) return TZq5xxDevice::SetShowStrobeRect(Value);
  return TZqVpDevice::SetShowStrobeRect(Value);
}

}  // namespace zq::vp5xx
