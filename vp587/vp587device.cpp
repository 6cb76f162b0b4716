#include "vp587/vp587device.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "core/irqthread.h"
#include "core/zq5xxunit.h"
#include "core/zqdrvclass.h"
#include "platform/platform.h"
#include "vp587/fpga.h"

namespace zq::vp587 {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

constexpr std::uint32_t kAccumEnable = 0x100;  // bit 8 of InputControl and StrobeControl
constexpr std::uint32_t kVarSoftTriggerWord = 4;  // VarArea+16, in words

// DMA list channels and the shared words that keep each transfer's bank.
constexpr std::uint32_t kOutputChannel = 0;
constexpr std::uint32_t kCaptureChannel = 2;
constexpr std::uint32_t kVarOutputBank = 0xC0;
constexpr std::uint32_t kVarCaptureBank = 0xB4;
constexpr std::uint32_t kVarStrobeBank = 0xC8;

// The timer that watches the DMA engine: status register, busy bit, and
// processor ticks per 10 us.
constexpr double kTimerTicksPerSecond = 1e-5;

// Board clock register: seconds shl 15, or a 15-bit count of 51200 ns.
constexpr std::uint32_t kClockSubBits = 15;
constexpr std::uint32_t kClockSubMask = (1u << kClockSubBits) - 1;
constexpr std::uint32_t kClockSubNs = 51200;
constexpr std::uint32_t kCaptureFractionNs = 100;

// Buffer roles by the driver's buffer count (2, 3, 4 and more).
struct TBufferRoles {
  std::int32_t Capture, Strobe, Output;
};
TBufferRoles RolesFor(std::uint32_t count) {
  if (count <= 2) return {0, 1, 1};
  if (count == 3) return {0, 2, 2};
  return {0, 2, 3};
}

// A name of up to 16 characters, NUL-padded (a 16-character one fills it).
void CopyName(char (&Dest)[16], const char* Src) {
  std::memset(Dest, 0, sizeof Dest);
  std::memcpy(Dest, Src, std::min(std::strlen(Src), sizeof Dest));
}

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
  TProgress(TProgressCallback Callback, std::int32_t Interval)
      : callback_(Callback), interval_(static_cast<std::uint32_t>(Interval)) {}
  // A phase starts with Continue set and a full interval before its first report.
  void Start() {
    continue_ = 1;
    next_ = platform::TickCount() + interval_;
  }
  // Reports Done once the interval has passed; false when the host cleared Continue.
  bool Report(std::int32_t Stage, std::int32_t Done) {
    if (callback_ == nullptr) return true;
    const std::uint32_t now = platform::TickCount();
    if (!TickReached(now, next_ + 1)) return true;  // not yet past the interval
    callback_(Stage, Done, continue_);
    next_ = now + interval_;
    return continue_ != 0;
  }
  void Final(std::int32_t Stage, std::int32_t Done) {
    if (callback_ != nullptr) callback_(Stage, Done, continue_);
  }

 private:
  TProgressCallback callback_;
  std::uint32_t interval_;
  std::uint32_t next_ = 0;
  std::uint8_t continue_ = 1;
};

}  // namespace

// --- Construction -----------------------------------------------------------------

TZqVp587Device::TZqVp587Device(const TVp587Traits& T) : TZqVpDevice(T.PortLines), Traits(T) {
  Driver = std::make_unique<TZqDriverClass>();
  InterruptThread = std::make_unique<TIrqThread>();
  InterruptThread->SetOnIrq([this](std::int32_t Reason) { HandleInterrupt(Reason); });
  SavedPrograms.resize(Driver->SaveProgramTable(nullptr, 0));
  HistBuffer.resize(std::size_t{4} << T.HistogramBits);
  HardHistBuffer.resize(1024);
  if (T.Accumulation == TAccumulation::HardwarePlusSoftware) SumsBuffer.resize(kSumsBufferBytes / 2);
  if (T.Accumulation == TAccumulation::Software16) AccumBuffer.resize(T.MaxImageBytes);
}

TZqVp587Device::~TZqVp587Device() {
  if (Opened) Close();
  InterruptThread->Stop();
}

// --- Open and close ---------------------------------------------------------------

bool TZqVp587Device::LoadFirmware(const char*) { return true; }

TOpenResult TZqVp587Device::Open(const char* Name, const char* Firmware) {
  if (Opened) Close();
  if (Name == nullptr || Name[0] == '\0') return orNoDevice;
  const char digit = Name[std::strlen(Name) - 1];
  if (!std::isdigit(static_cast<unsigned char>(digit))) return orNoDevice;
  TZqDriverClass& driver = *Driver;
  if (!driver.Open(std::string(Traits.KernelName) + digit)) return orNoDevice;

  const TDriverInfo& info = driver.DriverInfo;
  if (info.BufferCount < 2 || info.BufferSize != Traits.MaxImageBytes) {
    driver.Close();
    return orBufferMismatch;
  }
  const TBufferRoles roles = RolesFor(info.BufferCount);
  DmaIndex.store(roles.Capture, kRelaxed);
  DmaIndexStb.store(roles.Strobe, kRelaxed);
  DmaIndexOut.store(roles.Output, kRelaxed);

  if (!LoadFirmware(Firmware)) {
    driver.Close();
    return orFirmwareFailed;
  }

  RegWindow.store(const_cast<void*>(driver.RegWindowPtr()), kRelaxed);
  RegShadow.store(driver.RegShadowPtr(), kRelaxed);
  VarArea.store(driver.VarAreaPtr(), kRelaxed);
  FlagArea.store(driver.FlagAreaPtr(), kRelaxed);
  for (std::uint32_t i = 0; i < kMaxDmaBuffers; ++i) {
    DmaBuffer[i].store(driver.BufferPtr(i), kRelaxed);
    DmaBufferBus[i] = i < driver.BufferCount() ? info.BufferBus[i] : 0;
  }
  Opened = true;

  ControlReg.store(0, kRelaxed);
  InputControl.store(0, kRelaxed);
  BankReg.store(0, kRelaxed);
  DmaControl.store(kDmaControlOpen, kRelaxed);
  DspControl.store(0, kRelaxed);
  OutputControl.store(kOutputControlOpen, kRelaxed);
  StrobeControl.store(0, kRelaxed);
  DspControlStb.store(0, kRelaxed);
  ClearQueuedRegs();
  OutReg(0, vpreg::kLoadReset);
  OutReg(ControlReg.load(kRelaxed), vpreg::kControl);
  OutReg(InputControl.load(kRelaxed), vpreg::kInputControl);
  OutReg(BankReg.load(kRelaxed), vpreg::kBank);
  OutReg(DmaControl.load(kRelaxed), vpreg::kDmaControl);
  OutReg(DspControl.load(kRelaxed), reg::kDspControl);
  OutReg(OutputControl.load(kRelaxed), vpreg::kOutputControl);
  OutReg(StrobeControl.load(kRelaxed), reg::kStrobeControl);
  OutReg(DspControlStb.load(kRelaxed), reg::kDspControlStb);
  OutReg(0, vpreg::kLoadReset);
  SetIoDirection(0);
  if (Traits.SyncPulseAtOpen) OutSyncPulse(1, 0);

  DeviceInfo = DeviceInfoTemplate(Traits);
  CopyName(DeviceInfo.DeviceName, Traits.TypeName);
  CopyName(DeviceInfo.KernelName, Traits.KernelName);
  DeviceInfo.Model = Traits.Model;
  DeviceInfo.Revision = 0;
  DecodeCapabilities(Traits, InReg(reg::kCapabilities), DeviceInfo, AccumModeLimits);
  LenLineTolerance = kDefaultLenLineTolerance;

  SetADCBits(8);
  SetADCBitsStb(8);
  SetDACBits(8);
  SetImageBits(8);
  SetImageBitsStb(8);
  SetImageBitsOut(8);
  SetSerialOrderFrames(false);
  SetInverseOrderLines(false);
  SetSerialOrderFramesOut(false);
  SetInverseOrderLinesOut(false);
  SetCfgDefault();
  FlushRegs();

  CpuFreq = GetCpuFreq();
  driver.SetTimerControl(true, true, vpreg::kStatus, vpstatus::kDmaBusy, 0,
                         static_cast<std::uint32_t>(std::nearbyint(CpuFreq * kTimerTicksPerSecond)));
  driver.SetDmaListAddresses(kOutputChannel, vpreg::kBank, kVarOutputBank);
  driver.SetDmaListAddresses(kCaptureChannel, vpreg::kBank, kVarCaptureBank);
  driver.SetDmaListAddresses(Traits.StrobeDmaChannel, vpreg::kBank, kVarStrobeBank);

  TIrqThread& thread = *InterruptThread;
  thread.SetTimeout(kIrqTimeoutMs);
  thread.SetIrqEvent(driver.IrqEvent);
  thread.SetSoftTrigger(static_cast<volatile std::uint32_t*>(VarArea.load(kRelaxed)) + kVarSoftTriggerWord);
  thread.Resume();

  SetCaptureMode(kCaptureStopped);
  return orOpened;
}

void TZqVp587Device::Close() {
  if (Opened) {
    SetCaptureMode(kCaptureStopped);
    InterruptThread->SetSoftTrigger(nullptr);
    InterruptThread->SetIrqEvent(platform::kInvalidHandle);
    Driver->Close();
    RegWindow.store(nullptr, kRelaxed);
    RegShadow.store(nullptr, kRelaxed);
    VarArea.store(nullptr, kRelaxed);
    FlagArea.store(nullptr, kRelaxed);
    for (auto& buffer : DmaBuffer) buffer.store(nullptr, kRelaxed);
    Opened = false;
  }
  TZq5xxDevice::Close();
}

// --- Capture mode ------------------------------------------------------------------

void TZqVp587Device::StopCapture() {
  ClearCallbacks();
  StopEngines();
  ThroughMode = true;
}

bool TZqVp587Device::SetCaptureMode(std::int32_t Mode) {
  ClearCallbacks();
  SwitchEnginesOff();
  Driver->ClearProgramTable();
  InputControl.store(ShadowReg(vpreg::kInputControl) & ~kAccumEnable, kRelaxed);
  QueueReg(InputControl.load(kRelaxed), vpreg::kInputControl);
  StrobeControl.store(ShadowReg(reg::kStrobeControl) & ~kAccumEnable, kRelaxed);
  QueueReg(StrobeControl.load(kRelaxed), reg::kStrobeControl);
  LoadInTiming();
  LoadStrobeTiming();
  LoadOutTiming();
  FlushRegs();
  // Only the stopped mode has its programs so far.
  const bool built = Mode == kCaptureStopped;
  if (!built) Mode = kCaptureStopped;
  StopCapture();
  LoadInTiming();
  LoadStrobeTiming();
  LoadOutTiming();
  FCaptureMode.store(Mode, kRelaxed);
  const bool toggled = Mode == 1 || Mode == 3 || Mode == 17 || Mode == 19;
  DmaToggle = toggled || Driver->DriverInfo.BufferCount > 2 ? 1 : 0;
  ThroughMode = Mode < kCaptureOutput;
  return built;
}

// --- Board clock -------------------------------------------------------------------

bool TZqVp587Device::SetTime(const TBoardTime& Time) {
  if (!Traits.Clock) return TZq5xxDevice::SetTime(Time);
  if (!Opened) return false;
  const std::uint32_t seconds = std::uint32_t{Time.Hour} * 3600 + std::uint32_t{Time.Minute} * 60 + Time.Second;
  OutReg(seconds, reg::kClock);
  return true;
}

bool TZqVp587Device::GetTime(TBoardTime* Dest) {
  if (!Traits.Clock) return TZq5xxDevice::GetTime(Dest);
  if (Dest == nullptr || !Opened) return false;
  const std::uint32_t v = InReg(reg::kClock);
  FillTime(Dest, v / (3600u << kClockSubBits), (v >> kClockSubBits) % 3600, (v & kClockSubMask) * kClockSubNs);
  return true;
}

bool TZqVp587Device::GetTimeBeginCapture(TBoardTime* Dest) {
  if (!Traits.Clock) return TZq5xxDevice::GetTimeBeginCapture(Dest);
  if (Dest == nullptr || !Opened) return false;
  const std::uint32_t s = InVar(kVarCaptureSeconds);
  FillTime(Dest, s / 3600, s % 3600, InVar(kVarCaptureFraction) * kCaptureFractionNs);
  return true;
}

// --- 587: FPGA ---------------------------------------------------------------------

bool TZq587Device::LoadFirmware(const char* Firmware) {
  if (Traits.Firmware != TFirmware::Bitstream) return true;
  return LoadFirmwareFile(BitstreamFileName(platform::ProgramPath(), Firmware), *Driver);
}

// --- 589: flash --------------------------------------------------------------------

bool TZq589Device::WaitFlashReady(std::uint32_t Ms) { return PollRegister(vpreg::kStatus, kFlashBusy, 0, Ms); }

std::int32_t TZq589Device::GetRomSize() {
  if (Traits.Firmware != TFirmware::Flash) return TZq5xxDevice::GetRomSize();
  if (!Opened) return 0;
  return WaitFlashReady(kReadyMs) ? kRomSize : 0;
}

std::int32_t TZq589Device::ReadRom(void* Dest, std::int32_t Offset, std::int32_t Count, TProgressCallback Callback,
                                   std::int32_t Interval) {
  if (Traits.Firmware != TFirmware::Flash) return TZq5xxDevice::ReadRom(Dest, Offset, Count, Callback, Interval);
  // Only whole ranges inside the flash, into a real buffer.
  if (!Opened || Offset < 0 || Count < 0 || Offset > kRomSize - Count || (Dest == nullptr && Count > 0))
    return kRomReadFailed;
  if (!WaitFlashReady(kReadyMs)) return kRomReadFailed;
  void* window = RegWindow.load(kRelaxed);
  auto* dest = static_cast<std::uint8_t*>(Dest);
  TProgress progress(Callback, Interval);
  progress.Start();
  for (std::int32_t i = 0; i < Count; ++i) {
    platform::WriteReg(window, kRegFlashAddress, static_cast<std::uint32_t>(Offset + i) << 8);
    platform::WriteReg(window, kRegFlashCommand, kCmdRead);
    std::uint32_t status = 0;
    if (!PollRegister(vpreg::kStatus, kFlashBusy, 0, kByteMs, &status)) return kRomReadFailed;
    dest[i] = static_cast<std::uint8_t>(status >> 24);
    progress.Report(0, i + 1);  // a read is not cancelled
  }
  progress.Final(0, Count);
  return kRomDone;
}

std::int32_t TZq589Device::UpdateFirmware(const void* Image, std::int32_t Size, TProgressCallback Callback,
                                          std::int32_t Interval) {
  if (Traits.Firmware != TFirmware::Flash) return TZq5xxDevice::UpdateFirmware(Image, Size, Callback, Interval);
  // Refused before the flash is touched: an image that does not fit, or none.
  if (!Opened || Size < 0 || Size > kRomSize || (Image == nullptr && Size > 0)) return kRomNotReady;
  void* window = RegWindow.load(kRelaxed);
  const auto* image = static_cast<const std::uint8_t*>(Image);
  const auto write = [window](std::uint32_t value, std::uint32_t offset) { platform::WriteReg(window, offset, value); };

  if (!WaitFlashReady(kReadyMs)) return kRomNotReady;
  write(kCmdIdentify, kRegFlashCommand);
  std::uint32_t status = 0;
  if (!PollRegister(vpreg::kStatus, kFlashBusy, 0, kReadyMs, &status) || ((status >> 16) & 0xFF) != kFlashIdentity)
    return kRomNotReady;

  // Each phase starts with Continue set: a flag cleared by the report that
  // ends the erase does not cancel the programming.
  TProgress progress(Callback, Interval);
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
