/*
 * Access to the kernel driver through its device file. Open reads the 32-byte device reply,
 * chooses the 32- or 64-bit record form from its flag, and maps the areas with IoctlMap, keeping
 * both record forms filled. It then opens the interrupt event and derives the bus address of each
 * shared area. All pointer accessors read DriverInfo64 and give nullptr while the object is
 * closed. The free routines open the device only for the length of one query. The word accessors
 * check the offset before they touch VarArea or the register window.
 */
#include "core/zqdrvclass.h"

#include <algorithm>
#include <cstring>

#include "core/shared_word.h"

namespace zq {

namespace {

const char kDevicePrefix[] = "\\\\.\\";

// Keeps the low 32 bits, e.g. 0x1_0000_2000 becomes 0x2000.
std::uint32_t Low(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

// The mapping request's input in the 64-bit form: the process handle, then
// two zero words.
struct TMapInput64 {
  std::uint64_t Process;
  std::uint32_t Zero[2];
};
// The mapping request sends exactly these 16 bytes, so the layout must not gain padding.
static_assert(sizeof(TMapInput64) == 16);

platform::Handle OpenDeviceFile(const std::string& name) {
  const platform::Handle h = platform::OpenDevice(kDevicePrefix + name);
  // A 0 handle counts as failure, like kInvalidHandle, so callers test only one value.
  return h == 0 ? platform::kInvalidHandle : h;
}

}  // namespace

// --- Record forms ------------------------------------------------------------

TDriverInfo DriverInfoFrom64(const TDriverInfo64& e) {
  TDriverInfo d{};
  // Both forms share the first 32 bytes (TDriverInfoHead), so these bytes are copied as they
  // stand.
  std::memcpy(&d, &e, sizeof(TDriverInfoHead));
  d.DriverWords8[0] = Low(e.DriverEntries0[0]);
  d.DriverWords8[1] = Low(e.DriverEntries0[1]);
  d.RegWindowAddress = Low(e.RegWindowAddress);
  // RegWindowBus and SharedBus stay 0: the 64-bit bus addresses do not fit.
  d.DriverWord13 = Low(e.DriverEntry5);
  d.SharedAddress = Low(e.SharedAddress);
  d.RegShadowAddress = Low(e.RegShadowAddress);
  d.VarAreaAddress = Low(e.VarAreaAddress);
  d.ProgramTableAddress = Low(e.ProgramTableAddress);
  d.DmaListAreaAddress = Low(e.DmaListAreaAddress);
  d.FlagAreaAddress = Low(e.FlagAreaAddress);
  d.HistAreaAddress = Low(e.HistAreaAddress);
  d.BufferCount = Low(e.BufferCount);
  d.BufferSize = Low(e.BufferSize);
  // Only the first four buffers have slots, so a reported count of 6 copies four entries while
  // BufferCount keeps 6.
  const std::uint32_t n = std::min(d.BufferCount, kMaxDmaBuffers);
  for (std::uint32_t i = 0; i < n; ++i) {
    d.BufferBus[i] = Low(e.BufferBus[i]);
    d.BufferAddress[i] = Low(e.BufferAddress[i]);
  }
  return d;
}

TDriverInfo64 DriverInfo64From32(const TDriverInfo& d) {
  TDriverInfo64 e{};
  std::memcpy(&e, &d, sizeof(TDriverInfoHead));
  e.DriverEntries0[0] = d.DriverWords8[0];
  e.DriverEntries0[1] = d.DriverWords8[1];
  e.RegWindowAddress = d.RegWindowAddress;
  e.RegWindowBus = d.RegWindowBus;
  e.SharedBus = d.SharedBus;
  e.DriverEntry5 = d.DriverWord13;
  e.SharedAddress = d.SharedAddress;
  e.RegShadowAddress = d.RegShadowAddress;
  e.VarAreaAddress = d.VarAreaAddress;
  e.ProgramTableAddress = d.ProgramTableAddress;
  e.DmaListAreaAddress = d.DmaListAreaAddress;
  e.FlagAreaAddress = d.FlagAreaAddress;
  e.HistAreaAddress = d.HistAreaAddress;
  e.BufferCount = d.BufferCount;
  e.BufferSize = d.BufferSize;
  const std::uint32_t n = std::min(d.BufferCount, kMaxDmaBuffers);
  for (std::uint32_t i = 0; i < n; ++i) {
    e.BufferBus[i] = d.BufferBus[i];
    e.BufferAddress[i] = d.BufferAddress[i];
  }
  return e;
}

std::string IrqEventName(const std::string& name, std::uint32_t driverVersion) {
  if (name.empty()) return {};
  // The event name is the device name with "_EVENT" put before its last character, e.g. "AB3"
  // gives "AB_EVENT3".
  std::string event = name.substr(0, name.size() - 1) + "_EVENT" + name.back();
  if (driverVersion >= kGlobalEventVersion) event = "Global\\" + event;
  return event;
}

// --- TZqDriverClass ------------------------------------------------------------

TZqDriverClass::~TZqDriverClass() {
  // Close unmaps before the event handles are released.
  Close();
  // The owner has stopped its interrupt thread by now, so no wait can be
  // under way on these.
  for (platform::Handle h : RetiredEvents) platform::CloseEvent(h);
  if (IrqEvent != 0) platform::CloseEvent(IrqEvent);
}

// Closes the device without IoctlUnmap; it is used only on paths where no mapping succeeded.
void TZqDriverClass::CloseHandleOnly() {
  platform::CloseDevice(DeviceHandle);
  DeviceHandle = platform::kInvalidHandle;
}

bool TZqDriverClass::Open(const std::string& name) {
  // A fresh device file is opened only when none is held, and the description is cleared for it; a
  // handle that is held but not mapped goes straight on to a new query.
  if (DeviceHandle == platform::kInvalidHandle) {
    DriverInfo = {};
    DeviceHandle = OpenDeviceFile(name);
  }
  if (DeviceHandle == platform::kInvalidHandle) return false;
  if (DriverInfo.Mapped != 0) return true;  // already open: nothing to do

  DriverInfo = {};
  DriverInfo64 = {};
  TDriverInfoHead head{};
  // The reply must fill the whole head; a short answer counts as failure and releases the device
  // file.
  if (platform::DeviceIoControl(DeviceHandle, IoctlQueryInfo, nullptr, 0, &head, sizeof head) != sizeof head) {
    CloseHandleOnly();
    return false;
  }

  const std::uint64_t process = platform::CurrentProcessHandle();
  bool mapped = false;
  // The flag in the device reply decides the form of both the request and the reply buffer.
  if ((head.DriverFlags & kDriverFlag64) != 0) {
    const TMapInput64 in{process, {0, 0}};
    mapped = platform::DeviceIoControl(DeviceHandle, IoctlMap, &in, sizeof in, &DriverInfo64, sizeof DriverInfo64) ==
                 sizeof DriverInfo64 &&
             DriverInfo64.Mapped != 0;
    // The other form is filled as well, because the pointer accessors and bus fields read
    // DriverInfo64 whatever the driver's form.
    if (mapped) DriverInfo = DriverInfoFrom64(DriverInfo64);
  } else {
    const std::uint64_t in = process;
    mapped = platform::DeviceIoControl(DeviceHandle, IoctlMap, &in, sizeof in, &DriverInfo, sizeof DriverInfo) ==
                 sizeof DriverInfo &&
             DriverInfo.Mapped != 0;
    if (mapped) DriverInfo64 = DriverInfo64From32(DriverInfo);
  }
  if (!mapped) {
    // A refused or partial reply describes nothing; keep none of it.
    DriverInfo = {};
    DriverInfo64 = {};
    CloseHandleOnly();
    return false;
  }

  // Use64 is taken from the mapped description, not the earlier reply, and it selects the form the
  // program builders write.
  Use64 = (DriverInfo.DriverFlags & kDriverFlag64) != 0;

  // A previous event handle may still be under a wait of the interrupt
  // thread; it is closed with the object, not here.
  if (IrqEvent != 0) RetiredEvents.push_back(IrqEvent);
  // If the event cannot be opened, IrqEvent stays 0, which the destructor then skips.
  IrqEvent = 0;
  const std::string eventName = IrqEventName(name, DriverInfo.DriverVersion);
  if (!eventName.empty()) IrqEvent = platform::OpenEvent(eventName);

  // Every area lies at the same distance from the block's start on the bus as
  // in the process.
  const std::uint64_t shared = DriverInfo64.SharedAddress;
  const std::uint64_t sharedBus = DriverInfo64.SharedBus;
  RegBus = DriverInfo64.RegWindowBus;
  // Each bus address is the shared block's bus address plus the area's 32-bit offset within the
  // block, e.g. SharedAddress 0x1000_0000 and VarAreaAddress 0x1000_2000 give VarBus = SharedBus +
  // 0x2000.
  VarBus = AddBusOffset(sharedBus, Low(DriverInfo64.VarAreaAddress - shared));
  ShadowBus = AddBusOffset(sharedBus, Low(DriverInfo64.RegShadowAddress - shared));
  DmaListBus = AddBusOffset(sharedBus, Low(DriverInfo64.DmaListAreaAddress - shared));
  HistBus = AddBusOffset(sharedBus, Low(DriverInfo64.HistAreaAddress - shared));
  return true;
}

void TZqDriverClass::Close() {
  if (DeviceHandle != platform::kInvalidHandle) {
    // The unmap reply is not checked; the handle is closed in any case and marked invalid, while
    // DriverInfo stays as it was.
    platform::DeviceIoControl(DeviceHandle, IoctlUnmap, nullptr, 0, nullptr, 0);
    platform::CloseDevice(DeviceHandle);
  }
  DeviceHandle = platform::kInvalidHandle;
}

bool TZqDriverClass::ReadPciConfig(std::uint8_t* config) {
  if (DeviceHandle == platform::kInvalidHandle || config == nullptr) return false;
  return platform::DeviceIoControl(DeviceHandle, IoctlReadPciConfig, nullptr, 0, config, kPciConfigSize) ==
         kPciConfigSize;
}

bool TZqDriverClass::SetLatencyTimer(std::uint8_t value) {
  if (DeviceHandle == platform::kInvalidHandle) return false;
  std::uint32_t buffer = value;
  // The result of the write request is ignored: success is judged only by reading configuration
  // space back and comparing the latency byte at 0x0D with the value.
  platform::DeviceIoControl(DeviceHandle, IoctlSetLatency, &buffer, sizeof buffer, &buffer, sizeof buffer);
  std::uint8_t config[kPciConfigSize] = {};
  return platform::DeviceIoControl(DeviceHandle, IoctlReadPciConfig, nullptr, 0, config, kPciConfigSize) ==
             kPciConfigSize &&
         config[kPciLatencyByte] == value;
}

std::int32_t TZqDriverClass::CreateMemoryBuffer(std::intptr_t&, std::intptr_t&, std::intptr_t&) { return 1; }

std::int32_t TZqDriverClass::FreeMemoryBuffer() { return 1; }

std::uint8_t* TZqDriverClass::UserPtr(std::uint64_t address) const {
  // A closed object or an address of 0 from the driver both give nullptr, so callers need only one
  // null test.
  if (!IsOpen() || address == 0) return nullptr;
  return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

volatile void* TZqDriverClass::RegWindowPtr() const { return UserPtr(DriverInfo64.RegWindowAddress); }
std::uint8_t* TZqDriverClass::SharedPtr() const { return UserPtr(DriverInfo64.SharedAddress); }
std::uint8_t* TZqDriverClass::RegShadowPtr() const { return UserPtr(DriverInfo64.RegShadowAddress); }
std::uint8_t* TZqDriverClass::VarAreaPtr() const { return UserPtr(DriverInfo64.VarAreaAddress); }
std::uint8_t* TZqDriverClass::ProgramTablePtr() const { return UserPtr(DriverInfo64.ProgramTableAddress); }
std::uint8_t* TZqDriverClass::DmaListAreaPtr() const { return UserPtr(DriverInfo64.DmaListAreaAddress); }
std::uint8_t* TZqDriverClass::FlagAreaPtr() const { return UserPtr(DriverInfo64.FlagAreaAddress); }
std::uint8_t* TZqDriverClass::HistAreaPtr() const { return UserPtr(DriverInfo64.HistAreaAddress); }

std::uint32_t TZqDriverClass::BufferCount() const {
  // The driver's count is capped at four, so BufferPtr never indexes past the arrays.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(DriverInfo64.BufferCount, kMaxDmaBuffers));
}

std::uint8_t* TZqDriverClass::BufferPtr(std::uint32_t i) const {
  if (i >= BufferCount()) return nullptr;
  return UserPtr(DriverInfo64.BufferAddress[i]);
}

// --- Plain routines ------------------------------------------------------------

bool QueryDeviceInfo(const std::string& name, TDriverInfoHead& head) {
  const platform::Handle h = OpenDeviceFile(name);
  if (h == platform::kInvalidHandle) return false;
  // The device is closed whether or not the reply is complete, and only a full 32-byte head
  // counts.
  const std::uint32_t n = platform::DeviceIoControl(h, IoctlQueryInfo, nullptr, 0, &head, sizeof head);
  platform::CloseDevice(h);
  return n == sizeof head;
}

bool QueryDeviceIdentity(const std::string& name, TDriverInfoHead& head, std::uint8_t* config) {
  if (config == nullptr) return false;
  const platform::Handle h = OpenDeviceFile(name);
  if (h == platform::kInvalidHandle) return false;
  const std::uint32_t n1 = platform::DeviceIoControl(h, IoctlQueryInfo, nullptr, 0, &head, sizeof head);
  const std::uint32_t n2 = platform::DeviceIoControl(h, IoctlReadPciConfig, nullptr, 0, config, kPciConfigSize);
  platform::CloseDevice(h);
  // Both replies must be complete for true, and the device is closed before the results are
  // tested.
  return n1 == sizeof head && n2 == kPciConfigSize;
}

std::int32_t ReadBoardRevision(const std::string& name) {
  TDriverInfoHead head{};
  std::uint8_t config[kPciConfigSize] = {};
  // A failed open or a short reply gives 255 instead of a revision byte.
  if (!QueryDeviceIdentity(name, head, config)) return 255;
  return config[kPciRevisionByte];
}

namespace {

// The offset must be a multiple of 4 and leave a whole word inside the area: 0x3FC passes, while
// 0x400 and 0x3FE fail (for registers the limit is 0x7FC).
bool VarOffsetOk(std::uint32_t offset) { return offset % 4 == 0 && offset <= kVarAreaSize - 4; }
bool RegOffsetOk(std::uint32_t offset) { return offset % 4 == 0 && offset <= kRegWindowSize - 4; }

}  // namespace

void WriteShared(TZqDriverClass* driver, std::uint32_t value, std::uint32_t offset) {
  if (driver == nullptr || !VarOffsetOk(offset)) return;
  // The word is written only when the area is mapped, so a closed object ignores the write.
  if (std::uint8_t* var = driver->VarAreaPtr()) StoreWordAt(var, offset, value);
}

std::uint32_t ReadShared(const TZqDriverClass* driver, std::uint32_t offset) {
  if (driver == nullptr || !VarOffsetOk(offset)) return 0;
  const std::uint8_t* var = driver->VarAreaPtr();
  return var == nullptr ? 0 : LoadWordAt(var, offset);
}

std::uint32_t ReadRegister(const TZqDriverClass* driver, std::uint32_t offset) {
  if (driver == nullptr || !RegOffsetOk(offset)) return 0;
  volatile void* window = driver->RegWindowPtr();
  // A register is read only through the mapped window; with no window, or a bad offset, the result
  // is 0.
  return window == nullptr ? 0 : platform::ReadReg(window, offset);
}

void WriteRegister(TZqDriverClass* driver, std::uint32_t value, std::uint32_t offset) {
  if (driver == nullptr || !RegOffsetOk(offset)) return;
  if (volatile void* window = driver->RegWindowPtr()) platform::WriteReg(window, offset, value);
}

}  // namespace zq
