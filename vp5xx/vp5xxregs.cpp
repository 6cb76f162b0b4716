// Levels of the input amplifier, sample depths and the video input with its
// per-input memory on the 5xx boards. Registers are queued.
#include <algorithm>

#include "core/sharedrules.h"
#include "core/shared_word.h"
#include "vp5xx/vp5xxdevice.h"

namespace zq::vp5xx {

namespace {

constexpr std::int32_t kLevelMax = 255;

// Clamps a level to 0..255; true when it was inside.
bool ClampLevel(std::int32_t& Value) {
  const bool inside = Value >= 0 && Value <= kLevelMax;
  Value = std::clamp(Value, 0, kLevelMax);
  return inside;
}

}  // namespace

// --- Levels --------------------------------------------------------------------------

bool TZqVp5xxDevice::SetBrightness(std::int32_t Value) {
  switch (Build.Levels) {
    case TLevelRegs::Standard:
      return TZqVpDevice::SetBrightness(Value);
    case TLevelRegs::Rev1: {
      const bool inside = ClampLevel(Value);
      Brightness.store(Value, kRelaxed);
      QueueReg(static_cast<std::uint32_t>(Value), reg::kLevel98);
      return inside;
    }
    case TLevelRegs::Swapped: {
      const bool inside = ClampLevel(Value);
      Brightness.store(Value, kRelaxed);
      QueueReg(static_cast<std::uint32_t>(Value), vpreg::kContrast);
      return inside;
    }
  }
  return false;
}

bool TZqVp5xxDevice::SetContrast(std::int32_t Value) {
  if (Build.Levels != TLevelRegs::Swapped) return TZqVpDevice::SetContrast(Value);
  const bool inside = ClampLevel(Value);
  Contrast.store(Value, kRelaxed);
  QueueReg(static_cast<std::uint32_t>(Value), vpreg::kBrightness);
  // The board takes the contrast with the next brightness write.
  QueueReg(static_cast<std::uint32_t>(Brightness.load(kRelaxed)), vpreg::kContrast);
  return inside;
}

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
  return false;
}

// --- Video input -----------------------------------------------------------------------

bool TZqVp5xxDevice::SetVideoIn(std::int32_t N) {
  if (N < 1 || N > DeviceInfo.VideoInputs || N > kCfgInputs) return false;
  TCfgBody& b = CfgBody;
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
    b.OutSignal = OutSignal;
    b.LenLineOut = LenLineOut();
    b.WidthOut = WidthOut();
    b.HeightOut = HeightOut();
    b.LeftOut = LeftOut();
    b.TopOut = TopOut();
  }
  if (N != VideoIn && PersonalMode != 0) {
    const TCfgBody saved = b;
    const int n = N - 1;
    SetBrightness(saved.Brightness[n]);
    SetContrast(saved.Contrast[n]);
    RestoreInputWindows(saved, n);
    if (Build.SavesCaptureRange) SetCaptureRange(saved.CaptureRange[n]);
    SetOutSignal(saved.OutSignal);
    if (saved.LenLineOut < OutSignal.LenLine) {
      SetWidthOut(saved.WidthOut);
      SetLenLineOut(saved.LenLineOut);
    } else {
      SetLenLineOut(saved.LenLineOut);
      SetWidthOut(saved.WidthOut);
    }
    SetHeightOut(saved.HeightOut);
    SetLeftOut(saved.LeftOut);
    SetTopOut(saved.TopOut);
  }
  VideoIn = N;
  QueueReg(static_cast<std::uint32_t>(N - 1), vpreg::kVideoIn);
  return true;
}

// --- Depths ------------------------------------------------------------------------------

namespace {

// Whether a window of two-byte samples fits the board's memory.
bool DeepFits(const TTvSignal& W, std::uint32_t MaxImageBytes) {
  return std::int64_t{W.Width} * W.Height <= std::int64_t{MaxImageBytes / 2};
}

}  // namespace

bool TZqVp5xxDevice::SetADCBits(std::int32_t Bits) {
  if (Depths.FixedDepths) {
    const bool same = Bits == FADCBits || (FADCBits == 0 && Bits == 8);
    FADCBits = 8;
    PixelBytes = 1;
    return same;
  }
  const bool deep = Depths.AdcDeep != 0 && Bits == Depths.AdcDeep;
  if (Bits != 8 && !deep) return false;
  if (Depths.AdcRegister) {
    if (deep && !DeepFits(InWindow, DeviceInfo.MaxImageBytes)) return false;
    SetImageBit(InputControl, vpbit::kDeepSamples, deep, vpreg::kInputControl);
  }
  FADCBits = Bits;
  if (!deep || Depths.AdcStbFollowsDeep) FADCBitsStb = Bits;
  PixelBytes = deep ? 2 : 1;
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

bool TZqVp5xxDevice::SetImageBits(std::int32_t Bits) { return TakeImageBits(*this, Bits, Depths.ImageDepths); }

bool TZqVp5xxDevice::SetStatisticsChanel(std::int32_t Value) { return Value == FStatisticsChanel; }

}  // namespace zq::vp5xx
