// The board life cycle every board class runs through: the driver attached
// and checked against the build's constants at Open, the interrupt thread
// started at its end, the ordered teardown, and the helpers the interrupt
// handlers share (status polls, flush watchdog, host callbacks, completion
// flags, deadlines).
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "core/irqthread.h"
#include "core/kernelprog.h"
#include "core/pcisettings.h"
#include "core/shared_word.h"
#include "core/tvsignal.h"
#include "core/zq5xxclass.h"
#include "core/zqdrvclass.h"
#include "platform/platform.h"

namespace zq {

namespace {

// PCI configuration header: vendor id, device id, revision id.
constexpr std::size_t kPciVendorByte = 0;
constexpr std::size_t kPciDeviceByte = 2;

// Timer ticks of 10 us at the measured processor rate.
constexpr double kTimerPeriodSeconds = 1e-5;

// The histogram of a build holds 4 shl ADCMax bytes; 16 bits is the deepest.
constexpr std::int32_t kMaxAdcBits = 16;

std::int32_t BoardDigitOf(const TBoardTraits& traits, const char* name) {
  if (name == nullptr || *name == '\0') return -1;
  if (traits.NameRule == TNameRule::ListedNameDigit) return ParseDeviceIndex(traits.ListedName, name);
  const char last = name[std::strlen(name) - 1];
  return last >= '0' && last <= '9' ? last - '0' : -1;
}

// A text into a NUL-padded 16-byte field; longer texts fill it without NUL.
void CopyName(char (&field)[16], const std::string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
}

std::uint16_t PciWord(const std::uint8_t* config, std::size_t at) {
  return static_cast<std::uint16_t>(config[at] | (config[at + 1] << 8));
}

// Nearest, halves to even, held inside 0..2^32-1.
std::uint32_t RoundToTicks(double value) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(RoundHalfEven(value), 0, 0xFFFFFFFF));
}

}  // namespace

TZq5xxDevice::TZq5xxDevice(const TBoardTraits& BoardTraits) : Traits(&BoardTraits) {
  Driver = std::make_unique<TZqDriverClass>();
  InterruptThread = std::make_unique<TIrqThread>();
  InterruptThread->SetOnIrq(this, &TZq5xxDevice::HandleInterrupt);
  // Room for the table of either record form, whichever the driver uses.
  SavedPrograms.assign(kSavedProgramsSize, 0);
  const std::int32_t adcMax = Traits->Template != nullptr ? Traits->Template->ADCMax : 0;
  HistBuffer.assign(std::size_t{4} << std::clamp(adcMax, 0, kMaxAdcBits), 0);
}

TZq5xxDevice::~TZq5xxDevice() {
  // Boards tear down first; this only keeps a board that did not from
  // leaving the thread running on what is freed next.
  if (InterruptThread) InterruptThread->Stop();
  if (Opened) DetachDriver();
}

// --- Open ---------------------------------------------------------------------------

TOpenResult TZq5xxDevice::AttachDriver(const char* Name) {
  if (Opened) {
    Close();
  } else if (Driver && Driver->IsOpen()) {
    // A board Open that failed after the attach left the kernel device
    // open; the driver would answer this Open with it, whatever the name.
    DetachDriver();
  }
  if (Traits == nullptr || !Driver) return orNoDevice;
  const TBoardTraits& traits = *Traits;
  const std::int32_t digit = BoardDigitOf(traits, Name);
  if (digit < 0) return orNoDevice;
  NameBoardKind(traits);
  TZqDriverClass& driver = *Driver;
  Opened = driver.Open(std::string(traits.KernelName) + DigitChar(digit));
  if (!Opened) return orNoDevice;

  auto refuse = [&](TOpenResult result) {
    Opened = false;
    driver.Close();
    return result;
  };
  // Without the driver's event no frame, and not even a time-out, would ever
  // reach the host: an Open that cannot be served is refused.
  if (driver.IrqEvent == 0) return refuse(orNoDevice);
  if (traits.Pci.Vendor != 0) {
    std::uint8_t config[kPciConfigSize];
    const bool read = driver.ReadPciConfig(config);
    if (!read || PciWord(config, kPciVendorByte) != traits.Pci.Vendor ||
        PciWord(config, kPciDeviceByte) != traits.Pci.Device || config[kPciRevisionByte] < traits.Pci.RevisionMin ||
        config[kPciRevisionByte] > traits.Pci.RevisionMax)
      return refuse(traits.Pci.Failure);
  }
  const TDriverInfo& info = driver.DriverInfo;
  // A board needs at least one buffer whatever its build says.
  if (info.BufferCount < std::max<std::uint32_t>(traits.MinBuffers, 1)) return refuse(orBufferMismatch);
  if (traits.Template != nullptr && info.BufferSize != traits.Template->MaxImageBytes) return refuse(orBufferMismatch);
  BoardDigit = digit;

  if (traits.LatencyTimer) {
    TPciSettings pci{};
    if (ReadPciSettings(pci) && pci.EnableLatencyTimerControl) driver.SetLatencyTimer(pci.LatencyTimerValue);
  }

  const std::uint32_t count = driver.BufferCount();
  const TBufferRoles& roles = traits.BufferRoles[std::min(count, kMaxBoardBuffers)];
  if (roles.Capture != kKeepRole) DmaIndex.store(roles.Capture, kRelaxed);
  if (roles.Strobe != kKeepRole) DmaIndexStb.store(roles.Strobe, kRelaxed);
  if (roles.Out != kKeepRole) DmaIndexOut.store(roles.Out, kRelaxed);

  RegWindow.store(const_cast<void*>(driver.RegWindowPtr()), kRelaxed);
  RegShadow.store(driver.RegShadowPtr(), kRelaxed);
  VarArea.store(driver.VarAreaPtr(), kRelaxed);
  FlagArea.store(driver.FlagAreaPtr(), kRelaxed);
  for (std::uint32_t i = 0; i < DmaBuffer.size(); ++i) {
    DmaBuffer[i].store(driver.BufferPtr(i), kRelaxed);
    DmaBufferBus[i] = i < count ? info.BufferBus[i] : 0;
  }

  CpuFreq = GetCpuFreq();
  return orOpened;
}

void TZq5xxDevice::FillDeviceInfo() {
  if (Traits == nullptr) return;
  const TBoardTraits& traits = *Traits;
  DeviceInfo = traits.Template != nullptr ? *traits.Template : TDeviceInfo{};
  std::string name = traits.TypeName != nullptr ? traits.TypeName : "";
  if (traits.TypeNameDigit && BoardDigit >= 0) name += DigitChar(BoardDigit);
  CopyName(DeviceInfo.DeviceName, name);
  CopyName(DeviceInfo.KernelName, traits.KernelName != nullptr ? traits.KernelName : "");
  DeviceInfo.Model = traits.Model;
  DeviceInfo.Revision = traits.Revision;
}

void TZq5xxDevice::StartInterrupts() {
  if (!Opened || Traits == nullptr || !Driver || !InterruptThread) return;
  const TBoardTraits& traits = *Traits;
  TZqDriverClass& driver = *Driver;
  driver.SetTimerControl(true, true, kRegStatus, kStatusBusy, 0, RoundToTicks(CpuFreq * kTimerPeriodSeconds));
  const std::uint32_t lists = std::min<std::uint32_t>(traits.DmaListCount, kMaxDmaListAddresses);
  for (std::uint32_t i = 0; i < lists; ++i) {
    const TDmaListAddress& list = traits.DmaLists[i];
    driver.SetDmaListAddresses(list.Channel, list.RegOffset, list.VarOffset);
  }
  // A watchdog deadline of "now": the first pass without a kernel flush
  // after Open applies what is queued.
  FlushDeadline.store(Now(), kRelaxed);
  TIrqThread& thread = *InterruptThread;
  thread.SetTimeout(traits.IrqTimeoutMs);
  thread.SetIrqEvent(driver.IrqEvent);
  thread.SetSoftTrigger(VarAddress(kVarSoftTrigger));
  thread.Resume();
}

// --- Close and Destroy -------------------------------------------------------------------

void TZq5xxDevice::DetachDriver() {
  // The thread first: once detached no handler runs on the areas any more.
  if (InterruptThread) {
    // Both wait for a handler call under way, whose host callback may be
    // waiting for this device's lock.
    const TDeviceUnlock unlocked(ExportLock);
    InterruptThread->SetSoftTrigger(nullptr);
    InterruptThread->SetIrqEvent(platform::kInvalidHandle);
  }
  // Forgotten before the unmap, so that every register and variable routine
  // does nothing from here on.
  RegWindow.store(nullptr, kRelaxed);
  RegShadow.store(nullptr, kRelaxed);
  VarArea.store(nullptr, kRelaxed);
  FlagArea.store(nullptr, kRelaxed);
  for (auto& buffer : DmaBuffer) buffer.store(nullptr, kRelaxed);
  DmaBufferBus.fill(0);
  if (Driver) Driver->Close();
  Opened = false;
}

void TZq5xxDevice::TearDown() {
  if (InterruptThread) InterruptThread->Stop();
  if (Opened) Close();
}

// --- Helpers of the boards and their handlers -----------------------------------------

void PollStep() {
  if (platform::testing::ManualClock()) {
    platform::SleepMs(1);
  } else {
    std::this_thread::yield();
  }
}

bool TZq5xxDevice::PollRegBits(std::uint32_t Offset, std::uint32_t Mask, std::uint32_t Want,
                               std::uint32_t TimeoutMs, std::uint32_t* Last) {
  void* window = RegWindow.load(kRelaxed);
  if (window == nullptr) return false;
  return PollBits([window, Offset] { return platform::ReadReg(window, Offset); }, Mask, Want, TimeoutMs, Last);
}

bool TZq5xxDevice::WaitBoardIdle(std::uint32_t Abort) {
  if (PollRegBits(kRegStatus, kStatusBusy, 0, kIdleWaitMs)) return true;
  OutReg(Abort, kRegDmaControl);
  return false;
}

bool TZq5xxDevice::FlushWatchdog(std::uint32_t PeriodMs) {
  void* vars = VarArea.load(kRelaxed);
  if (vars == nullptr) return false;
  // Taken every pass: a count that stays 0 for a period means the kernel
  // stopped flushing, however often it flushed before.
  const std::uint32_t kernelFlushes = TakeWord(static_cast<std::uint8_t*>(vars) + kVarKernelFlushCount);
  if (kernelFlushes != 0) {
    FlushDeadline.store(Now() + PeriodMs, kRelaxed);
    return false;
  }
  if (!TickPassed(Now(), FlushDeadline.load(kRelaxed))) return false;
  WaitIdle();
  FlushRegs();
  FlushDeadline.store(Now() + PeriodMs, kRelaxed);
  return true;
}

bool TZq5xxDevice::CallHostCallback(THostCallback& Field, std::int32_t Status, std::int32_t Value) {
  // Read once: the host may clear or replace the field meanwhile.
  const auto [callback, stores] = Field.Read();
  if (callback == nullptr) return false;
  std::uint8_t proceed = 1;
  {
    // Called from an export too: the host's code runs with no lock held.
    const TDeviceUnlock unlocked(ExportLock);
    callback(Status, Value, proceed);
  }
  // Field may be freed memory by now.
  if (DeviceGone()) return true;
  if (proceed == 0) Field.ClearUnlessStored(stores);
  return true;
}

// The interrupt thread's own record outlives the object: its stop request,
// which the object's teardown makes first, is what a handler can still read.
bool TZq5xxDevice::DeviceGone() { return TIrqThread::StopRequested(); }

bool TZq5xxDevice::TakeCompletionFlag(std::uint32_t Word) {
  void* flags = FlagArea.load(kRelaxed);
  if (flags == nullptr) return false;
  return TakeWord(static_cast<std::uint8_t*>(flags) + 4 * static_cast<std::size_t>(Word)) != 0;
}

void TZq5xxDevice::ClearCompletionFlag(std::uint32_t Word) {
  void* flags = FlagArea.load(kRelaxed);
  if (flags == nullptr) return;
  StoreWordAt(flags, 4 * Word, 0);
}

void TZq5xxDevice::ClearCallbacks() {
  CaptureCallback.Set(nullptr);
  StrobeCallback.Set(nullptr);
  OutCallback.Set(nullptr);
  PulseCallback.Set(nullptr);
}

std::uint32_t TZq5xxDevice::Now() { return platform::TickCount(); }

std::uint32_t TZq5xxDevice::DeadlineAfter(double Ms) {
  // Held below half the tick range, so that the deadline stays ahead.
  constexpr std::int64_t kLongest = 0x7FFFFFFF;
  return Now() + static_cast<std::uint32_t>(std::clamp<std::int64_t>(RoundHalfEven(Ms), 0, kLongest));
}

}  // namespace zq
