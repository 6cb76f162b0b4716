// Builders of the records the kernel driver runs from the shared block: the
// program under construction, the 16-slot program table, the timer header and
// the DMA register lists. Every address they store is a final bus address;
// the kernel does no arithmetic at interrupt time.
#include <atomic>
#include <cstring>

#include "core/kernelprog.h"
#include "core/shared_word.h"
#include "core/zqdrvclass.h"

namespace zq {

namespace {

// Builds the records the kernel driver reads from the shared block, each in a 32-bit or 64-bit
// form chosen by Use64. A program is assembled in CurrentProgram or CurrentProgram64: BeginProgram
// clears it, SetProgramOperands and repeated AddCommand calls fill it, and StoreProgram copies it
// into one slot of the program table. The timer header and the per-channel DMA lists are written
// straight into the DMA list area, and control words go to the VarArea. Every offset a caller
// passes is turned into a bus address by adding one of the bus bases (RegBus, VarBus, ShadowBus,
// DmaListBus, HistBus). Marker words are written last with release stores so that a reader that
// sees one also sees the record behind it.
constexpr std::uint32_t kDmaListSize = sizeof(TDmaList);
constexpr std::uint32_t kDmaListSize64 = sizeof(TDmaList64);

// Keeps the low 32 bits; the 32-bit record form stores only this half of each bus address.
std::uint32_t Low(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

// Low word at offset, high word at offset + 4, as two separate word stores, so the pair is not
// written as one atomic 64-bit value.
void Store64At(std::uint8_t* base, std::uint32_t offset, std::uint64_t v) {
  StoreWordAt(base, offset, Low(v));
  StoreWordAt(base, offset + 4, Low(v >> 32));
}

// Publishes a marker word: everything stored before it is visible to whoever
// sees the marker.
void PublishWordAt(std::uint8_t* base, std::uint32_t offset, std::uint32_t v) {
  // std::atomic_ref needs the target aligned, so offset must be a multiple of 4.
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(base + offset)).store(v, std::memory_order_release);
}

// Word-wise copies between the shared block and ordinary memory: the kernel
// reads the block while we write it.
void CopyToShared(std::uint8_t* shared, const void* src, std::uint32_t bytes) {
  const auto* s = static_cast<const std::uint8_t*>(src);
  // Each word is stored at the same offset in the shared block as it had in src.
  for (std::uint32_t i = 0; i + 4 <= bytes; i += 4) {
    std::uint32_t v;
    std::memcpy(&v, s + i, 4);
    StoreWordAt(shared, i, v);
  }
}

void CopyFromShared(void* dest, const std::uint8_t* shared, std::uint32_t bytes) {
  auto* d = static_cast<std::uint8_t*>(dest);
  for (std::uint32_t i = 0; i + 4 <= bytes; i += 4) {
    const std::uint32_t v = LoadWordAt(shared, i);
    std::memcpy(d + i, &v, 4);
  }
}

// Holds one command with 64-bit fields so a single switch in AddCommand serves both record forms;
// the 32-bit form truncates each field when it is stored.
struct TRelocated {
  std::uint64_t Op, Src, Dst, Arg;
};

}  // namespace

// --- Addresses ---------------------------------------------------------------------

std::uint64_t TZqDriverClass::OperandAddress(bool InVarArea, std::uint32_t Offset) const {
  // Offset is added without a range check; only InVarArea decides between the VarArea and the
  // register window.
  return (InVarArea ? VarBus : RegBus) + Offset;
}

std::uint64_t TZqDriverClass::BusAddress(std::uint32_t Offset) const {
  // Offsets at or above kNoRegister become 0 in the records, not a bus address.
  return Offset < kNoRegister ? RegBus + Offset : 0;
}

// --- The program under construction --------------------------------------------------

void TZqDriverClass::BeginProgram(std::uint32_t P1, std::uint32_t P2, std::uint32_t P3) {
  // Does nothing on a closed object; otherwise the whole current program, including Count,
  // operands and commands, is zeroed before P1 to P3 are set, so nothing from an earlier program
  // remains.
  if (!IsOpen()) return;
  if (Use64) {
    CurrentProgram64 = {};
    CurrentProgram64.P1 = P1;
    CurrentProgram64.P2 = P2;
    CurrentProgram64.P3 = P3;
  } else {
    CurrentProgram = {};
    CurrentProgram.P1 = P1;
    CurrentProgram.P2 = P2;
    CurrentProgram.P3 = P3;
  }
}

void TZqDriverClass::SetProgramOperands(const TProgramOperand (&Operands)[kProgramOperands]) {
  if (!IsOpen()) return;
  for (std::uint32_t g = 0; g < kProgramOperands; ++g) {
    const TProgramOperand& o = Operands[g];
    const std::uint64_t address = OperandAddress(o.InVarArea, o.Offset);
    if (Use64) {
      // The two forms order the fields differently: the 64-bit form puts the address first, the
      // 32-bit form puts Va first and the truncated address second.
      CurrentProgram64.Operands[g] = {address, o.Va, o.Vb};
    } else {
      CurrentProgram.Operands[g] = {o.Va, Low(address), o.Vb};
    }
  }
}

// Appends one command at index Count after relocating A, P and Q according to Op; returns false
// when closed or when the program already holds kProgramCommands commands, writing nothing.
bool TZqDriverClass::AddCommand(std::uint32_t A, std::uint32_t Op, std::uint32_t P, std::uint32_t Q) {
  if (!IsOpen()) return false;
  // Count is a public field: anything at or past the end is a full program.
  const std::uint32_t count = Use64 ? CurrentProgram64.Count : CurrentProgram.Count;
  if (count >= kProgramCommands) return false;

  // Which operands are register offsets (R, and the shadow entry at S + 2x),
  // VarArea offsets (V), user-side offsets (U, 32-bit) or plain values.
  const std::uint64_t R = RegBus, S = ShadowBus, V = VarBus, D = DmaListBus, H = HistBus;
  // U is the 32-bit user-side base; sums with it are cast to 32 bits, so they wrap at 4 GiB,
  // unlike the sums with the 64-bit bus bases.
  const std::uint32_t U = DriverInfo.SharedAddress;
  const std::uint64_t a = A, p = P, q = Q;
  TRelocated c{};
  switch (Op) {
    // Shadow entries are 8 bytes per 4-byte register, hence 2x: register offset 0x10 has its
    // shadow entry at S + 0x20.
    case kOpRegSet: case kOpBankSet: c = {Op, R + a, p, S + 2 * a}; break;
    case kOpRegFromVar: case kOpBankFromVar: c = {Op, R + a, V + p, S + 2 * a}; break;
    // Here the register is P, so the shadow entry follows P, not A.
    case kOpVarFromReg: c = {Op, V + a, R + p, S + 2 * p}; break;
    case kOpShadowFromReg: c = {Op, R + a, S + 2 * a, 0}; break;
    case kOpRegFromShadow: c = {Op, S + 2 * a, R + a, 0}; break;
    case kOpVarShadow35: case kOpVarFromShadow: c = {Op, V + a, S + 2 * p, 0}; break;
    case kOpRegFromMemory: c = {Op, R + a, static_cast<std::uint32_t>(U + P), q}; break;
    case kOpHistRead: c = {Op, static_cast<std::uint32_t>(U + A), R + p, q}; break;
    // A, P and Q are ignored; the command carries only the register window and shadow bases.
    case kOpFlush: c = {Op, R, S, 0}; break;
    // Only bit 0 of P is kept.
    case kOpStartLists: c = {Op, D, p & 1, 0}; break;
    // The histogram copy is a read from HistArea.
    case kOpHistogram: c = {kOpHistRead, H, R + p, q}; break;
    case kOpStamp: c = {Op, V + a, 0, 0}; break;
    case kOpShadowValue64: case kOpShadowValue68: case kOpShadowClear: case kOpShadowValue72:
      c = {Op, S + 2 * a, p, 0};
      break;
    case kOpShadowFromVar: case kOpShadowVar69: case kOpShadowVar71: case kOpShadowVar73:
      c = {Op, S + 2 * a, V + p, 0};
      break;
    case kOpGuard: c = {Op, V + a, p, q}; break;
    case kOpGuardVar: c = {Op, V + a, V + p, q}; break;
    default:
      // Any other opcode treats A as a VarArea offset and splits on parity: even opcodes keep P as
      // a plain value, odd ones relocate P into the VarArea too.
      c = (Op % 2 == 0) ? TRelocated{Op, V + a, p, 0} : TRelocated{Op, V + a, V + p, 0};
      break;
  }

  if (Use64) {
    CurrentProgram64.Commands[count] = {c.Op, c.Src, c.Dst, c.Arg};
    // Count is raised only after the command's fields are in place.
    CurrentProgram64.Count = count + 1;
  } else {
    CurrentProgram.Commands[count] = {Low(c.Op), Low(c.Src), Low(c.Dst), Low(c.Arg)};
    CurrentProgram.Count = count + 1;
  }
  return true;
}

// --- The program table ----------------------------------------------------------------

bool TZqDriverClass::StoreProgram(std::uint32_t Slot) {
  // Needs a mapped table rather than an open object; slot 3 lands at table + 3 * the record size
  // of the current form.
  std::uint8_t* table = ProgramTablePtr();
  if (table == nullptr || Slot >= kProgramSlots) return false;
  if (Use64) {
    CopyToShared(table + Slot * sizeof(TKernelProgram64), &CurrentProgram64, sizeof(TKernelProgram64));
  } else {
    CopyToShared(table + Slot * sizeof(TKernelProgram), &CurrentProgram, sizeof(TKernelProgram));
  }
  return true;
}

bool TZqDriverClass::ClearProgramTable() {
  std::uint8_t* table = ProgramTablePtr();
  if (table == nullptr) return false;
  const std::uint32_t size = Use64 ? kProgramTableSize64 : kProgramTableSize;
  // The table is cleared one word at a time through StoreWordAt.
  for (std::uint32_t i = 0; i < size; i += 4) StoreWordAt(table, i, 0);
  return true;
}

std::uint32_t TZqDriverClass::SaveProgramTable(void* Dest, std::size_t DestSize) {
  const std::uint32_t size = Use64 ? kProgramTableSize64 : kProgramTableSize;
  // A null Dest is a size query: a caller can call once with nullptr to learn the size, then again
  // with a buffer of at least that size. Returns 0 when closed or when DestSize is too small.
  if (Dest == nullptr) return size;
  const std::uint8_t* table = ProgramTablePtr();
  if (table == nullptr || DestSize < size) return 0;
  CopyFromShared(Dest, table, size);
  return size;
}

bool TZqDriverClass::LoadProgramTable(const void* Src, std::size_t SrcSize) {
  std::uint8_t* table = ProgramTablePtr();
  const std::uint32_t size = Use64 ? kProgramTableSize64 : kProgramTableSize;
  // Src must hold at least a whole table of the current form; bytes past that size are ignored and
  // the content is not checked.
  if (Src == nullptr || table == nullptr || SrcSize < size) return false;
  CopyToShared(table, Src, size);
  return true;
}

// --- Timer ------------------------------------------------------------------------------

bool TZqDriverClass::SetTimerControl(bool Enable, bool Active, std::uint32_t Offset, std::uint32_t Mask,
                                     std::uint32_t Param, std::uint32_t Ticks) {
  std::uint8_t* var = VarAreaPtr();
  std::uint8_t* list = DmaListAreaPtr();
  if (var == nullptr || list == nullptr) return false;
  // All three are needed to run, so Ticks == 0 alone switches the timer off; when not running, the
  // address and Mask, Param and Ticks are stored as zeros.
  const bool run = Enable && Active && Ticks != 0;
  const std::uint64_t address = run ? RegBus + Offset : 0;
  if (!run) Mask = Param = Ticks = 0;

  // Switching off comes before the header changes, switching on after it.
  if (!Enable) WriteShared(this, 0, kVarTimerEnable);
  if (Use64) {
    // The timer fields are stored at their offsets within the first record of the list area, the
    // one channel 0 uses.
    Store64At(list, offsetof(TDmaList64, TimerAddress), address);
    StoreWordAt(list, offsetof(TDmaList64, TimerMask), Mask);
    StoreWordAt(list, offsetof(TDmaList64, TimerParam), Param);
    StoreWordAt(list, offsetof(TDmaList64, TimerTicks), Ticks);
  } else {
    StoreWordAt(list, offsetof(TDmaList, TimerAddress), Low(address));
    StoreWordAt(list, offsetof(TDmaList, TimerMask), Mask);
    StoreWordAt(list, offsetof(TDmaList, TimerParam), Param);
    StoreWordAt(list, offsetof(TDmaList, TimerTicks), Ticks);
  }
  // Enable with Active false still publishes EnableMark, over a header of zeros.
  if (Enable) PublishWordAt(var, kVarTimerEnable, EnableMark);
  return true;
}

// --- DMA lists ------------------------------------------------------------------------------

namespace {

// The record of a channel, or nullptr for a closed object or a channel past 3.
std::uint8_t* DmaListOf(const TZqDriverClass& driver, std::uint32_t channel) {
  std::uint8_t* area = driver.DmaListAreaPtr();
  // The VarArea is required as well because the DMA callers write their control words there.
  if (area == nullptr || driver.VarAreaPtr() == nullptr || channel >= kDmaChannels) return nullptr;
  // Records lie back to back by channel: in the 32-bit form, channel 2 starts at area + 2 *
  // sizeof(TDmaList).
  return area + channel * (driver.Use64 ? kDmaListSize64 : kDmaListSize);
}

}  // namespace

bool TZqDriverClass::SetDmaListAddresses(std::uint32_t Channel, std::uint32_t RegOffset, std::uint32_t VarOffset) {
  std::uint8_t* list = DmaListOf(*this, Channel);
  if (list == nullptr) return false;
  // A RegOffset at or above kNoRegister stores 0; VarOffset is always relocated into the VarArea.
  const std::uint64_t reg = BusAddress(RegOffset);
  const std::uint64_t var = VarBus + VarOffset;
  if (Use64) {
    Store64At(list, offsetof(TDmaList64, RegAddress), reg);
    Store64At(list, offsetof(TDmaList64, VarWordAddress), var);
  } else {
    StoreWordAt(list, offsetof(TDmaList, RegAddress), Low(reg));
    StoreWordAt(list, offsetof(TDmaList, VarWordAddress), Low(var));
  }
  return true;
}

bool TZqDriverClass::ResetDmaList(std::uint32_t Channel) {
  std::uint8_t* list = DmaListOf(*this, Channel);
  if (list == nullptr) return false;
  // The arm word is cleared and the command set to building before the count drops to 0, so the
  // list is disarmed before it is emptied.
  WriteShared(this, 0, VarDmaArm(Channel));
  WriteShared(this, kDmaCommandBuilding, VarDmaCommand(Channel));
  StoreWordAt(list, Use64 ? offsetof(TDmaList64, EntryCount) : offsetof(TDmaList, EntryCount), 0);
  return true;
}

bool TZqDriverClass::AddDmaEntry(std::uint32_t Channel, std::uint32_t Mode,
                                 const TDmaRegWrite (&Writes)[kDmaWrites]) {
  std::uint8_t* list = DmaListOf(*this, Channel);
  if (list == nullptr) return false;
  const std::uint32_t countAt = Use64 ? offsetof(TDmaList64, EntryCount) : offsetof(TDmaList, EntryCount);
  // The count lies in the shared block, where the driver may change it too.
  const std::uint32_t count = LoadWordAt(list, countAt);
  // A full list returns false and leaves the channel armed as it was.
  if (count >= kDmaEntries) return false;

  // Adding an entry disarms the channel; the list stays idle until ArmDmaList runs again.
  WriteShared(this, 0, VarDmaArm(Channel));
  WriteShared(this, kDmaCommandBuilding, VarDmaCommand(Channel));
  if (Use64) {
    std::uint8_t* entry = list + offsetof(TDmaList64, Entries) + count * sizeof(TDmaEntry64);
    StoreWordAt(entry, offsetof(TDmaEntry64, Mode), Mode);
    StoreWordAt(entry, offsetof(TDmaEntry64, Zero), 0);
    for (std::uint32_t j = 0; j < kDmaWrites; ++j) {
      const std::uint32_t at = offsetof(TDmaEntry64, Writes) + j * sizeof(TDmaWrite64);
      Store64At(entry, at + offsetof(TDmaWrite64, Address), BusAddress(Writes[j].Offset));
      StoreWordAt(entry, at + offsetof(TDmaWrite64, Value), Writes[j].Value);
      StoreWordAt(entry, at + offsetof(TDmaWrite64, Extra), Writes[j].Extra);
    }
  } else {
    std::uint8_t* entry = list + offsetof(TDmaList, Entries) + count * sizeof(TDmaEntry);
    StoreWordAt(entry, offsetof(TDmaEntry, Mode), Mode);
    StoreWordAt(entry, offsetof(TDmaEntry, Zero), 0);
    // The 32-bit entry zeroes two words starting at Zero, the 64-bit entry one.
    StoreWordAt(entry, offsetof(TDmaEntry, Zero) + 4, 0);
    for (std::uint32_t j = 0; j < kDmaWrites; ++j) {
      const std::uint32_t at = offsetof(TDmaEntry, Writes) + j * sizeof(TDmaWrite);
      // Write offsets at or above kNoRegister store address 0.
      StoreWordAt(entry, at + offsetof(TDmaWrite, Address), Low(BusAddress(Writes[j].Offset)));
      StoreWordAt(entry, at + offsetof(TDmaWrite, Value), Writes[j].Value);
      StoreWordAt(entry, at + offsetof(TDmaWrite, Extra), Writes[j].Extra);
    }
  }
  // The count rises only after every word of the new entry is written.
  StoreWordAt(list, countAt, count + 1);
  return true;
}

bool TZqDriverClass::ArmDmaList(std::uint32_t Channel, bool MarkFlag) {
  std::uint8_t* list = DmaListOf(*this, Channel);
  if (list == nullptr) return false;
  // DmaArm goes last: the kernel starts the list once it sees the mark.
  WriteShared(this, kDmaCommandArmed, VarDmaCommand(Channel));
  if (MarkFlag) WriteShared(this, ChannelMark, VarDmaMark(Channel));
  PublishWordAt(VarAreaPtr(), VarDmaArm(Channel), EnableMark);
  return true;
}

}  // namespace zq
