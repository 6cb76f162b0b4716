// Image and processing registers of the 587/589 boards: video input with its
// per-input memory, sample depths, accumulation, DSP operation and
// level, contrast multiplier and offset, display switches, statistics and
// histograms, and the bank registers. Registers are queued unless a bank
// register, which the board takes at once.
#include <cstring>

#include "core/banktransfer.h"
#include "core/shared_word.h"
#include "vp587/vp587device.h"

namespace zq::vp587 {

namespace {

namespace preg {
constexpr std::uint32_t kContrastOfs = 0x98;
constexpr std::uint32_t kContrastMul = 0x9C;
constexpr std::uint32_t kAccumCount = 0xA4;
constexpr std::uint32_t kContrastOfsStb = 0xC0;
constexpr std::uint32_t kContrastMulStb = 0xC4;
constexpr std::uint32_t kAccumCountStb = 0xCC;
constexpr std::uint32_t kDspLevel = 0xD4;
constexpr std::uint32_t kRecurse = 0xD8;  // method 1 of both channels
}  // namespace preg

constexpr std::uint32_t kSyncInOut = 1u << 8;  // OutputControl
constexpr std::uint32_t kHardHistogram = 2;    // capability dword of a channel
constexpr std::uint32_t kDspLevelOffered = 2;  // DSP operation 2 in the operation mask
constexpr std::int32_t kHardHistogramEntries = 256;
constexpr std::uint8_t kAccumModeMax = 8;
constexpr std::uint8_t kDspOperationMax = 7;
constexpr std::uint32_t kDspShift = 4;

// One channel's accumulation: where its registers, images and fields are.
struct TAccumChannel {
  std::uint32_t CountReg;           // method 0
  std::uint32_t StateVar;           // restarted by method 0
  std::uint32_t ControlReg;         // InputControl or StrobeControl register
  std::size_t Method0Limit;         // AccumModeLimits index
  std::size_t Method1Limit;
};
constexpr TAccumChannel kCaptureAccum{preg::kAccumCount, kVarCaptureState, vpreg::kInputControl, 0, 2};
constexpr TAccumChannel kStrobeAccum{preg::kAccumCountStb, kVarStrobeState, reg::kStrobeControl, 1, 3};

}  // namespace

// --- Video input ------------------------------------------------------------------------

bool TZqVp587Device::SetVideoIn(std::int32_t N) {
  if (N < 1 || N > DeviceInfo.VideoInputs || N > kCfgInputs) return false;
  if (VideoIn >= 1 && VideoIn <= kCfgInputs) SaveInputEntry(VideoIn - 1);
  if (N != VideoIn && PersonalMode != 0) {
    const TCfgBody b = CfgBody;
    const int n = N - 1;
    SetBrightness(b.Brightness[n]);
    SetContrast(b.Contrast[n]);
    if (Timing.ExternalSync) SetExternalSyncMode(b.ExternalSyncMode[n]);
    RestoreInputWindows(b, n);
  }
  VideoIn = N;
  QueueReg(static_cast<std::uint32_t>(N - 1), vpreg::kVideoIn);
  return true;
}

// --- Depths -------------------------------------------------------------------------------

namespace {

// A depth of a channel: 8 clears the deep bit, a deep one sets it when a
// frame of the window at two bytes a sample fits the board's memory.
struct TDepthTarget {
  std::int32_t& Bits;
  std::int32_t& PixelBytes;
  std::atomic<std::uint32_t>& Image;
  std::uint32_t Offset;
  const TTvSignal& Window;
};

}  // namespace

static bool SetDepth(TZqVp587Device& D, const TDepthTarget& T, std::int32_t Bits, bool Deep) {
  if (Bits == 8) {
    D.ChangeImage(T.Image, vpbit::kDeepSamples, 0, T.Offset, TZqVpDevice::TImageWrite::Queued);
    T.Bits = 8;
    T.PixelBytes = 1;
    return true;
  }
  if (!Deep) return false;
  if (std::int64_t{T.Window.Width} * T.Window.Height > std::int64_t{D.Build.Template->MaxImageBytes / 2}) return false;
  D.ChangeImage(T.Image, 0, vpbit::kDeepSamples, T.Offset, TZqVpDevice::TImageWrite::Queued);
  T.Bits = Bits;
  T.PixelBytes = 2;
  return true;
}

bool TZqVp587Device::SetADCBits(std::int32_t Bits) {
  const bool software = Build.Accumulation == TAccumulation::Software16;
  const bool deep = Bits == 12 || (Bits == 16 && software);
  if (!SetDepth(*this, {FADCBits, PixelBytes, InputControl, vpreg::kInputControl, InWindow}, Bits, deep)) return false;
  if (software) {
    // The software accumulation follows the depth; a new run starts.
    AccumRoutine.store(Bits == 8 ? Accumulate8 : (Bits == 12 ? Accumulate12 : Accumulate16), kRelaxed);
  }
  // zq587k30 sums bytes or words by the depth: a run never spans two.
  if (Build.Accumulation != TAccumulation::Hardware) AccumCount.store(0, kRelaxed);
  PublishShape();
  return true;
}

bool TZqVp587Device::SetADCBitsStb(std::int32_t Bits) {
  if (!SetDepth(*this, {FADCBitsStb, PixelBytesStb, StrobeControl, reg::kStrobeControl, StbWindow}, Bits,
                Bits == 12))
    return false;
  if (Build.Accumulation == TAccumulation::HardwarePlusSoftware) AccumCountStb.store(0, kRelaxed);
  PublishShape();
  return true;
}

bool TZqVp587Device::SetDACBits(std::int32_t Bits) {
  return SetDepth(*this, {FDACBits, PixelBytesOut, OutputControl, vpreg::kOutputControl, OutWindow}, Bits,
                  Bits == 10);
}

bool TZqVp587Device::SetImageBits(std::int32_t Bits) {
  if (Bits == 0) {
    FImageBits = FADCBits;
    PublishShape();
    return true;
  }
  if (Bits != 8 && Bits != 12 && !(Bits == 16 && Build.Accumulation == TAccumulation::Software16)) return false;
  FImageBits = Bits;
  PublishShape();
  return true;
}

bool TZqVp587Device::SetImageBitsStb(std::int32_t Bits) {
  if (Bits == 0) {
    FImageBitsStb = FADCBitsStb;
    PublishShape();
    return true;
  }
  if (Bits != 8 && Bits != 12) return false;
  FImageBitsStb = Bits;
  PublishShape();
  return true;
}

// --- Accumulation ---------------------------------------------------------------------------
// The board's averaging (method 0 per channel, method 1 shared); zq587k30
// widens method 0 by a software stage of up to three more doublings; the
// Clock16 builds average in software only, on the capture channel.

namespace {

constexpr std::uint8_t kSoftwareBits = 3;            // zq587k30's doublings behind the board's
constexpr std::uint8_t kWidenedAccumModeMax = 9;     // zq587k30's method-1 register takes modes 1-9

// The software stage of one zq587k30 channel.
struct TSoftStage {
  std::atomic<std::uint8_t>& Shift;
  std::atomic<std::uint32_t>& Count;
};

}  // namespace

static bool SetChannelAccum(TZqVp587Device& D, const TAccumChannel& C, std::atomic<std::uint32_t>& Control,
                            std::atomic<std::uint8_t>& Field, std::int32_t Method, std::uint8_t Mode, float Time,
                            std::atomic<std::uint32_t>& Deadline, const TSoftStage* Soft) {
  const std::uint8_t hardware = D.AccumModeLimits[Method == 1 ? C.Method1Limit : C.Method0Limit];
  const bool widened = Soft != nullptr && Method != 1;
  if (Mode > hardware + (widened ? kSoftwareBits : 0)) return false;
  std::uint8_t onBoard = Mode;
  if (Soft != nullptr) {
    const std::uint8_t shift = widened && Mode > hardware ? static_cast<std::uint8_t>(Mode - hardware) : 0;
    Soft->Shift.store(shift, kRelaxed);
    onBoard = static_cast<std::uint8_t>(Mode - shift);
  }
  const std::uint8_t top = Soft != nullptr ? kWidenedAccumModeMax : kAccumModeMax;
  const std::uint32_t mode = onBoard >= 1 && onBoard <= top ? onBoard : 0;
  if (Method == 1) {
    D.QueueReg(mode * 16 + 7, preg::kRecurse);
  } else {
    D.QueueReg(mode, C.CountReg);
    D.OutVar(0, C.StateVar);
    if (Soft != nullptr) Soft->Count.store(0, kRelaxed);
  }
  // From what is queued for the register, not from the image: a mode change
  // may have cleared the bit there.
  D.UpdateImage(Control, C.ControlReg, TZqVpDevice::TImageWrite::Queued,
                [&D, &C](std::uint32_t) { return D.ShadowReg(C.ControlReg) & ~vpbit::kAccumEnable; });
  Field.store(Mode, kRelaxed);
  Deadline.store(TZqVp587Device::DeadlineIn(Time), kRelaxed);
  return true;
}

bool TZqVp587Device::SetAccumMode(std::uint8_t Mode) {
  if (Build.Accumulation == TAccumulation::Software16) {
    if (Mode > AccumModeLimits[kCaptureAccum.Method0Limit]) return false;
    AccumMode.store(Mode, kRelaxed);
    CaptureDeadline.store(DeadlineIn(TimeCapture()), kRelaxed);
    AccumCount.store(0, kRelaxed);
    return true;
  }
  const TSoftStage soft{AccumShift, AccumCount};
  const bool widened = Build.Accumulation == TAccumulation::HardwarePlusSoftware;
  return SetChannelAccum(*this, kCaptureAccum, InputControl, AccumMode, AccumMethod.load(kRelaxed), Mode,
                         TimeCapture(), CaptureDeadline, widened ? &soft : nullptr);
}

bool TZqVp587Device::SetAccumModeStb(std::uint8_t Mode) {
  if (Build.Accumulation == TAccumulation::Software16) {
    // The strobe has no accumulation.
    if (Mode != 0) return false;
    AccumModeStb.store(0, kRelaxed);
    StrobeDeadline.store(DeadlineIn(TimeCaptureStb()), kRelaxed);
    return true;
  }
  const TSoftStage soft{AccumShiftStb, AccumCountStb};
  const bool widened = Build.Accumulation == TAccumulation::HardwarePlusSoftware;
  return SetChannelAccum(*this, kStrobeAccum, StrobeControl, AccumModeStb, AccumMethodStb.load(kRelaxed), Mode,
                         TimeCaptureStb(), StrobeDeadline, widened ? &soft : nullptr);
}

bool TZqVp587Device::SetAccumMethod(std::int32_t Value) {
  if (Build.Accumulation == TAccumulation::Software16) {
    AccumMethod.store(0, kRelaxed);
    SetAccumMode(0);
    return Value == 0;
  }
  return ChooseAccumMethod(Value, DeviceInfo.CaptureCaps, Build.Accumulation == TAccumulation::Hardware,
                           AccumMethod, AccumMode, [this](std::uint8_t m) { SetAccumMode(m); });
}

bool TZqVp587Device::SetAccumMethodStb(std::int32_t Value) {
  if (Build.Accumulation == TAccumulation::Software16) {
    AccumMethodStb.store(0, kRelaxed);
    return Value == 0;
  }
  return ChooseAccumMethod(Value, DeviceInfo.StrobeCaps, Build.Accumulation == TAccumulation::Hardware,
                           AccumMethodStb, AccumModeStb, [this](std::uint8_t m) { SetAccumModeStb(m); });
}

// The frames the board has counted: the software stages are not counted.
static std::int32_t AccumulatedFrames(TZqVp587Device& D, std::int32_t Method, std::uint8_t Mode, std::uint32_t CountReg) {
  return D.CountedFrames(Method, Mode, CountReg);
}

std::int32_t TZqVp587Device::CountAccumFrames() {
  return AccumulatedFrames(*this, AccumMethod.load(kRelaxed), AccumMode.load(kRelaxed), preg::kAccumCount);
}

std::int32_t TZqVp587Device::CountAccumFramesStb() {
  return AccumulatedFrames(*this, AccumMethodStb.load(kRelaxed), AccumModeStb.load(kRelaxed), preg::kAccumCountStb);
}

// --- DSP ----------------------------------------------------------------------------------------

namespace {

std::uint32_t OperationBits(std::uint8_t Op) { return Op >= 1 && Op <= kDspOperationMax ? Op : 0; }

// A channel's DSP control: the operation beside the bank its lists last set.
void QueueDspControl(TZqVp587Device& D, std::atomic<std::uint32_t>& Image, std::uint32_t Offset,
                     std::uint32_t BankVar, std::uint8_t Op) {
  const std::uint32_t bank = D.InVar(BankVar) & vpbit::kBankBits;
  D.UpdateImage(Image, Offset, TZqVpDevice::TImageWrite::Queued,
                [bank, Op](std::uint32_t) { return bank | OperationBits(Op) << kDspShift; });
}

}  // namespace

bool TZqVp587Device::SetDspOperation(std::uint8_t Op) {
  DspOperation = Op;
  QueueDspControl(*this, DspControl, reg::kDspControl, kVarCaptureDspBank, Op);
  PublishShape();
  return true;
}

bool TZqVp587Device::SetDspOperationStb(std::uint8_t Op) {
  DspOperationStb = Op;
  QueueDspControl(*this, DspControlStb, reg::kDspControlStb, kVarStrobeDspBank, Op);
  return true;
}

namespace {

// The level register serves both channels.
bool StoreDspLevel(TZqVp587Device& D, const TChannelCaps& Caps, std::int32_t Value) {
  if ((Caps.DspOperationMask & kDspLevelOffered) == 0 || Value < 0 || Value > D.DeviceInfo.DspLevelMax) return false;
  D.DspLevel = Value;
  D.DspLevelStb = Value;
  D.QueueReg(static_cast<std::uint32_t>(Value) << kDspShift, preg::kDspLevel);
  return true;
}

bool StoreBounded(TZqVp587Device& D, std::int32_t& Field, std::int32_t Value, std::int32_t Max, std::uint32_t Reg) {
  if (Value < 0 || Value > Max) return false;
  Field = Value;
  D.QueueReg(static_cast<std::uint32_t>(Value), Reg);
  return true;
}

}  // namespace

bool TZqVp587Device::SetDspLevel(std::int32_t Value) { return StoreDspLevel(*this, DeviceInfo.CaptureCaps, Value); }
bool TZqVp587Device::SetDspLevelStb(std::int32_t Value) { return StoreDspLevel(*this, DeviceInfo.StrobeCaps, Value); }

bool TZqVp587Device::SetContrastMul(std::int32_t Value) {
  return StoreBounded(*this, ContrastMul, Value, DeviceInfo.ContrastMulMax, preg::kContrastMul);
}
bool TZqVp587Device::SetContrastOfs(std::int32_t Value) {
  return StoreBounded(*this, ContrastOfs, Value, DeviceInfo.ContrastOfsMax, preg::kContrastOfs);
}
bool TZqVp587Device::SetContrastMulStb(std::int32_t Value) {
  return StoreBounded(*this, ContrastMulStb, Value, DeviceInfo.ContrastMulMax, preg::kContrastMulStb);
}
bool TZqVp587Device::SetContrastOfsStb(std::int32_t Value) {
  return StoreBounded(*this, ContrastOfsStb, Value, DeviceInfo.ContrastOfsMax, preg::kContrastOfsStb);
}

// --- Display, statistics, histograms -------------------------------------------------------------

bool TZqVp587Device::SetSyncInOutSignals(std::uint8_t Value) {
  SyncInOutSignals = Value != 0;
  SetImageBit(OutputControl, kSyncInOut, SyncInOutSignals, vpreg::kOutputControl);
  return true;
}

bool TZqVp587Device::SetStatisticsChanel(std::int32_t Value) {
  const std::uint32_t channel = static_cast<std::uint32_t>(Value) & 1u;
  FStatisticsChanel = static_cast<std::int32_t>(channel);
  // The channel bit is all the library writes to 0x50. Its shadow entry may
  // hold the minimum and maximum read back (by the statistics programs or a
  // host's InReg), which must not go back to the board as settings.
  QueueReg(channel, kRegStatistics);
  OutVar(channel, kVarStatisticsChannel);
  return true;
}

bool TZqVp587Device::GetHistogram(void** Buffer, std::int32_t* Entries, std::int32_t* Bits) {
  return ReportHistogramOf(*this, HistogramStb ? FADCBitsStb : FADCBits, Buffer, Entries, Bits);
}

bool TZqVp587Device::GetHardHistogram(void** Buffer, std::int32_t* Entries, std::int32_t* Bits) {
  const bool strobe = FStatisticsChanel != 0;
  const TChannelCaps& caps = strobe ? DeviceInfo.StrobeCaps : DeviceInfo.CaptureCaps;
  const bool present = (caps.Capability16 & kHardHistogram) != 0;
  // Word by word: the interrupt thread's statistics copy may fill it meanwhile.
  if (!present) {
    for (std::uint32_t i = 0; i + 4 <= HardHistBuffer.size(); i += 4) StoreWordAt(HardHistBuffer.data(), i, 0);
  }
  if (Buffer != nullptr) *Buffer = HardHistBuffer.data();
  if (Entries != nullptr) *Entries = kHardHistogramEntries;
  if (Bits != nullptr) *Bits = strobe ? FADCBitsStb : FADCBits;
  return present;
}

// --- Banks ----------------------------------------------------------------------------------------

void TZqVp587Device::SetInBank(std::uint8_t Bank) { SetBankBits(InBank, Bank, InputControl, vpreg::kInputControl); }
void TZqVp587Device::SetOutBank(std::uint8_t Bank) {
  SetBankBits(OutBank, Bank, OutputControl, vpreg::kOutputControl);
}
void TZqVp587Device::SetDmaBank(std::uint8_t Bank) { SetBankBits(DmaBank, Bank, BankReg, kRegBank); }
void TZqVp587Device::SetDspBank(std::uint8_t Bank) { SetBankBits(DspBank, Bank, DspControl, reg::kDspControl); }
void TZqVp587Device::SetStbBank(std::uint8_t Bank) {
  SetBankBits(StbBank, Bank, StrobeControl, reg::kStrobeControl);
}
void TZqVp587Device::SetDspBankStb(std::uint8_t Bank) {
  SetBankBits(DspBankStb, Bank, DspControlStb, reg::kDspControlStb);
}

}  // namespace zq::vp587
