// Configuration block of the base device class: the per-input signal, window,
// image and processing settings of the video-processor boards, kept by hosts
// as a checksummed block.
#include <algorithm>

#include "core/cfgblock.h"
#include "core/zq5xxclass.h"
#include "core/zq5xxunit.h"

namespace zq {

static_assert(TZq5xxDevice::kCfgBlockSize == kCfgBlockSizeOf<TCfgBody>);

std::uint32_t CfgChecksum(std::uint32_t Count, const void* Data) {
  if (Count == 0 || Data == nullptr) return 0;
  const auto* b = static_cast<const std::uint8_t*>(Data);
  std::uint32_t s = 0;
  std::uint32_t h = 0;
  for (std::uint32_t i = 0; i < Count; ++i) {
    s += b[i];
    const std::uint32_t carry = s >> 8;
    s &= 0xFFu;
    if (i + 1 < Count) h = (h + b[i] + carry) & 0xFFu;
  }
  return (h << 8) | s;
}

namespace {

// Inputs whose entries the body can hold for this device. A device whose
// record names no inputs still has its first one.
std::int32_t CfgInputCount(const TDeviceInfo& Info) {
  return std::clamp<std::int32_t>(Info.VideoInputs, 1, kCfgInputs);
}

bool ValidInput(std::int32_t VideoIn, const TDeviceInfo& Info) {
  return VideoIn >= 1 && VideoIn <= CfgInputCount(Info);
}

}  // namespace

void TZq5xxDevice::SaveInputEntry(int n) {
  TCfgBody& b = CfgBody;
  b.Brightness[n] = Brightness;
  b.Contrast[n] = Contrast;
  b.OffsetBlack[n] = OffsetBlack;
  b.InSignal[n] = InSignal;
  b.LenLine[n] = LenLine();
  b.Width[n] = Width();
  b.Height[n] = Height();
  b.Left[n] = Left();
  b.Top[n] = Top();
  b.WidthStb[n] = WidthStb();
  b.HeightStb[n] = HeightStb();
  b.LeftStb[n] = LeftStb();
  b.TopStb[n] = TopStb();
  b.CaptureRange[n] = CaptureRange;
  b.ExternalSyncMode[n] = ExternalSyncMode;
}

std::int32_t TZq5xxDevice::GetCfgBlockSize() { return static_cast<std::int32_t>(kCfgBlockSize); }

void TZq5xxDevice::GetCfg(void* Dest) {
  if (Dest == nullptr) return;
  TDeviceInfo info{};
  GetDeviceInfo(&info);

  TCfgBody& b = CfgBody;
  const std::int32_t v = VideoIn;
  b.VideoIn = v;
  // Before the first SetCfgDefault the device has no current input, and
  // there is no entry to refresh.
  if (v >= 1 && v <= kCfgInputs) SaveInputEntry(v - 1);
  SaveOutputEntry();
  b.AccumMethod = AccumMethod.load(std::memory_order_relaxed);
  b.AccumMethodStb = AccumMethodStb.load(std::memory_order_relaxed);
  b.AccumValue = AccumValue();
  b.AccumValueStb = AccumValueStb();
  b.DspOperation = DspOperation;
  b.DspOperationStb = DspOperationStb;
  b.DspLevel = DspLevel;
  b.DspLevelStb = DspLevelStb;
  b.ContrastMul = ContrastMul;
  b.ContrastOfs = ContrastOfs;
  b.ContrastMulStb = ContrastMulStb;
  b.ContrastOfsStb = ContrastOfsStb;
  b.FilterMode = FilterMode;
  b.StatisticsChanel = StatisticsChanel();
  b.HistogramMode = HistogramMode() ? 1 : 0;
  b.ShowOut = ShowOut ? 1 : 0;
  b.OneFieldMode = OneFieldMode ? 1 : 0;
  b.SyncInOutSignals = SyncInOutSignals ? 1 : 0;
  b.ShowStrobeRect = ShowStrobeRect ? 1 : 0;
  b.PanelLeft = PanelLeft;
  b.PanelTop = PanelTop;

  WriteCfgBlock(Dest, b, info);
}

void TZq5xxDevice::RestoreInputWindows(const TCfgBody& b, int n) {
  SetInSignal(b.InSignal[n]);
  // Keep the window inside the line at every step.
  if (b.LenLine[n] < InSignal.LenLine) {
    SetWidth(b.Width[n]);
    SetLenLine(b.LenLine[n]);
  } else {
    SetLenLine(b.LenLine[n]);
    SetWidth(b.Width[n]);
  }
  SetHeight(b.Height[n]);
  SetLeft(b.Left[n]);
  SetTop(b.Top[n]);
  SetWidthStb(b.WidthStb[n]);
  SetHeightStb(b.HeightStb[n]);
  SetLeftStb(b.LeftStb[n]);
  SetTopStb(b.TopStb[n]);
}

void TZq5xxDevice::SaveOutputEntry() {
  TCfgBody& b = CfgBody;
  b.OutSignal = OutSignal;
  b.LenLineOut = LenLineOut();
  b.WidthOut = WidthOut();
  b.HeightOut = HeightOut();
  b.LeftOut = LeftOut();
  b.TopOut = TopOut();
}

void TZq5xxDevice::RestoreOutputWindows(const TCfgBody& b) {
  SetOutSignal(b.OutSignal);
  // Keep the window inside the line at every step.
  if (b.LenLineOut < OutSignal.LenLine) {
    SetWidthOut(b.WidthOut);
    SetLenLineOut(b.LenLineOut);
  } else {
    SetLenLineOut(b.LenLineOut);
    SetWidthOut(b.WidthOut);
  }
  SetHeightOut(b.HeightOut);
  SetLeftOut(b.LeftOut);
  SetTopOut(b.TopOut);
}

namespace {

// SetCfg's steps for the block's current input (signal, windows, levels, the
// input itself); the input must be one of the device's.
void ApplyCfgInput(TZq5xxDevice& d, const TCfgBody& b) {
  const std::int32_t v = b.VideoIn;
  const int n = v - 1;

  d.RestoreInputWindows(b, n);

  d.SetBrightness(b.Brightness[n]);
  d.SetContrast(b.Contrast[n]);
  d.SetOffsetBlack(b.OffsetBlack[n]);
  d.SetCaptureRange(b.CaptureRange[n]);
  d.SetExternalSyncMode(b.ExternalSyncMode[n]);

  d.VideoIn = v;
  d.SetVideoIn(v);
}

}  // namespace

bool TZq5xxDevice::SetCfg(const void* Src) {
  TDeviceInfo info{};
  GetDeviceInfo(&info);
  TCfgBody b;
  if (!ReadCfgBlock(Src, b, info)) return false;
  // The input number picks the entries below and becomes the device's
  // current input, which the boards use to index the same tables. A number
  // outside the inputs indexes nothing: such a block is taken only when it
  // carries the device's own current input, as a GetCfg before the first
  // SetCfgDefault writes it, and then leaves the inputs' settings alone.
  const bool inputValid = ValidInput(b.VideoIn, info);
  if (!inputValid && b.VideoIn != VideoIn) return false;

  CfgBody = b;
  if (inputValid) ApplyCfgInput(*this, b);
  RestoreOutputWindows(b);

  SetAccumMethod(b.AccumMethod);
  SetAccumMethodStb(b.AccumMethodStb);
  SetAccumValue(b.AccumValue);
  SetAccumValueStb(b.AccumValueStb);
  SetDspOperation(b.DspOperation);
  SetDspOperationStb(b.DspOperationStb);
  SetDspLevel(b.DspLevel);
  SetDspLevelStb(b.DspLevelStb);
  SetContrastMul(b.ContrastMul);
  SetContrastOfs(b.ContrastOfs);
  SetContrastMulStb(b.ContrastMulStb);
  SetContrastOfsStb(b.ContrastOfsStb);
  SetFilterMode(b.FilterMode);
  SetStatisticsChanel(b.StatisticsChanel);
  SetHistogramMode(b.HistogramMode);
  SetShowOut(b.ShowOut);
  SetOneFieldMode(b.OneFieldMode);
  SetSyncInOutSignals(b.SyncInOutSignals);
  SetShowStrobeRect(b.ShowStrobeRect);

  PanelLeft = b.PanelLeft;
  PanelTop = b.PanelTop;
  return true;
}

bool TZq5xxDevice::SetCfgDefault() {
  const TTvSignal& d = DefaultSignal;
  TCfgBody& b = CfgBody;
  for (int n = 0; n < kCfgInputs; ++n) {
    b.Brightness[n] = 128;
    b.Contrast[n] = 128;
    b.OffsetBlack[n] = OffsetBlack;
    b.InSignal[n] = d;
    b.LenLine[n] = d.LenLine;
    b.Width[n] = d.Width;
    b.Height[n] = d.Height;
    b.Left[n] = 0;
    b.Top[n] = 0;
    b.WidthStb[n] = d.Width;
    b.HeightStb[n] = d.Height;
    b.LeftStb[n] = 0;
    b.TopStb[n] = 0;
    b.CaptureRange[n] = 0;
    b.ExternalSyncMode[n] = 0;
  }
  b.VideoIn = 1;
  VideoIn = 1;

  // A copy: a setter that updates the device's records must not see its
  // argument change underneath it.
  const TTvSignal signal = d;
  SetInSignal(signal);
  SetCaptureRange(0);
  SetExternalSyncMode(0);
  SetOutSignal(signal);
  SetBrightness(128);
  SetContrast(128);
  SetOffsetBlack(OffsetBlack);
  SetVideoIn(1);
  SetAccumMethod(0);
  SetAccumMethodStb(0);
  SetAccumValue(0);
  SetAccumValueStb(0);
  SetDspOperation(0);
  SetDspOperationStb(0);
  SetDspLevel(0);
  SetDspLevelStb(0);
  SetContrastMul(0);
  SetContrastOfs(0);
  SetContrastMulStb(0);
  SetContrastOfsStb(0);
  SetFilterMode(0);
  SetStatisticsChanel(0);
  SetHistogramMode(0);
  SetShowOut(1);
  SetOneFieldMode(0);
  SetSyncInOutSignals(0);
  SetShowStrobeRect(0);

  PanelLeft = 0;
  PanelTop = 0;
  return true;
}

}  // namespace zq
