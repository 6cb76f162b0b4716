// The 5xx boards' capture (1) and output (8) modes: the mode change, the
// capture and output transfers, the host's start, copy and output
// operations, and the interrupt handler that calls the host back.
//
// The handler runs on the interrupt thread while the host starts, copies and
// stops channels on its own: callbacks, deadlines and buffer indices are
// atomics, a transfer and the work on its frame take the window and settings
// of the shape it was armed with (TChannelShape), and no lock is held while a
// host callback runs.
#include <algorithm>

#include "core/imagecopy.h"
#include "core/kernelprog.h"
#include "core/shared_word.h"
#include "core/zqdrvclass.h"
#include "vp/vptransfer.h"
#include "vp5xx/vp5xxdevice.h"
#include "vp5xx/vp5xxprograms.h"

namespace zq::vp5xx {

using namespace vpdma;

namespace {

constexpr std::int32_t kCaptureInput = 1;
constexpr std::uint32_t kEnginesCapture = 0x7;  // ControlReg bits 0-2
constexpr std::uint32_t kEnginesOutput = 0xB;   // bits 0, 1 and 3
constexpr std::uint32_t kStatusCopyInput = 1u << 3;

}  // namespace

bool TZqVp5xxDevice::StopCapture() {
  LoadInTiming();
  LoadStrobeTiming();
  ClearCallbacks();
  StopEngines();
  return true;
}

bool TZqVp5xxDevice::SetCaptureMode(std::int32_t Mode) {
  EndAutoAdjust();  // its measurements belong to the mode that ends here
  ClearCallbacks();
  SwitchEnginesOff();
  if (Driver) Driver->ClearProgramTable();
  // A closed board has only the stop.
  const bool canBuild = Opened && Driver && Build.Capture != nullptr;
  bool built = false;
  if (Mode == kCaptureStopped) {
    built = StopCapture();
  } else if (canBuild && Mode == kCaptureInput) {
    built = BuildCaptureInput();
  } else if (canBuild && Mode == kCaptureOutput) {
    built = BuildCaptureOutput();
  }
  if (!built) {
    Mode = kCaptureStopped;
    StopCapture();
  }
  const TCaptureRule* rule = Build.Capture;
  if (rule == nullptr) {
    // A build without capture programs stays stopped, passing the input through.
    ThroughMode = true;
  } else {
    if (rule->DmaToggle) DmaToggle.store(Driver && Driver->DriverInfo.BufferCount > 1 ? 1 : 0, kRelaxed);
    if (rule->ThroughAfterStop) ThroughMode = Mode < kCaptureOutput;
  }
  FCaptureMode.store(Mode, kRelaxed);
  return built;
}

bool TZqVp5xxDevice::BuildCaptureInput() {
  const TCaptureRule& rule = *Build.Capture;
  if (rule.Divider) {
    const auto n = static_cast<std::uint32_t>(std::max(FreqDivider.load(kRelaxed), 1));
    OutVar(n, kVarDividerN);
    OutVar(n - 1, kVarDividerN1);
  }
  LoadInTiming();
  LoadStrobeTiming();
  OutVar(0, kVarCaptureBank);
  // The images change now; the registers get them once the programs are in.
  ChangeImage(ControlReg, 0, kEnginesCapture, kRegControl, TImageWrite::Kept);
  ChangeImage(OutputControl, 0, vpbit::kOutputThrough, vpreg::kOutputControl, TImageWrite::Kept);
  ThroughMode = true;
  StorePrograms(*Driver, CapturePrograms(rule));
  ChangeImage(ControlReg, 0, 0, kRegControl, TImageWrite::AtOnce);
  ChangeImage(OutputControl, 0, 0, vpreg::kOutputControl, TImageWrite::AtOnce);
  FlushRegs();
  return true;
}

bool TZqVp5xxDevice::BuildCaptureOutput() {
  LoadOutTiming();
  OutVar(0, kVarOutBank);
  OutVar(1, kVarOutDmaBank);
  ChangeImage(ControlReg, 0, kEnginesOutput, kRegControl, TImageWrite::Kept);
  ChangeImage(OutputControl, vpbit::kOutputThrough, 0, vpreg::kOutputControl, TImageWrite::Kept);
  ThroughMode = false;
  StorePrograms(*Driver, OutputPrograms(Build.Capture->BankStep));
  ChangeImage(ControlReg, 0, 0, kRegControl, TImageWrite::AtOnce);
  ChangeImage(OutputControl, 0, 0, vpreg::kOutputControl, TImageWrite::AtOnce);
  FlushRegs();
  return true;
}

// --- Capture ----------------------------------------------------------------------------------

float TZqVp5xxDevice::CaptureSpan() {
  const float capture = TimeCapture();
  if (Build.Capture == nullptr || !Build.Capture->Divider) return capture;
  return capture * static_cast<float>(std::max(FreqDivider.load(kRelaxed), 1));
}

bool TZqVp5xxDevice::ProgramCaptureDma(std::int32_t Index) {
  if (!Opened || !Driver || Build.Capture == nullptr) return false;
  const TChannelShape shape = ArmShape(false, Index);
  const std::uint32_t s = SampleBytes(shape.PixelBytes);
  const TTvSignal w = HeldWindow(shape.Window, s, DmaBufferBytes());
  const bool shared = Build.Capture->SharedFields && shape.FieldAveraging;
  const TTransfer t = CaptureTransfer(w, s, DmaBufferBus[static_cast<std::uint32_t>(Index) & 3],
                                      {shape.InverseLines, shared, shape.SerialFrames});
  TZqDriverClass& driver = *Driver;
  driver.ResetDmaList(kCaptureChannel);
  AddTransfer(driver, kCaptureChannel, kWholeFrame, t);
  return driver.ArmDmaList(kCaptureChannel, false);
}

bool TZqVp5xxDevice::StartCaptureFrame(TCaptureCallback Callback) {
  if (!Opened || CaptureMode() != kCaptureInput) {
    CaptureCallback.Set(nullptr);
    return false;
  }
  return BeginCapture(Callback, static_cast<double>(CaptureSpan()) * kFrameDeadlineMs, [this] { ProgramCaptureDma(0); });
}

void TZqVp5xxDevice::TakeMinMax(std::int32_t AdcBits) {
  constexpr std::uint32_t kByte = 0xFF;
  constexpr std::uint32_t kDeep = 0xFFF;
  constexpr std::uint32_t kNibble = 0xF;
  const std::uint32_t w = InVar(kVarFrameMinMax);
  std::uint32_t low = w & kByte;
  std::uint32_t high = (w >> 8) & kByte;
  if (Build.Capture != nullptr && Build.Capture->DeepMinMax && AdcBits >= 9) {
    // The high 8 bits in bytes 0 and 1, the low 4 in bits 16-19 and 20-23.
    low = ((w << 4) & kDeep) | ((w >> 16) & kNibble);
    high = (((w >> 8) << 4) & kDeep) | ((w >> 20) & kNibble);
  }
  MinValue.store(static_cast<std::int32_t>(low), kRelaxed);
  MaxValue.store(static_cast<std::int32_t>(high), kRelaxed);
}

bool TZqVp5xxDevice::CaptureFrame(void* Dest, std::uint8_t) {
  if (!Opened) return false;
  // The buffer's frame has the shape its transfer was armed with.
  const std::int32_t index = DmaIndex.load(kRelaxed);
  const TChannelShape armed = ArmedShape(false, index);
  TakeMinMax(armed.AdcBits);
  CopyCaptured(Dest, DmaBufferPtr(), DmaBufferBytes(), armed.ImageBits, armed.AdcBits, armed.Window);
  const std::int32_t next = index ^ DmaToggle.load(kRelaxed);
  DmaIndex.store(next, kRelaxed);
  ProgramCaptureDma(next);
  return true;
}

// --- Output -----------------------------------------------------------------------------------

bool TZqVp5xxDevice::StartOutFrame(TCaptureCallback Callback) {
  if (!Opened || CaptureMode() != kCaptureOutput) {
    OutCallback.Set(nullptr);
    return false;
  }
  OutVar(1, kVarOutRequest);
  ClearCompletionFlag(kFlagOutFrame);
  OutDeadline.store(DeadlineIn(TimeFrameOut()), kRelaxed);
  OutCallback.Set(Callback);
  return true;
}

bool TZqVp5xxDevice::OutFrame(const void* Src) {
  if (!Opened || !Driver) return false;
  if (Src == nullptr) {
    OutVar(1, kVarOutRequest);
    return true;
  }
  const auto index = static_cast<std::uint32_t>(DmaIndexOut.load(kRelaxed)) & 3;
  auto* buffer = static_cast<std::uint8_t*>(DmaBuffer[index].load(kRelaxed));
  const std::uint32_t s = SampleBytes(PixelBytesOut);
  const TTvSignal out = HeldWindow(FittedWindows().Out, s, DmaBufferBytes());
  if (buffer == nullptr) return false;
  const bool interlaced = Interlaced(out);
  const int flags = (InverseOrderLinesOut != 0 ? 1 : 0) + 2 * (SerialOrderFramesOut != 0 ? 1 : 0);
  CopyImageOut(flags, 0, FDACBits, FImageBitsOut, out.Height, out.Width, buffer, Src);
  TTransfer t;
  t.Word = OutTransferWord(FDACBits, interlaced);
  t.LineSamples = interlaced ? static_cast<std::uint32_t>(out.Width) : 0;
  t.Bytes = FrameBytes(out, s);
  t.Second = interlaced ? t.Bytes / 2 : 0;
  t.Bus = DmaBufferBus[index];
  TZqDriverClass& driver = *Driver;
  // The kernel retires a list it has run and keeps its entries: a new frame
  // starts the list afresh unless earlier frames still wait in it.
  if (InVar(kVarDmaArm) != EnableMark) driver.ResetDmaList(kOutChannel);
  if (!AddTransfer(driver, kOutChannel, kWholeFrame, t)) return false;
  driver.ArmDmaList(kOutChannel, true);
  StartOutDma();
  // Hosts test this answer: a queued frame reports false; only the replay
  // of the nil form reports true.
  return false;
}

// --- Interrupt handler ------------------------------------------------------------------------

void TZqVp5xxDevice::HandleInterrupt(std::int32_t) {
  if (Build.Capture == nullptr) return;
  OutVar(0, kVarSoftTrigger);
  ServeFlushWatchdog();
  // A running search takes every frame: nothing else is served meanwhile.
  if (ServeAutoAdjust()) return;
  ServicePulse();
  // A host may destroy the device from any of its callbacks: from there on
  // nothing of the object is touched.
  if (DeviceGone()) return;
  const THandlerChannel capture{CaptureCallback, CaptureDeadline, kFlagFrame, CaptureSpan(), true};
  const bool alive = ServeChannel(capture, [this](std::int32_t& value) {
    value = (InVar(kVarStatusCopy) & kStatusCopyInput) != 0 ? 0 : 1;
    DuplicateFieldOf(ArmedShape(false, DmaIndex.load(kRelaxed)), DmaBufferPtr());
    return TFrameStep::Finished;
  });
  if (!alive) return;
  (void)ServeChannel({OutCallback, OutDeadline, kFlagOutFrame, TimeFrameOut(), false},
                     [](std::int32_t&) { return TFrameStep::Finished; });
}

}  // namespace zq::vp5xx
