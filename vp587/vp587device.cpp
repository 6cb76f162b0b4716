#include "vp587/vp587device.h"

#include <cstring>

#include "core/shared_word.h"
#include "core/zq5xxunit.h"
#include "core/zqdrvclass.h"
#include "platform/platform.h"
#include "vp587/fpga.h"
#include "vp587/vp587programs.h"

namespace zq::vp587 {

namespace {

// Board clock register: seconds shl 15, or a 15-bit count of 51200 ns.
constexpr std::uint32_t kClockSubBits = 15;
constexpr std::uint32_t kClockSubMask = (1u << kClockSubBits) - 1;
constexpr std::uint32_t kClockSubNs = 51200;
constexpr std::uint32_t kCaptureFractionNs = 100;  // unit of the capture start's sub-second word
constexpr std::uint64_t kNsPerSecond = 1000000000;

void FillTime(TBoardTime* Dest, std::uint32_t Hour, std::uint32_t SecondsOfHour, std::uint32_t Fraction) {
  std::memset(Dest, 0, sizeof *Dest);
  Dest->Hour = static_cast<std::uint16_t>(Hour);
  Dest->Minute = static_cast<std::uint16_t>(SecondsOfHour / 60);
  Dest->Second = static_cast<std::uint16_t>(SecondsOfHour % 60);
  Dest->Fraction = Fraction;
}

// Flash progress: reports on the caller's thread at most once per Interval
// ms, and once at the end of each phase.
class TProgress {
 public:
  // The host's code runs with the device's export lock let go.
  TProgress(TProgressCallback Callback, std::int32_t Interval, TDeviceLock& Lock)
      : callback_(Callback), interval_(static_cast<std::uint32_t>(Interval)), lock_(Lock) {}
  // A phase starts with Continue set and a full interval before its first report.
  void Start() {
    continue_ = 1;
    next_ = platform::TickCount() + interval_;
  }
  // Reports Done once the interval has passed; false when the host cleared Continue.
  bool Report(std::int32_t Stage, std::int32_t Done) {
    if (callback_ == nullptr) return true;
    const std::uint32_t now = platform::TickCount();
    if (!TZq5xxDevice::TickPassed(now, next_)) return true;
    Call(Stage, Done);
    next_ = now + interval_;
    return continue_ != 0;
  }
  void Final(std::int32_t Stage, std::int32_t Done) {
    if (callback_ != nullptr) Call(Stage, Done);
  }

 private:
  void Call(std::int32_t Stage, std::int32_t Done) {
    const TDeviceUnlock unlocked(lock_);
    callback_(Stage, Done, continue_);
  }

  TProgressCallback callback_;
  std::uint32_t interval_;
  TDeviceLock& lock_;
  std::uint32_t next_ = 0;
  std::uint8_t continue_ = 1;
};

}  // namespace

// --- Construction -----------------------------------------------------------------

TZqVp587Device::TZqVp587Device(const TVp587Traits& T)
    : TZqVpDevice(T, T.PortLines), Build(T), Timing(*T.Timing) {
  BankBuffer = 1;  // the first buffer holds the captured frames
  // Room for every level of the deepest capture the build takes, which can be
  // more than the template's ADCMax (16-bit builds, zq587k30).
  HistBuffer.assign(std::size_t{4} << T.HistogramBits, 0);
  HardHistBuffer.assign(1024, 0);
  // One sum for every sample a window can hold: a capture window fills at
  // most the board's image at one byte a sample, zq587k30's strobe image the
  // half of its buffer where it is put in order.
  const std::size_t samples = T.Template->MaxImageBytes;
  if (T.Accumulation == TAccumulation::HardwarePlusSoftware) {
    SumsBuffer.resize(samples);
    SumsBufferStb.resize(samples / 2);
    StrobeImage.resize(T.Template->MaxImageBytes / 2);
  }
  if (T.Accumulation == TAccumulation::Software16) AccumBuffer.resize(samples);
}

TZqVp587Device::~TZqVp587Device() { TearDown(); }

// --- Open and close ---------------------------------------------------------------

bool TZqVp587Device::LoadFirmware(const char*) { return true; }

TOpenResult TZqVp587Device::Open(const char* Name, const char* Firmware) {
  const TOpenResult attached = AttachDriver(Name);
  if (attached != orOpened) return attached;
  if (!LoadFirmware(Firmware)) {
    DetachDriver();
    return orFirmwareFailed;
  }

  ResetRegisters({{DspControl, reg::kDspControl}},
                 {{StrobeControl, reg::kStrobeControl}, {DspControlStb, reg::kDspControlStb}}, true);
  SetIoDirection(0);
  if (Build.SyncPulseAtOpen) OutSyncPulse(1, 0);

  FillDeviceInfo();
  DecodeCapabilities(Build, InReg(reg::kCapabilities), DeviceInfo, AccumModeLimits);
  LenLineTolerance = kDefaultLenLineTolerance;

  SetADCBits(8);
  SetADCBitsStb(8);
  SetDACBits(8);
  SetImageBits(8);
  SetImageBitsStb(8);
  SetImageBitsOut(8);
  ResetFrameOrders();
  SetCfgDefault();
  FlushRegs();

  StartInterrupts();
  SetCaptureMode(kCaptureStopped);
  return orOpened;
}

void TZqVp587Device::Close() {
  if (Opened) {
    SetCaptureMode(kCaptureStopped);
    DetachDriver();
  }
  TZq5xxDevice::Close();
}

// --- Capture mode ------------------------------------------------------------------

bool TZqVp587Device::StopCapture() {
  ClearCallbacks();
  ThroughMode = true;
  StopEngines();
  return true;
}

bool TZqVp587Device::SetCaptureMode(std::int32_t Mode) {
  EndAutoAdjust();  // its programs and saved state belong to the mode that ends here
  ClearCallbacks();
  SwitchEnginesOff();
  Driver->ClearProgramTable();
  UpdateImage(InputControl, vpreg::kInputControl, TImageWrite::Queued,
              [this](std::uint32_t) { return ShadowReg(vpreg::kInputControl) & ~vpbit::kAccumEnable; });
  UpdateImage(StrobeControl, reg::kStrobeControl, TImageWrite::Queued,
              [this](std::uint32_t) { return ShadowReg(reg::kStrobeControl) & ~vpbit::kAccumEnable; });
  LoadInTiming();
  LoadStrobeTiming();
  LoadOutTiming();
  FlushRegs();
  // A closed board has no table to build into: only the stop is done.
  bool built = false;
  if (Mode == kCaptureStopped) {
    built = StopCapture();
  } else if (Opened && HasCaptureMode(Mode)) {
    built = BuildCaptureMode(Mode);
  }
  if (!built) {
    Mode = kCaptureStopped;
    StopCapture();
  }
  LoadInTiming();
  LoadStrobeTiming();
  LoadOutTiming();
  FCaptureMode.store(Mode, kRelaxed);
  const bool toggled = Mode == 1 || Mode == 3 || Mode == 17 || Mode == 19;
  const bool manyBuffers = Driver->DriverInfo.BufferCount > 2;
  const bool toggle =
      ProgramsOf(Build.Programs).DmaToggleNeedsBuffers ? toggled && manyBuffers : toggled || manyBuffers;
  DmaToggle.store(toggle ? 1 : 0, kRelaxed);
  ThroughMode = Mode < kCaptureOutput;
  return built;
}

// --- Board clock -------------------------------------------------------------------

bool TZqVp587Device::SetTime(const TBoardTime& Time) {
  if (!Build.Clock) return TZq5xxDevice::SetTime(Time);
  if (!Opened) return false;
  const std::uint32_t seconds = std::uint32_t{Time.Hour} * 3600 + std::uint32_t{Time.Minute} * 60 + Time.Second;
  OutReg(seconds, reg::kClock);
  return true;
}

bool TZqVp587Device::GetTime(TBoardTime* Dest) {
  if (!Build.Clock) return TZq5xxDevice::GetTime(Dest);
  if (Dest == nullptr || !Opened) return false;
  const std::uint32_t v = InReg(reg::kClock);
  FillTime(Dest, v / (3600u << kClockSubBits), (v >> kClockSubBits) % 3600, (v & kClockSubMask) * kClockSubNs);
  return true;
}

bool TZqVp587Device::GetTimeBeginCapture(TBoardTime* Dest) {
  if (!Build.Clock) return TZq5xxDevice::GetTimeBeginCapture(Dest);
  if (Dest == nullptr || !Opened) return false;
  // The sub-second word in 64 bits: a count of a second or more carries
  // into the seconds instead of wrapping the nanoseconds.
  const std::uint64_t ns = std::uint64_t{InVar(kVarCaptureStartFraction)} * kCaptureFractionNs;
  const std::uint64_t s = InVar(kVarCaptureStartSeconds) + ns / kNsPerSecond;
  FillTime(Dest, static_cast<std::uint32_t>(s / 3600), static_cast<std::uint32_t>(s % 3600),
           static_cast<std::uint32_t>(ns % kNsPerSecond));
  return true;
}

// --- 587: FPGA ---------------------------------------------------------------------

bool TZq587Device::LoadFirmware(const char* Firmware) {
  if (Build.Firmware != TFirmware::Bitstream) return true;
  return LoadFirmwareFile(BitstreamFileName(platform::ProgramPath(), Firmware), *Driver);
}

// --- 589: flash --------------------------------------------------------------------

bool TZq589Device::WaitFlashReady(std::uint32_t Ms) { return PollRegBits(kRegStatus, kFlashBusy, 0, Ms); }

std::int32_t TZq589Device::GetRomSize() {
  if (Build.Firmware != TFirmware::Flash) return TZq5xxDevice::GetRomSize();
  if (!Opened) return 0;
  return WaitFlashReady(kReadyMs) ? kRomSize : 0;
}

std::int32_t TZq589Device::ReadRom(void* Dest, std::int32_t Offset, std::int32_t Count, TProgressCallback Callback,
                                   std::int32_t Interval) {
  if (Build.Firmware != TFirmware::Flash) return TZq5xxDevice::ReadRom(Dest, Offset, Count, Callback, Interval);
  // Only whole ranges inside the flash, into a real buffer.
  if (!Opened || Offset < 0 || Count < 0 || Offset > kRomSize - Count || (Dest == nullptr && Count > 0))
    return kRomReadFailed;
  if (!WaitFlashReady(kReadyMs)) return kRomReadFailed;
  void* window = RegWindow.load(kRelaxed);
  auto* dest = static_cast<std::uint8_t*>(Dest);
  TProgress progress(Callback, Interval, ExportLock);
  progress.Start();
  for (std::int32_t i = 0; i < Count; ++i) {
    platform::WriteReg(window, kRegFlashAddress, static_cast<std::uint32_t>(Offset + i) << 8);
    platform::WriteReg(window, kRegFlashCommand, kCmdRead);
    std::uint32_t status = 0;
    if (!PollRegBits(kRegStatus, kFlashBusy, 0, kByteMs, &status)) return kRomReadFailed;
    dest[i] = static_cast<std::uint8_t>(status >> 24);
    progress.Report(0, i + 1);  // a read is not cancelled
  }
  progress.Final(0, Count);
  return kRomDone;
}

std::int32_t TZq589Device::UpdateFirmware(const void* Image, std::int32_t Size, TProgressCallback Callback,
                                          std::int32_t Interval) {
  if (Build.Firmware != TFirmware::Flash) return TZq5xxDevice::UpdateFirmware(Image, Size, Callback, Interval);
  // Refused before the flash is touched: an image that does not fit, or none.
  if (!Opened || Size < 0 || Size > kRomSize || (Image == nullptr && Size > 0)) return kRomNotReady;
  void* window = RegWindow.load(kRelaxed);
  const auto* image = static_cast<const std::uint8_t*>(Image);
  const auto write = [window](std::uint32_t value, std::uint32_t offset) { platform::WriteReg(window, offset, value); };

  if (!WaitFlashReady(kReadyMs)) return kRomNotReady;
  write(kCmdIdentify, kRegFlashCommand);
  std::uint32_t status = 0;
  if (!PollRegBits(kRegStatus, kFlashBusy, 0, kReadyMs, &status) || ((status >> 16) & 0xFF) != kFlashIdentity)
    return kRomNotReady;

  // Each phase starts with Continue set: a flag cleared by the report that
  // ends the erase does not cancel the programming.
  TProgress progress(Callback, Interval, ExportLock);
  progress.Start();
  const std::int32_t sectors = Size / kSectorSize + (Size % kSectorSize != 0 ? 1 : 0);
  for (std::int32_t s = 0; s < sectors; ++s) {
    write(static_cast<std::uint32_t>(s) << 24, kRegFlashAddress);
    if (!WaitFlashReady(kEraseMs)) return kRomEraseFailed;
    write(kCmdEraseSector, kRegFlashCommand);
    if (!WaitFlashReady(kEraseMs)) return kRomEraseFailed;
    if (!progress.Report(1, (s + 1) * kSectorSize)) return kRomCancelled;
  }
  progress.Final(1, Size);

  if (!WaitFlashReady(kEraseMs)) return kRomProgramFailed;
  progress.Start();
  for (std::int32_t i = 0; i < Size; ++i) {
    if (!WaitFlashReady(kByteMs)) return kRomProgramFailed;
    write((static_cast<std::uint32_t>(i) << 8) + image[i], kRegFlashAddress);
    if (!WaitFlashReady(kByteMs)) return kRomProgramFailed;
    write(kCmdProgram, kRegFlashCommand);
    if (!progress.Report(2, i + 1)) return kRomCancelled;
  }
  if (Size % 256 != 0) {
    // 0xFF at the last address of the page that holds the image's end.
    if (!WaitFlashReady(kByteMs)) return kRomProgramFailed;
    write((static_cast<std::uint32_t>(Size) << 8) | 0xFFFF, kRegFlashAddress);
    write(kCmdProgram, kRegFlashCommand);
  }
  progress.Final(2, Size);
  return kRomDone;
}

// --- Board unit routines -------------------------------------------------------------

TZq5xxDevice* CreateDevice(const TVp587Traits& Traits) {
  if (Traits.Model == 589) return new TZq589Device(Traits);
  return new TZq587Device(Traits);
}

}  // namespace zq::vp587
