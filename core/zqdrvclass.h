// Access to the kernel board driver: its device file, I/O control requests,
// named interrupt event and the memory it maps into the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/kernelprog.h"
#include "platform/platform.h"

namespace zq {

// --- I/O control requests --------------------------------------------------
// Device type 0x16, buffered, any access. Success is judged by the number of
// bytes returned, never by the call's own result.
constexpr std::uint32_t IoctlQueryInfo = 0x162000;      // device reply, 32 bytes out
constexpr std::uint32_t IoctlMap = 0x162004;            // map and describe the areas
constexpr std::uint32_t IoctlUnmap = 0x162008;          // undo the mapping
constexpr std::uint32_t IoctlReadPciConfig = 0x16200C;  // 256 bytes of configuration space
constexpr std::uint32_t IoctlSetLatency = 0x162020;     // write the PCI latency timer

constexpr std::uint32_t kPciConfigSize = 256;
constexpr std::uint32_t kPciRevisionByte = 0x08;
constexpr std::uint32_t kPciLatencyByte = 0x0D;
// Drivers from this version on publish their event in the global namespace.
constexpr std::uint32_t kGlobalEventVersion = 0x115;
constexpr std::uint32_t kMaxDmaBuffers = 4;
// Bit 0 of DriverFlags: the driver uses the 64-bit record layouts.
constexpr std::uint32_t kDriverFlag64 = 1;

// The register window: 512 32-bit registers.
constexpr std::uint32_t kRegWindowSize = 0x800;
// The part of VarArea the library addresses; every shared word it uses lies
// below this, and the driver's area is at least this large.
constexpr std::uint32_t kVarAreaSize = 0x400;

// --- Driver records ----------------------------------------------------------
// The device reply: the first eight words of TDriverInfo.
struct TDriverInfoHead {
  std::uint32_t DriverVersion;
  std::uint32_t DriverWords1[4];
  std::uint32_t BoardPresent;
  std::uint32_t Mapped;
  std::uint32_t DriverFlags;
};

// The 32-bit description of the mapped areas, and the record hosts receive.
struct TDriverInfo {
  std::uint32_t DriverVersion;
  std::uint32_t DriverWords1[4];
  std::uint32_t BoardPresent;
  std::uint32_t Mapped;
  std::uint32_t DriverFlags;
  std::uint32_t DriverWords8[2];
  std::uint32_t RegWindowAddress;
  std::uint32_t RegWindowBus;
  std::uint32_t SharedBus;
  std::uint32_t DriverWord13;
  std::uint32_t SharedAddress;
  std::uint32_t RegShadowAddress;
  std::uint32_t VarAreaAddress;
  std::uint32_t ProgramTableAddress;
  std::uint32_t DmaListAreaAddress;
  std::uint32_t FlagAreaAddress;
  std::uint32_t HistAreaAddress;
  std::uint32_t DriverWord21;
  std::uint32_t BufferCount;
  std::uint32_t BufferSize;
  std::uint32_t BufferBus[kMaxDmaBuffers];
  std::uint32_t BufferAddress[kMaxDmaBuffers];
};

// The 64-bit form: the same head, then entry k in place of word 8 + k.
struct TDriverInfo64 {
  std::uint32_t DriverVersion;
  std::uint32_t DriverWords1[4];
  std::uint32_t BoardPresent;
  std::uint32_t Mapped;
  std::uint32_t DriverFlags;
  std::uint64_t DriverEntries0[2];
  std::uint64_t RegWindowAddress;
  std::uint64_t RegWindowBus;
  std::uint64_t SharedBus;
  std::uint64_t DriverEntry5;
  std::uint64_t SharedAddress;
  std::uint64_t RegShadowAddress;
  std::uint64_t VarAreaAddress;
  std::uint64_t ProgramTableAddress;
  std::uint64_t DmaListAreaAddress;
  std::uint64_t FlagAreaAddress;
  std::uint64_t HistAreaAddress;
  std::uint64_t DriverEntry13;
  std::uint64_t BufferCount;
  std::uint64_t BufferSize;
  std::uint64_t BufferBus[kMaxDmaBuffers];
  std::uint64_t BufferAddress[kMaxDmaBuffers];
  std::uint64_t DriverEntries24[4];
};

static_assert(sizeof(TDriverInfoHead) == 32);
static_assert(sizeof(TDriverInfo) == 128);
static_assert(sizeof(TDriverInfo64) == 256);
static_assert(offsetof(TDriverInfo, BoardPresent) == 20);
static_assert(offsetof(TDriverInfo, Mapped) == 24);
static_assert(offsetof(TDriverInfo, DriverFlags) == 28);
static_assert(offsetof(TDriverInfo, RegWindowAddress) == 40);
static_assert(offsetof(TDriverInfo, SharedBus) == 48);
static_assert(offsetof(TDriverInfo, SharedAddress) == 56);
static_assert(offsetof(TDriverInfo, HistAreaAddress) == 80);
static_assert(offsetof(TDriverInfo, BufferCount) == 88);
static_assert(offsetof(TDriverInfo, BufferBus) == 96);
static_assert(offsetof(TDriverInfo, BufferAddress) == 112);
static_assert(offsetof(TDriverInfo64, RegWindowAddress) == 32 + 8 * 2);
static_assert(offsetof(TDriverInfo64, SharedBus) == 32 + 8 * 4);
static_assert(offsetof(TDriverInfo64, SharedAddress) == 32 + 8 * 6);
static_assert(offsetof(TDriverInfo64, HistAreaAddress) == 32 + 8 * 12);
static_assert(offsetof(TDriverInfo64, BufferCount) == 32 + 8 * 14);
static_assert(offsetof(TDriverInfo64, BufferBus) == 32 + 8 * 16);
static_assert(offsetof(TDriverInfo64, BufferAddress) == 32 + 8 * 20);

// Conversions between the two forms (the bus addresses that do not fit the
// 32-bit record are left out of it).
TDriverInfo DriverInfoFrom64(const TDriverInfo64& info64);
TDriverInfo64 DriverInfo64From32(const TDriverInfo& info);

// Name of the driver's interrupt event for the device name (kernel name and
// board digit): "ZQ6400DC0" gives "ZQ6400DC_EVENT0", or
// "Global\ZQ6400DC_EVENT0" for drivers of kGlobalEventVersion and later.
std::string IrqEventName(const std::string& name, std::uint32_t driverVersion);

// A 64-bit bus address plus a 32-bit offset, carrying into the high word.
constexpr std::uint64_t AddBusOffset(std::uint64_t base, std::uint32_t offset) { return base + offset; }

// --- The driver object ---------------------------------------------------------
class TZqDriverClass {
 public:
  TZqDriverClass() = default;
  virtual ~TZqDriverClass();
  TZqDriverClass(const TZqDriverClass&) = delete;
  TZqDriverClass& operator=(const TZqDriverClass&) = delete;

  // Opens "\\.\" + name, maps the areas, reads their description and opens
  // the interrupt event. An open object stays as it is and answers true.
  virtual bool Open(const std::string& name);
  // Unmaps and closes the device; DriverInfo keeps the last description.
  virtual void Close();

  bool IsOpen() const { return DeviceHandle != platform::kInvalidHandle; }

  // 256 bytes of PCI configuration space into config.
  bool ReadPciConfig(std::uint8_t* config);
  // Writes the PCI latency timer and checks it by reading it back.
  bool SetLatencyTimer(std::uint8_t value);

  // Kept for the one board that forwards to them; they do nothing.
  std::int32_t CreateMemoryBuffer(std::intptr_t& a, std::intptr_t& b, std::intptr_t& c);
  std::int32_t FreeMemoryBuffer();

  // --- Kernel programs, the timer and DMA lists (zqdrvclass_programs.cpp) ---
  // Each writes the record form of the driver in use (Use64). Builders that
  // touch the shared block fail on a closed object.
  void BeginProgram(std::uint32_t P1, std::uint32_t P2, std::uint32_t P3);
  void SetProgramOperands(const TProgramOperand (&Operands)[kProgramOperands]);
  bool AddCommand(std::uint32_t A, std::uint32_t Op, std::uint32_t P, std::uint32_t Q);
  bool StoreProgram(std::uint32_t Slot);
  bool ClearProgramTable();
  // The table size of the form in use; with Dest, copies the table there and
  // returns 0 instead when DestSize cannot hold it.
  std::uint32_t SaveProgramTable(void* Dest, std::size_t DestSize);
  bool LoadProgramTable(const void* Src, std::size_t SrcSize);
  bool SetTimerControl(bool Enable, bool Active, std::uint32_t Offset, std::uint32_t Mask, std::uint32_t Param,
                       std::uint32_t Ticks);
  bool SetDmaListAddresses(std::uint32_t Channel, std::uint32_t RegOffset, std::uint32_t VarOffset);
  bool ResetDmaList(std::uint32_t Channel);
  bool AddDmaEntry(std::uint32_t Channel, std::uint32_t Mode, const TDmaRegWrite (&Writes)[kDmaWrites]);
  bool ArmDmaList(std::uint32_t Channel, bool MarkFlag);
  // Bus address of a register offset (InVarArea false) or a VarArea offset.
  std::uint64_t OperandAddress(bool InVarArea, std::uint32_t Offset) const;
  // Bus address of a register in DMA records: 0 for kNoRegister and above.
  std::uint64_t BusAddress(std::uint32_t Offset) const;

  // User addresses of the mapped areas while the object is open, else nullptr.
  volatile void* RegWindowPtr() const;
  std::uint8_t* SharedPtr() const;
  std::uint8_t* RegShadowPtr() const;
  std::uint8_t* VarAreaPtr() const;
  std::uint8_t* ProgramTablePtr() const;
  std::uint8_t* DmaListAreaPtr() const;
  std::uint8_t* FlagAreaPtr() const;
  std::uint8_t* HistAreaPtr() const;
  // DMA buffer i below min(BufferCount, 4), else nullptr.
  std::uint8_t* BufferPtr(std::uint32_t i) const;
  std::uint32_t BufferCount() const;  // usable buffers: min(BufferCount, 4)

  // Handle of the device file; kInvalidHandle while closed.
  platform::Handle DeviceHandle = platform::kInvalidHandle;
  // The driver's interrupt event; 0 when it could not be opened.
  platform::Handle IrqEvent = 0;
  TDriverInfo DriverInfo{};
  TDriverInfo64 DriverInfo64{};
  // The kernel program under construction, in both forms.
  TKernelProgram CurrentProgram{};
  TKernelProgram64 CurrentProgram64{};
  // Bus addresses of the register window and of the areas of the shared block.
  std::uint64_t RegBus = 0;
  std::uint64_t ShadowBus = 0;
  std::uint64_t VarBus = 0;
  std::uint64_t DmaListBus = 0;
  std::uint64_t HistBus = 0;
  // The driver uses the 64-bit record layouts.
  bool Use64 = false;

 private:
  void CloseHandleOnly();
  std::uint8_t* UserPtr(std::uint64_t address) const;

  // Event handles of earlier Opens; closed with the object.
  std::vector<platform::Handle> RetiredEvents;
};

// --- Routines that need no open object -------------------------------------------
// Is a driver answering under name? Opens the device only for the question.
bool QueryDeviceInfo(const std::string& name, TDriverInfoHead& head);
// The device reply and the PCI configuration (256 bytes into config).
bool QueryDeviceIdentity(const std::string& name, TDriverInfoHead& head, std::uint8_t* config);
// The board's PCI revision id, or 255 when it cannot be read.
std::int32_t ReadBoardRevision(const std::string& name);

// Shared words of VarArea and board registers, reached directly (no register
// shadow). Ignored, or 0, on a closed object or an offset outside the area.
void WriteShared(TZqDriverClass* driver, std::uint32_t value, std::uint32_t offset);
std::uint32_t ReadShared(const TZqDriverClass* driver, std::uint32_t offset);
std::uint32_t ReadRegister(const TZqDriverClass* driver, std::uint32_t offset);
void WriteRegister(TZqDriverClass* driver, std::uint32_t value, std::uint32_t offset);

}  // namespace zq
