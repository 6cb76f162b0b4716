#include "camera/zq93000.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/median3.h"
#include "core/imagecopy.h"
#include "core/tvsignal.h"
#include "core/zq5xxunit.h"
#include "core/zqdrvclass.h"
#include "platform/platform.h"

namespace zq {

namespace {

// --- Build data -----------------------------------------------------------------------

constexpr std::uint32_t kSide = 4096;

TDeviceInfo MakeTemplate() {
  TDeviceInfo t = CameraInfoTemplate();
  t.SetDword(44, 255);
  t.AdcDepthMask = 9;  // 8 and 14 bits
  t.ADCMax = 14;
  t.InSignalLimits =
      TSignalLimits{18000000.0f, 18000000.0f, 227556, 227556, 4096, 4096, 4096, 4096, 4096, 4096, 0, 0};
  t.MaxImageBytes = TZq93000Device::kPortionBytes;
  // No accumulation capabilities and no DSP operations.
  return t;
}

const TDeviceInfo kTemplate = MakeTemplate();

// Status bits the portion programs test: bit 0 a portion ended, bits 1-3 its
// number (1..7, 0 for the eighth), bit 6 busy.
constexpr std::uint32_t kCaptureChannel = TZqCamBoard::kCaptureChannel;
constexpr std::uint32_t kVarCaptureCommand = VarDmaCommand(kCaptureChannel);
constexpr std::uint32_t kVarCaptureMark = VarDmaMark(kCaptureChannel);
constexpr std::uint32_t kVarCaptureDone = VarDmaDone(kCaptureChannel);
constexpr std::uint32_t kVarPortion = TZq93000Device::kVarPortion;
constexpr std::uint32_t kStatusLastPortionMask = 0x4F;
constexpr std::uint32_t kLastPortion = 8;

constexpr TProgCommand kFlush[] = {{kOpFlush, 0, 0, 0}, {kOpAdd, kVarKernelFlushCount, 1, 0}};
constexpr TProgCommand kDmaStart[] = {{kOpStartLists, 0, 0, 0}};
constexpr TProgCommand kDone[] = {{kOpSet, kVarCaptureDone, 0, 0}, {kOpStamp, kVarTransferStamp, 0, 0}};

// Portion K of 1..8 records K - 1 in the portion word. The programs of the
// portions whose status bits are a subset of K's run too, in ascending order,
// so the one of K, last, leaves its index. Besides the later portions of a
// 14-bit frame, the fourth (the last at 8 bits) reads the minimum and maximum
// so that an 8-bit frame has them as well.
TProgramImage PortionProgram(std::uint32_t K) {
  const bool last = K == kLastPortion;
  const std::uint32_t index = K - 1;
  TProgramImage p = ProgramHead(
      K, kProgramWordsCommon, 0,
      {last ? RegTest(kRegStatus, kStatusLastPortionMask, 1) : RegTest(kRegStatus, 2 * K, 2 * K),
       VarTest(kVarCaptureCommand, kDmaCommandArmed, kDmaCommandArmed), VarTest(kVarCaptureState, 1, 1)});
  std::vector<TProgCommand> c;
  if (K == 1) c.push_back({kOpStamp, kVarFrameStamp, 0, 0});
  c.push_back({kOpOr, kVarCaptureState, 1u << index, 0});
  c.push_back({kOpSet, kVarPortion, index, 0});
  // The frame counter moves by 64 at the eighth portion.
  c.push_back({kOpAdd, kVarFrameCount, last ? 64u : 1u, 0});
  c.push_back({kOpSet, kVarCaptureDmaBank, index % 4, 0});
  if (K == 4 || K >= 6) c.push_back({kOpVarFromReg, kVarFrameMinMax, kRegStatistics, 0});
  c.push_back({kOpSet, kVarCaptureMark, ChannelMark, 0});
  AddCommands(p, c);
  return p;
}

std::vector<TProgramImage> MakePrograms() {
  const TProgramOperand idle = RegTest(kRegStatus, kStatusBusy, 0);
  std::vector<TProgramImage> programs;
  programs.push_back(ProgramOf(0, kProgramWordsCommon, 0, {idle}, kFlush));
  for (std::uint32_t k = 1; k <= kLastPortion; ++k) programs.push_back(PortionProgram(k));
  programs.push_back(ProgramOf(9, kProgramWordsCommon, 0, {idle}, kDmaStart));
  programs.push_back(ProgramOf(10, kProgramWordsDma, 0, {}, kDmaStart, false));
  programs.push_back(
      ProgramOf(11, kProgramWordsDma, kCompletionFrame, {VarTest(kVarCaptureDone, 1, 1)}, kDone));
  return programs;
}

const std::vector<TProgramImage> kPrograms = MakePrograms();

constexpr std::uint32_t kIrqTimeoutMs = 200;

constexpr TBoardTraits kBoard{
    .ListedName = "ZQ93000DC",
    .KernelName = "ZQ93000DC",
    .TypeName = "ZQ93000DC",
    .TypeNameDigit = true,
    .Model = 93000,
    .Revision = 1,
    .Template = &kTemplate,
    .NameRule = TNameRule::ListedNameDigit,
    .MinBuffers = 1,
    .BufferRoles = kSharedBufferRoles,
    .Pci = {},
    .LatencyTimer = true,
    .IrqTimeoutMs = kIrqTimeoutMs,
    .DmaListCount = 2,
    .DmaLists = {kOutDmaList, kCaptureDmaList},
};

// 4096 samples a line; the line period is 4096 clocks of 18 MHz, 4108 lines a frame.
constexpr TCamGeometry kGeometry{kSide, kSide, kSide, 4108, 18000000.0f};

}  // namespace

// No flush watchdog and no frame deadline: the handler reports a slow frame
// by its status-4 calls alone.
const TCamBoardTraits kZq93000Build{kBoard, kGeometry, TZq93000Device::kRegFlags, kPrograms, 1, 0, false, 0,
                                   DepthBit(8) | DepthBit(14)};

// --- Construction ---------------------------------------------------------------------------

TZq93000Device::TZq93000Device() : TZq93000Device(kZq93000Build) {}

TZq93000Device::TZq93000Device(const TCamBoardTraits& Build) : TZqCamBoard(Build) {
  FFrame.reset(new std::uint8_t[kFrameBufferBytes]());
}

TZq93000Device::~TZq93000Device() { TearDown(); }

// --- Open and Close steps ---------------------------------------------------------------------

void TZq93000Device::InitRegisters() {
  ControlReg = 0;
  FlagsReg = 0;
  BankReg = 0;
  DmaControl = kDmaControlIdle;
  ClearQueuedRegs();
  // The board settles for half a second; the host's windows stay alive.
  platform::WaitDispatchingMessages(kIrqWaitOpenMs);
  OutReg(0, kRegClear34);
  OutReg(0, kRegControl);
  OutReg(0, kRegFlags);
  OutReg(0, kRegBank);
  OutReg(kDmaControlIdle, kRegDmaControl);
  OutReg(0, kRegClear68);
  OutReg(kFrameBufferBytes, kRegFrameBytes);
  OutReg(0, kRegExposure);
  SetClockDivider(1);
}

void TZq93000Device::StartBoard() {
  SetCaptureMode(kCaptureContinuous);
  OutReg(0x1F, kRegIrqEnable);
  platform::WaitDispatchingMessages(kIrqWaitStartMs);
  OutReg(0x1F, kRegIrqEnable);
  ClockDivider = 1;
  // The board opens with its test image on.
  SetTestMode(1);
}

void TZq93000Device::StopBoard() { StartCaptureFrame(nullptr); }

// Once capture is stopped, so that its writes reach a board still enabled.
void TZq93000Device::PowerDown() { OutReg(0, kRegIrqEnable); }

// --- Geometry and timing ----------------------------------------------------------------------

// The strobe window is kept for the host but has no registers here.
void TZq93000Device::LoadStrobeTiming() { ComputeStrobeRegs(); }

float TZq93000Device::TimeFrame() { return kFrameTime; }
float TZq93000Device::TimeFrameOut() { return 1.0f; }
float TZq93000Device::TimeCapture() { return TimeFrame(); }
float TZq93000Device::FreqPixelOut() { return 1.0f; }

void* TZq93000Device::DmaBufferPtr() { return FrameBuffer(); }
bool TZq93000Device::DmaSequenceMode() { return false; }

// --- Setters -------------------------------------------------------------------------------

std::uint32_t TZq93000Device::FreshFlags() {
  FlagsReg = ShadowReg(kRegFlags);
  return FlagsReg;
}

bool TZq93000Device::SetExternalSyncMode(std::int32_t Value) {
  if (Value < 0 || Value > 3) return false;
  TZqxxxDcDevice::ExternalSyncMode = Value;
  std::uint32_t flags = FreshFlags() & ~(kFlagSyncA | kFlagSyncB);
  if (Value & 1) flags |= kFlagSyncA;
  if (Value & 2) flags |= kFlagSyncB;
  FlagsReg = flags;
  QueueReg(FlagsReg, kRegFlags);
  return true;
}

bool TZq93000Device::SetBrightness(std::int32_t Value) {
  const std::int32_t b = Value & 0xFF;
  Brightness = b;
  OutReg(AfeWord(b, 4), kRegAfeX);
  return true;
}

bool TZq93000Device::SetContrast(std::int32_t Value) {
  const std::uint32_t c = static_cast<std::uint32_t>(Value) & 0xFFu;
  Contrast = static_cast<std::int32_t>(c);
  OutReg((c << 6) | 2u, kRegAfeX);
  return true;
}

bool TZq93000Device::SetFilterMode(std::int32_t Value) {
  if (Value < 0 || Value > 1) return false;
  FilterMode = Value;
  FFilter.store(Value, kRelaxed);
  return true;
}

bool TZq93000Device::SetADCBits(std::int32_t Bits) {
  if (Bits != 8 && Bits != 14) return false;
  std::uint32_t flags = FreshFlags();
  if (Bits == 8) {
    flags &= ~kFlagWords;
    FADCBitsStb = 8;
    PixelBytes = 1;
  } else {
    flags |= kFlagWords;
    PixelBytes = 2;
  }
  FADCBits = Bits;
  FSampleBytes.store(static_cast<std::uint32_t>(PixelBytes), kRelaxed);
  FlagsReg = flags;
  MaxPixels = static_cast<std::int32_t>(DeviceInfo.MaxImageBytes / static_cast<std::uint32_t>(PixelBytes));
  QueueReg(FlagsReg, kRegFlags);
  PublishShape();
  return true;
}

bool TZq93000Device::SetMirrorMode(std::uint8_t) {
  MirrorMode = 0;
  InverseOrderLines = false;
  PublishShape();
  return false;
}

bool TZq93000Device::SetAccumMode(std::uint8_t) { return false; }

bool TZq93000Device::SetAccumValue(std::int32_t Value) {
  if (AccumMethod.load(kRelaxed) != 2) return SetAccumMode(AccumModeOf(Value));
  if (Value < 0) return false;
  FAccumValue = Value;
  return true;
}

std::int32_t TZq93000Device::CountAccumFrames() { return 1; }

bool TZq93000Device::SetDspOperation(std::uint8_t Op) {
  if (Op != 0) return false;
  DspOperation = 0;
  return true;
}

bool TZq93000Device::SetDspWeight(std::int32_t) { return false; }

bool TZq93000Device::WriteDspOperand(const void*, std::int32_t, std::uint8_t, std::uint8_t) { return false; }

void TZq93000Device::OutPort(std::uint8_t Value) { OutReg(Value, kRegPort); }

std::int32_t TZq93000Device::InPort() { return static_cast<std::int32_t>(InReg(kRegPort)); }

bool TZq93000Device::WriteBank(const void*, std::int32_t, std::int32_t, std::int32_t) { return false; }
bool TZq93000Device::ReadBank(void*, std::int32_t, std::int32_t, std::int32_t) { return false; }
bool TZq93000Device::ClearBank(std::int32_t, std::int32_t, std::int32_t, std::int32_t) { return false; }

bool TZq93000Device::SetGainX(std::int32_t Value) { return StoreClamped(GainX, Value, 0, 63); }
bool TZq93000Device::SetGainY(std::int32_t Value) { return StoreClamped(GainY, Value, 0, 63); }
bool TZq93000Device::SetOffsetX(std::int32_t Value) { return StoreClamped(OffsetX, Value, 0, 255); }
bool TZq93000Device::SetOffsetY(std::int32_t Value) { return StoreClamped(OffsetY, Value, 0, 255); }

namespace {

// T seconds clamped into [0, Longest] and counted in 10 us units (halves
// to even); NaN counts as 0. Stored := the count in seconds.
std::uint32_t TimeUnits(float T, float Longest, float& Stored, bool& InRange) {
  InRange = T >= 0.0f && T <= Longest;
  float t = T;
  if (!(t >= 0.0f)) t = 0.0f;
  if (t > Longest) t = Longest;
  const std::int64_t n = RoundHalfEven(static_cast<double>(t) / TZq93000Device::kTimeUnit);
  Stored = static_cast<float>(static_cast<double>(n) * TZq93000Device::kTimeUnit);
  return static_cast<std::uint32_t>(n);
}

}  // namespace

bool TZq93000Device::SetShutter(float Seconds) {
  bool ok = false;
  float stored = 0.0f;
  QueueReg(TimeUnits(Seconds, kLongestShutter, stored, ok), kRegExposure);
  FShutter = stored;
  FCaptureTime.store(TimeCapture(), kRelaxed);
  return ok;
}

bool TZq93000Device::SetShutterDelay1(float Seconds) {
  bool ok = false;
  QueueReg(TimeUnits(Seconds, kLongestDelay, ShutterDelay1, ok), kRegLedTime);
  return ok;
}

bool TZq93000Device::SetShutterDelay2(float Seconds) {
  bool ok = false;
  QueueReg(TimeUnits(Seconds, kLongestDelay, ShutterDelay2, ok), kRegExtraShutter);
  return ok;
}

bool TZq93000Device::SetPhase1(std::int32_t Value) {
  if (Value < 0 || Value > 1) return false;
  Phase1 = Value;
  OutReg(Value == 1 ? 0x1000u : 0x1400u, kRegAfeX);
  return true;
}

bool TZq93000Device::SetPhase2(std::int32_t) { return false; }
bool TZq93000Device::SetPhase3(std::int32_t) { return false; }
bool TZq93000Device::SetPhase4(std::int32_t) { return false; }

bool TZq93000Device::SetTestMode(std::int32_t Value) {
  TestMode = Value;
  std::uint32_t flags = FreshFlags();
  flags = Value != 0 ? (flags | kFlagTestImage) : (flags & ~kFlagTestImage);
  FlagsReg = flags;
  QueueReg(FlagsReg, kRegFlags);
  return true;
}

// The board has one frame size: the factor stays 0, and only 0 is reported as taken.
bool TZq93000Device::SetFrameFactor(std::int32_t Value) {
  FrameFactor = 0;
  return Value == 0;
}

bool TZq93000Device::SetAmplLevel(std::int32_t) { return false; }

// --- Capture -----------------------------------------------------------------------------------

namespace {
std::uint32_t PortionsOf(std::int32_t SampleBytes) {
  return TZq93000Device::kFrameBufferBytes / (2 * TZq93000Device::kPortionBytes) *
         static_cast<std::uint32_t>(std::clamp(SampleBytes, 1, 2));
}
}  // namespace

std::uint32_t TZq93000Device::PortionCount() const {
  return PortionsOf(static_cast<std::int32_t>(FSampleBytes.load(kRelaxed)));
}

bool TZq93000Device::SetCaptureMode(std::int32_t Mode) {
  const bool result = TZqCamBoard::SetCaptureMode(Mode);
  if (Opened) OutVar(0, kVarCaptureState);
  return result;
}

void TZq93000Device::ProgramPortionDma() {
  // The depth the frame started with: a host's change waits for the next.
  const bool words = ArmedShape(0).PixelBytes > 1;
  ArmCaptureTransfer(kDmaControlIdle | (words ? kDmaControlWords : 0u), 0, kPortionBytes, 0, kPortionBytes >> 1,
                     DmaBufferBus[0]);
}

bool TZq93000Device::StartCaptureFrame(TCaptureCallback Callback) {
  if (!Opened) {
    CaptureCallback.Set(nullptr);
    return false;
  }
  if (CaptureMode() != kCaptureContinuous) {
    CaptureCallback.Set(nullptr);
    OutVar(1, kVarCaptureState);
    return false;
  }
  StatusCallbackActive.store(0, kRelaxed);
  DmaIndex.store(0, kRelaxed);
  OutVar(1, kVarCaptureState);
  OutVar(0, kVarPortion);
  if (panel::TPanelPort* panel = PanelPort()) panel->FProgress.store(0.0f);
  FlushRegs();
  ClearCompletionFlag(kFlagFrame);
  // The handler never acts on it: a slow frame only shows as status-4 calls.
  CaptureDeadline.store(CaptureTimesAhead(1), kRelaxed);
  if (Callback == nullptr) {
    CaptureCallback.Set(nullptr);
    return true;
  }
  SetGate(false);
  // A portion that ended before the gate closed (the list CaptureFrame armed)
  // belongs to no frame of this capture: its flag would have the handler
  // copy the buffer while the list armed below fills it again. The handler,
  // on its own thread, sees the callback only once that flag is gone.
  ClearCompletionFlag(kFlagFrame);
  ArmShape(0);  // the frame's shape, for its portions and its copy
  ProgramPortionDma();
  OutVar(0, kVarPortion);
  CaptureCallback.Set(Callback);
  SetGate(true);
  return true;
}

bool TZq93000Device::CaptureFrame(void* Dest, std::uint8_t /*Reserved*/) {
  if (StatusCallbackActive.load(kRelaxed) == 1) return false;
  if (!Opened) return false;
  if (Dest != nullptr) {
    // The frame was taken in with the shape of its start.
    const TFrameShape frame = ArmedShape(0);
    const bool hist = frame.Histogram;
    auto* counters = hist ? reinterpret_cast<std::uint32_t*>(HistBuffer.data()) : nullptr;
    CopyImage(CopyTables, counters, hist ? static_cast<int>(HistBuffer.size() / 4) : 0, frame.Scaling ? 1 : 0,
              frame.ImageBits, frame.AdcBits, static_cast<int>(kSide), static_cast<int>(kSide), Dest,
              FrameBuffer());
  }
  DmaIndex.store(0, kRelaxed);
  ProgramPortionDma();
  return true;
}

bool TZq93000Device::TakePortion() {
  OutVar(0, kVarSoftTrigger);
  const std::int32_t sampleBytes = ArmedShape(0).PixelBytes;
  const std::uint32_t portions = PortionsOf(sampleBytes);
  std::uint32_t k = InVar(kVarPortion);
  if (portions == 4) k &= 3u;
  // An index past the frame would write beyond the frame buffer: no portion.
  if (k >= portions) {
    ProgramPortionDma();
    return true;
  }
  panel::TPanelPort* panel = PanelPort();
  if (panel != nullptr) panel->FProgress.store(static_cast<float>(k + 1) / static_cast<float>(portions));
  // Filtered on the way from the DMA buffer into the frame: one pass over it.
  const void* src = DmaBuffer[0].load(kRelaxed);
  if (src != nullptr) {
    if (FFilter.load(kRelaxed) == 1)
      FPortionFilter.Take(FrameBuffer(), src, k, portions, kPortionBytes, static_cast<std::uint32_t>(sampleBytes));
    else
      MoveDwords(kPortionBytes, FrameBuffer() + std::size_t{k} * kPortionBytes, src);
  }
  if (k + 1 < portions) {
    ProgramPortionDma();
    return true;
  }
  // The last portion: two sample channels, minimum in bytes 0 and 2, maximum in 1 and 3.
  const std::uint32_t mm = InVar(kVarFrameMinMax);
  const std::int32_t min = static_cast<std::int32_t>(std::min(mm & 0xFF, (mm >> 16) & 0xFF));
  const std::int32_t max = static_cast<std::int32_t>(std::max((mm >> 8) & 0xFF, mm >> 24));
  MinValue.store(min, kRelaxed);
  MaxValue.store(max, kRelaxed);
  if (panel != nullptr) {
    panel->FAdcMin.store(min);
    panel->FAdcMax.store(max);
  }
  CallHostCallback(CaptureCallback, kStatusDone, 0);
  if (DeviceGone()) return false;
  // A callback that cleared Continue left the field empty; one that started
  // another capture meanwhile keeps it.
  if (const TCaptureCallback next = CaptureCallback.Get(); next != nullptr) {
    StartCaptureFrame(next);
    if (panel != nullptr) panel->FProgress.store(0.0f);
  } else {
    OutVar(0, kVarCaptureState);
  }
  return true;
}

void TZq93000Device::HandleInterrupt(std::int32_t Reason) {
  OutVar(0, kVarSoftTrigger);
  panel::TPanelPort* panel = PanelPort();
  if (panel != nullptr) {
    auto& d = panel->FDiagnostics;
    d[0].store(static_cast<std::int32_t>(InVar(0)));
    d[1].store(static_cast<std::int32_t>(InVar(4)));
    d[2].store(static_cast<std::int32_t>(InReg(kRegStatus)));
    // The fourth: the portion word, where the frame has got to.
    d[3].store(static_cast<std::int32_t>(InVar(kVarPortion)));
    d[4].store(static_cast<std::int32_t>(Driver->IrqEvent));
    d[5].store(static_cast<std::int32_t>(InVar(kVarSoftTrigger)));
    d[6].store(static_cast<std::int32_t>(InVar(12)));
    d[7].store(Reason);
  }
  if (CaptureCallback.Get() != nullptr) {
    if (TakeCompletionFlag(kFlagFrame)) {
      if (!TakePortion()) return;  // destroyed by the host from its callback
    } else {
      StatusCallbackActive.store(1, kRelaxed);
      const bool called = CallHostCallback(CaptureCallback, kStatusNoFrameYet, 0);
      if (DeviceGone()) return;
      StatusCallbackActive.store(0, kRelaxed);
      // A host that cleared Continue here has ended the capture.
      if (called && CaptureCallback.Get() == nullptr) OutVar(0, kVarCaptureState);
    }
  }
  // Refreshed on every call while shown; the panel clears its pending flag itself.
  if (panel != nullptr && panel->RefreshWanted()) panel->PostRefresh();
}

}  // namespace zq
